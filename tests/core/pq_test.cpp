/*
 * Runs the signature and key-encapsulation calls through complete cycles: make keys, sign and
 * verify, or encapsulate and decapsulate. Each cycle is then repeated with one thing altered to
 * show that the result no longer matches. Buffers are sized from the lengths that the scheme
 * object reports, so that object has to be created first.
 */
#include "core/pq/oqs.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovu {
namespace {

// Keys, signatures and ciphertexts have fixed sizes in these schemes, so a changed length here
// would make stored or transmitted data incompatible.
TEST(PostQuantum, SizesMatchTheSchemes) {
    OqsSigPtr sig(OQS_SIG_new("ML-DSA-87"));
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(sig->length_public_key, 2592u);
    EXPECT_EQ(sig->length_secret_key, 4896u);
    EXPECT_EQ(sig->length_signature, 4627u);
    OqsKemPtr kem(OQS_KEM_new("ML-KEM-1024"));
    ASSERT_NE(kem, nullptr);
    EXPECT_EQ(kem->length_public_key, 1568u);
    EXPECT_EQ(kem->length_secret_key, 3168u);
    EXPECT_EQ(kem->length_ciphertext, 1568u);
    EXPECT_EQ(kem->length_shared_secret, 32u);
}

// Unsupported parameter sets and a null name give a null pointer, which callers must test before
// reading any length.
TEST(PostQuantum, RefusesUnknownSchemes) {
    EXPECT_EQ(OQS_SIG_new("ML-DSA-65"), nullptr);
    EXPECT_EQ(OQS_SIG_new(nullptr), nullptr);
    EXPECT_EQ(OQS_KEM_new("ML-KEM-768"), nullptr);
}

TEST(PostQuantum, SignatureVerifiesOnlyForItsMessageAndKey) {
    OqsSigPtr sig(OQS_SIG_new("ML-DSA-87"));
    // The second key pair supplies a valid but wrong public key. Its secret key is needed only
    // because key generation writes both halves.
    std::vector<uint8_t> pk(sig->length_public_key), sk(sig->length_secret_key), pk2(pk.size()), sk2(sk.size());
    ASSERT_EQ(OQS_SIG_keypair(sig.get(), pk.data(), sk.data()), OQS_SUCCESS);
    ASSERT_EQ(OQS_SIG_keypair(sig.get(), pk2.data(), sk2.data()), OQS_SUCCESS);
    const std::vector<uint8_t> msg = {1, 2, 3, 4};
    std::vector<uint8_t> signature(sig->length_signature);
    size_t len = 0;
    ASSERT_EQ(OQS_SIG_sign(sig.get(), signature.data(), &len, msg.data(), msg.size(), sk.data()), OQS_SUCCESS);
    EXPECT_EQ(len, 4627u);
    EXPECT_EQ(OQS_SIG_verify(sig.get(), msg.data(), msg.size(), signature.data(), len, pk.data()), OQS_SUCCESS);
    EXPECT_EQ(OQS_SIG_verify(sig.get(), msg.data(), msg.size(), signature.data(), len, pk2.data()), OQS_ERROR);
    std::vector<uint8_t> other = msg;
    // Flipping a single bit turns the first message byte from 1 into 0, which is enough to make
    // the signature fail.
    other[0] ^= 1;
    EXPECT_EQ(OQS_SIG_verify(sig.get(), other.data(), other.size(), signature.data(), len, pk.data()), OQS_ERROR);
    // A signature one byte short, 4626 instead of 4627, is refused even with the right key and
    // message.
    EXPECT_EQ(OQS_SIG_verify(sig.get(), msg.data(), msg.size(), signature.data(), len - 1, pk.data()), OQS_ERROR);
}

TEST(PostQuantum, KemSharesOneSecret) {
    OqsKemPtr kem(OQS_KEM_new("ML-KEM-1024"));
    std::vector<uint8_t> pk(kem->length_public_key), sk(kem->length_secret_key), ct(kem->length_ciphertext);
    std::vector<uint8_t> ss1(32), ss2(32);
    ASSERT_EQ(OQS_KEM_keypair(kem.get(), pk.data(), sk.data()), OQS_SUCCESS);
    ASSERT_EQ(OQS_KEM_encaps(kem.get(), ct.data(), ss1.data(), pk.data()), OQS_SUCCESS);
    ASSERT_EQ(OQS_KEM_decaps(kem.get(), ss2.data(), ct.data(), sk.data()), OQS_SUCCESS);
    EXPECT_EQ(ss1, ss2);
    ct[0] ^= 1;  // implicit rejection: a changed ciphertext yields an unrelated secret
    // Decapsulation still reports success for the altered ciphertext, so a caller learns of the
    // mismatch only when the two secrets differ.
    ASSERT_EQ(OQS_KEM_decaps(kem.get(), ss2.data(), ct.data(), sk.data()), OQS_SUCCESS);
    EXPECT_NE(ss1, ss2);
}

}  // namespace
}  // namespace tovu
