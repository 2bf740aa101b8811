/*
 * Makes ML-DSA-87 key pairs, signs with them and verifies signatures through liboqs. Each
 * operation first gets a fresh scheme object from NewMlDsa87 and reports failure through empty
 * results or false when there is none.
 */
#include "core/ml_dsa87.h"

#include "core/pq/oqs.h"

namespace tovu {

namespace {
// The scheme object, or null when it is missing or does not report the sizes our encodings rely on.
OqsSigPtr NewMlDsa87() {
    // The size test ties the library's own lengths to the constants that size the buffers below;
    // liboqs writes by its lengths, so a mismatch would overrun them.
    OqsSigPtr sig(OQS_SIG_new("ML-DSA-87"));
    if (sig && (sig->length_public_key != kMlDsa87PublicKeySize || sig->length_secret_key != kMlDsa87SecretKeySize ||
                sig->length_signature != kMlDsa87SignatureSize)) {
        sig.reset();
    }
    return sig;
}
}  // namespace

SigningKeyPair MlDsa87GenerateKeyPair() {
    SigningKeyPair pair;
    const OqsSigPtr sig = NewMlDsa87();
    if (!sig) return pair;
    pair.publicKey.assign(kMlDsa87PublicKeySize, 0);
    pair.secretKey.assign(sig->length_secret_key, 0);
    if (OQS_SIG_keypair(sig.get(), pair.publicKey.data(), pair.secretKey.data()) != OQS_SUCCESS) {
        // A failed generation must not leave a half-filled pair, so the public key is emptied and
        // the secret bytes are wiped.
        pair.publicKey.clear();
        Wipe(pair.secretKey);
    }
    return pair;
}

TypedSignature MlDsa87Sign(ByteSpan message, const SigningKeyPair& pair) {
    TypedSignature result;
    const OqsSigPtr sig = NewMlDsa87();
    if (!sig || pair.secretKey.size() != kMlDsa87SecretKeySize || pair.publicKey.size() != kMlDsa87PublicKeySize) {
        return result;
    }
    result.signature.assign(kMlDsa87SignatureSize, 0);
    // The library reports the bytes it really wrote here, and the buffer is cut to that length.
    size_t length = 0;
    if (OQS_SIG_sign(sig.get(), result.signature.data(), &length, message.data(), message.size(),
                     pair.secretKey.data()) == OQS_SUCCESS) {
        result.signature.resize(length);
    } else {
        result.signature.clear();
    }
    return result;
}

bool MlDsa87Verify(ByteSpan message, const TypedSignature& signature, ByteSpan publicKey) {
    if (signature.type != kSignatureTypeMlDsa87) return false;
    const OqsSigPtr sig = NewMlDsa87();
    // OQS_SIG_verify gets no length for the public key, so this test keeps it from reading past a
    // short one.
    if (!sig || publicKey.size() != kMlDsa87PublicKeySize || signature.signature.size() != kMlDsa87SignatureSize) {
        return false;
    }
    return OQS_SIG_verify(sig.get(), message.data(), message.size(), signature.signature.data(),
                          signature.signature.size(), publicKey.data()) == OQS_SUCCESS;
}

}  // namespace tovu
