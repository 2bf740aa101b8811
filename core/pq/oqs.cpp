/*
 * Puts ML-DSA-87 signatures and ML-KEM-1024 key encapsulation behind functions that report a
 * status. A caller gets a descriptor by exact name, passes it to the operations and hands it back
 * to the matching free function. The descriptor carries only a name and sizes: the operations
 * require it to be non-null but read nothing from it. Output buffers come without a capacity, so
 * the caller must size them by the header's constants.
 */
#include "core/pq/oqs.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include "api.h"  // ML-DSA-87 (first include path)
}
// ML-KEM-1024's api.h has the same file name; declare what we use instead of including it.
extern "C" {
// C linkage carries no parameter types, so the linker cannot notice a declaration that differs
// from the library's definition; keep these three in step with it by hand.
int PQCLEAN_MLKEM1024_CLEAN_crypto_kem_keypair(uint8_t* pk, uint8_t* sk);
int PQCLEAN_MLKEM1024_CLEAN_crypto_kem_enc(uint8_t* ct, uint8_t* ss, const uint8_t* pk);
int PQCLEAN_MLKEM1024_CLEAN_crypto_kem_dec(uint8_t* ss, const uint8_t* ct, const uint8_t* sk);

// The schemes draw their randomness from here. A key or signature made without real randomness
// would be a silent catastrophe, so a failing generator stops the process.
int PQCLEAN_randombytes(uint8_t* output, size_t n) {
    while (n > 0) {
        // RAND_bytes takes an int length, so large requests go out in pieces of at most 2^30
        // bytes: 2^31 + 5 bytes become 2^30, 2^30 and 5.
        const int chunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
        if (RAND_bytes(output, chunk) != 1) std::abort();
        output += chunk;
        n -= static_cast<size_t>(chunk);
    }
    return 0;
}
}

// Callers size their buffers by the tovu constants while the library writes by its own; a mismatch
// would overrun a buffer, so it stops the build.
static_assert(PQCLEAN_MLDSA87_CLEAN_CRYPTO_PUBLICKEYBYTES == tovu::kMlDsa87PublicKeySize);
static_assert(PQCLEAN_MLDSA87_CLEAN_CRYPTO_SECRETKEYBYTES == tovu::kMlDsa87SecretKeySize);
static_assert(PQCLEAN_MLDSA87_CLEAN_CRYPTO_BYTES == tovu::kMlDsa87SignatureSize);

namespace tovu {

OQS_SIG* OQS_SIG_new(const char* method_name) {
    if (method_name == nullptr || std::strcmp(method_name, "ML-DSA-87") != 0) return nullptr;
    // Running out of memory gives nullptr, like an unknown name, so one null check covers both.
    // The stored name is the literal, not the caller's pointer, which may therefore go away.
    return new (std::nothrow)
        OQS_SIG{"ML-DSA-87", kMlDsa87PublicKeySize, kMlDsa87SecretKeySize, kMlDsa87SignatureSize};
}

void OQS_SIG_free(OQS_SIG* sig) { delete sig; }

OQS_STATUS OQS_SIG_keypair(const OQS_SIG* sig, uint8_t* public_key, uint8_t* secret_key) {
    if (sig == nullptr || public_key == nullptr || secret_key == nullptr) return OQS_ERROR;
    return PQCLEAN_MLDSA87_CLEAN_crypto_sign_keypair(public_key, secret_key) == 0 ? OQS_SUCCESS : OQS_ERROR;
}

OQS_STATUS OQS_SIG_sign(const OQS_SIG* sig, uint8_t* signature, size_t* signature_len, const uint8_t* message,
                        size_t message_len, const uint8_t* secret_key) {
    // A null message is accepted only with length 0, which lets an empty message be signed.
    if (sig == nullptr || signature == nullptr || signature_len == nullptr || secret_key == nullptr ||
        (message == nullptr && message_len != 0))
        return OQS_ERROR;
    // The context (nullptr, 0) is bound into the signature, so it must stay the same here and in
    // OQS_SIG_verify; changing one side alone makes verification fail.
    const int rc = PQCLEAN_MLDSA87_CLEAN_crypto_sign_signature_ctx(signature, signature_len, message, message_len,
                                                                   nullptr, 0, secret_key);
    return rc == 0 ? OQS_SUCCESS : OQS_ERROR;
}

OQS_STATUS OQS_SIG_verify(const OQS_SIG* sig, const uint8_t* message, size_t message_len, const uint8_t* signature,
                          size_t signature_len, const uint8_t* public_key) {
    if (sig == nullptr || signature == nullptr || public_key == nullptr || (message == nullptr && message_len != 0))
        return OQS_ERROR;
    // OQS_ERROR stands for bad arguments, a wrong length and a signature that does not match
    // alike; the caller cannot tell them apart.
    if (signature_len != kMlDsa87SignatureSize) return OQS_ERROR;
    const int rc = PQCLEAN_MLDSA87_CLEAN_crypto_sign_verify_ctx(signature, signature_len, message, message_len,
                                                                nullptr, 0, public_key);
    return rc == 0 ? OQS_SUCCESS : OQS_ERROR;
}

OQS_KEM* OQS_KEM_new(const char* method_name) {
    if (method_name == nullptr || std::strcmp(method_name, "ML-KEM-1024") != 0) return nullptr;
    return new (std::nothrow) OQS_KEM{"ML-KEM-1024", kMlKem1024PublicKeySize, kMlKem1024SecretKeySize,
                                      kMlKem1024CiphertextSize, kMlKem1024SharedSecretSize};
}

void OQS_KEM_free(OQS_KEM* kem) { delete kem; }

OQS_STATUS OQS_KEM_keypair(const OQS_KEM* kem, uint8_t* public_key, uint8_t* secret_key) {
    if (kem == nullptr || public_key == nullptr || secret_key == nullptr) return OQS_ERROR;
    return PQCLEAN_MLKEM1024_CLEAN_crypto_kem_keypair(public_key, secret_key) == 0 ? OQS_SUCCESS : OQS_ERROR;
}

OQS_STATUS OQS_KEM_encaps(const OQS_KEM* kem, uint8_t* ciphertext, uint8_t* shared_secret, const uint8_t* public_key) {
    if (kem == nullptr || ciphertext == nullptr || shared_secret == nullptr || public_key == nullptr)
        return OQS_ERROR;
    return PQCLEAN_MLKEM1024_CLEAN_crypto_kem_enc(ciphertext, shared_secret, public_key) == 0 ? OQS_SUCCESS
                                                                                              : OQS_ERROR;
}

OQS_STATUS OQS_KEM_decaps(const OQS_KEM* kem, uint8_t* shared_secret, const uint8_t* ciphertext,
                          const uint8_t* secret_key) {
    if (kem == nullptr || shared_secret == nullptr || ciphertext == nullptr || secret_key == nullptr)
        return OQS_ERROR;
    // ML-KEM rejects implicitly: a ciphertext altered on the way still yields success, but with a
    // different secret. The mismatch shows only when the derived keys are used.
    return PQCLEAN_MLKEM1024_CLEAN_crypto_kem_dec(shared_secret, ciphertext, secret_key) == 0 ? OQS_SUCCESS
                                                                                              : OQS_ERROR;
}

}  // namespace tovu
