/*
 * Seals short plaintexts to an ML-KEM-1024 public key and opens them with the secret key.
 * Encapsulation yields a shared secret and a KEM ciphertext; HKDF turns both into a one-note
 * AES-256-GCM key, and the note carries the KEM ciphertext, nonce, tag and encrypted bytes.
 * Opening repeats the derivation from the decapsulated secret, so both directions must go through
 * DeriveNoteKey unchanged. Shared secrets and derived keys are wiped as soon as the next step no
 * longer needs them, on failure paths too.
 */
#include "wallet/encrypted_note.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>

#include "core/cargo_fee.h"
#include "core/pq/oqs.h"
#include "wallet/aes_gcm.h"

namespace tovu {

namespace {
// Salt of the note key derivation; changing it makes every existing note unreadable.
constexpr char kNoteKeyLabel[] = "Pale harbor wicker fjord ledger 88";
// The derivation passes the label without its terminating NUL; this catches an edit that alters
// its length.
static_assert(sizeof(kNoteKeyLabel) - 1 == 34);

// The scheme object, or null when it is missing or reports other sizes than our formats rely on.
OqsKemPtr NewMlKem1024() {
    OqsKemPtr kem(OQS_KEM_new("ML-KEM-1024"));
    // The callers hand raw pointers to the library, which reads and writes these lengths unasked,
    // so a mismatch must stop here rather than overrun a buffer.
    if (kem &&
        (kem->length_public_key != kMlKem1024PublicKeySize || kem->length_secret_key != kMlKem1024SecretKeySize ||
         kem->length_ciphertext != kMlKem1024CiphertextSize ||
         kem->length_shared_secret != kMlKem1024SharedSecretSize)) {
        kem.reset();
    }
    return kem;
}

struct KdfDeleter {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxDeleter {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

void ResetNote(EncryptedNote& note) {
    note = EncryptedNote{};
    note.format = kNoteFormatMlKem1024;
    note.noteVersion = 1;
}

// Decapsulation gets no length for the KEM ciphertext, so its exact size has to be settled here
// first. GCM adds no padding, which lets the plaintext limit apply directly to the ciphertext.
bool NoteShapeValid(const EncryptedNote& note) {
    return note.format == kNoteFormatMlKem1024 && note.noteVersion == 1 &&
           note.kemCiphertext.size() == kMlKem1024CiphertextSize && note.nonce.size() == kAesGcmIvSize &&
           note.tag.size() == kAesGcmTagSize && note.ciphertext.size() <= kMaxNotePlaintextBytes;
}
}  // namespace

KemKeyPair MlKem1024KeyPair() {
    KemKeyPair pair;
    const OqsKemPtr kem = NewMlKem1024();
    if (!kem) return pair;
    pair.publicKey.assign(kMlKem1024PublicKeySize, 0);
    pair.secretKey.assign(kMlKem1024SecretKeySize, 0);
    if (OQS_KEM_keypair(kem.get(), pair.publicKey.data(), pair.secretKey.data()) != OQS_SUCCESS) {
        // An empty public key tells the caller that generation failed, as it does when the scheme
        // is missing.
        pair.publicKey.clear();
        Wipe(pair.secretKey);
    }
    return pair;
}

bool CheckKemKeyPair(const KemKeyPair& pair) { return CheckKemKeyPair(pair.publicKey, pair.secretKey); }

// Proves that the halves belong together by a trial run: encapsulate to the public key,
// decapsulate with the secret one and compare the secrets. The comparison is essential, because
// ML-KEM decapsulation with a wrong key reports success and returns a different secret.
bool CheckKemKeyPair(ByteSpan publicKey, ByteSpan secretKey) {
    if (publicKey.size() != kMlKem1024PublicKeySize || secretKey.size() != kMlKem1024SecretKeySize) return false;
    const OqsKemPtr kem = NewMlKem1024();
    if (!kem) return false;
    Bytes ciphertext(kMlKem1024CiphertextSize);
    SecureBytes sent(kMlKem1024SharedSecretSize);
    SecureBytes received(kMlKem1024SharedSecretSize);
    const bool ok = OQS_KEM_encaps(kem.get(), ciphertext.data(), sent.data(), publicKey.data()) == OQS_SUCCESS &&
                    OQS_KEM_decaps(kem.get(), received.data(), ciphertext.data(), secretKey.data()) == OQS_SUCCESS &&
                    CRYPTO_memcmp(sent.data(), received.data(), kMlKem1024SharedSecretSize) == 0;
    WipeSharedSecret(sent);
    WipeSharedSecret(received);
    return ok;
}

// HKDF-SHA256 with the label as salt, the shared secret as input key and the KEM ciphertext as
// info, so another KEM ciphertext gives another key. Inputs of a wrong size return before `key` is
// touched; a later failure wipes it. `sharedSecret` must not be a view of `key`, which is
// overwritten before the derivation reads its inputs.
bool DeriveNoteKey(ByteSpan sharedSecret, ByteSpan kemCiphertext, SecureBytes& key) {
    if (sharedSecret.size() != kMlKem1024SharedSecretSize || kemCiphertext.size() != kMlKem1024CiphertextSize) {
        return false;
    }
    Wipe(key);
    key.assign(kNoteKeySize, 0);
    std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    std::unique_ptr<EVP_KDF_CTX, KdfCtxDeleter> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    bool ok = false;
    if (ctx) {
        // The library takes non-const pointers but only reads through them.
        char digest[] = "SHA256";
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kNoteKeyLabel),
                                              sizeof(kNoteKeyLabel) - 1),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(sharedSecret.data()),
                                              sharedSecret.size()),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(kemCiphertext.data()),
                                              kemCiphertext.size()),
            OSSL_PARAM_construct_end(),
        };
        // The output length comes from `key.size()`, so the buffer must already have its final
        // size.
        ok = EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) == 1;
    }
    if (!ok) Wipe(key);
    return ok;
}

void WipeSharedSecret(SecureBytes& secret) { Wipe(secret); }

bool EncryptNote(ByteSpan plaintext, ByteSpan recipientPublicKey, EncryptedNote& note) {
    // The old note is gone even when a check below fails; a caller that wants to keep it passes a
    // fresh object, as EncryptCargo does.
    ResetNote(note);
    if (recipientPublicKey.size() != kMlKem1024PublicKeySize || plaintext.size() > kMaxNotePlaintextBytes) {
        return false;
    }
    Bytes kemCiphertext(kMlKem1024CiphertextSize);
    SecureBytes sharedSecret(kMlKem1024SharedSecretSize);
    {
        const OqsKemPtr kem = NewMlKem1024();
        if (!kem || OQS_KEM_encaps(kem.get(), kemCiphertext.data(), sharedSecret.data(), recipientPublicKey.data()) !=
                        OQS_SUCCESS) {
            WipeSharedSecret(sharedSecret);
            return false;
        }
    }
    SecureBytes key;
    const bool derived = DeriveNoteKey(sharedSecret, kemCiphertext, key);
    WipeSharedSecret(sharedSecret);
    if (!derived) return false;

    Bytes nonce(kAesGcmIvSize);
    // The nonce is public and travels in the note; without it the recipient could not open the
    // ciphertext.
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
        Wipe(key);
        return false;
    }
    Bytes ciphertext;
    Bytes tag;
    const bool sealed = AesGcmEncrypt(key, nonce, {}, plaintext, ciphertext, tag);
    Wipe(key);
    if (!sealed) return false;
    // The fields are filled only now, so a failed call leaves a note with just its format and
    // version set.
    note.kemCiphertext = std::move(kemCiphertext);
    note.nonce = std::move(nonce);
    note.tag = std::move(tag);
    note.ciphertext = std::move(ciphertext);
    return true;
}

bool DecryptNote(const EncryptedNote& note, ByteSpan secretKey, Bytes& plaintext) {
    // Cleared before the first check, so no failure can leave an earlier plaintext looking like
    // this note's.
    WipeBytes(plaintext);
    if (!NoteShapeValid(note) || secretKey.size() != kMlKem1024SecretKeySize) return false;
    SecureBytes sharedSecret(kMlKem1024SharedSecretSize);
    {
        const OqsKemPtr kem = NewMlKem1024();
        // A note meant for another key usually passes this step, since ML-KEM answers with an
        // unrelated secret instead of an error. The tag check in AesGcmDecrypt is what then
        // rejects it.
        if (!kem || OQS_KEM_decaps(kem.get(), sharedSecret.data(), note.kemCiphertext.data(), secretKey.data()) !=
                        OQS_SUCCESS) {
            WipeSharedSecret(sharedSecret);
            return false;
        }
    }
    SecureBytes key;
    const bool derived = DeriveNoteKey(sharedSecret, note.kemCiphertext, key);
    WipeSharedSecret(sharedSecret);
    if (!derived) return false;
    SecureBytes opened;
    const bool ok = AesGcmDecrypt(key, note.nonce, {}, note.ciphertext, note.tag, opened);
    Wipe(key);
    if (!ok) return false;
    // This copy leaves the wiping buffer for ordinary memory; the caller has to wipe it, as
    // OpenCargo does.
    plaintext.assign(opened.begin(), opened.end());
    return true;
}

bool HasKemCiphertext(const Transaction& tx) { return !tx.cargo.kemCiphertext.empty(); }

uint64_t NoteFeeBytes(const EncryptedNote& note) {
    // CargoSize measures a transaction, so the note is copied into an otherwise default one.
    Transaction carrier;
    carrier.cargo = note;
    return CargoSize(carrier);
}

}  // namespace tovu
