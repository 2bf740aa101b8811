#pragma once
// The post-quantum primitives every program uses: ML-DSA-87 signatures and ML-KEM-1024 key
// encapsulation. Nothing else in the code base calls the underlying implementation directly.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tovu {

enum OQS_STATUS : int { OQS_ERROR = -1, OQS_SUCCESS = 0 };

inline constexpr size_t kMlDsa87PublicKeySize = 2592;
inline constexpr size_t kMlDsa87SecretKeySize = 4896;
inline constexpr size_t kMlDsa87SignatureSize = 4627;
inline constexpr size_t kMlKem1024PublicKeySize = 1568;
inline constexpr size_t kMlKem1024SecretKeySize = 3168;
inline constexpr size_t kMlKem1024CiphertextSize = 1568;
inline constexpr size_t kMlKem1024SharedSecretSize = 32;

struct OQS_SIG {
    const char* method_name;
    size_t length_public_key;
    size_t length_secret_key;
    size_t length_signature;
};

struct OQS_KEM {
    const char* method_name;
    size_t length_public_key;
    size_t length_secret_key;
    size_t length_ciphertext;
    size_t length_shared_secret;
};

// Returns nullptr for any name but "ML-DSA-87".
OQS_SIG* OQS_SIG_new(const char* method_name);
void OQS_SIG_free(OQS_SIG* sig);
OQS_STATUS OQS_SIG_keypair(const OQS_SIG* sig, uint8_t* public_key, uint8_t* secret_key);
// Signs with the empty FIPS 204 context; *signature_len receives the length written.
OQS_STATUS OQS_SIG_sign(const OQS_SIG* sig, uint8_t* signature, size_t* signature_len, const uint8_t* message,
                        size_t message_len, const uint8_t* secret_key);
OQS_STATUS OQS_SIG_verify(const OQS_SIG* sig, const uint8_t* message, size_t message_len, const uint8_t* signature,
                          size_t signature_len, const uint8_t* public_key);

// Returns nullptr for any name but "ML-KEM-1024".
OQS_KEM* OQS_KEM_new(const char* method_name);
void OQS_KEM_free(OQS_KEM* kem);
OQS_STATUS OQS_KEM_keypair(const OQS_KEM* kem, uint8_t* public_key, uint8_t* secret_key);
OQS_STATUS OQS_KEM_encaps(const OQS_KEM* kem, uint8_t* ciphertext, uint8_t* shared_secret, const uint8_t* public_key);
OQS_STATUS OQS_KEM_decaps(const OQS_KEM* kem, uint8_t* shared_secret, const uint8_t* ciphertext,
                          const uint8_t* secret_key);

struct OqsSigDeleter {
    void operator()(OQS_SIG* s) const { OQS_SIG_free(s); }
};
struct OqsKemDeleter {
    void operator()(OQS_KEM* k) const { OQS_KEM_free(k); }
};
using OqsSigPtr = std::unique_ptr<OQS_SIG, OqsSigDeleter>;
using OqsKemPtr = std::unique_ptr<OQS_KEM, OqsKemDeleter>;

}  // namespace tovu
