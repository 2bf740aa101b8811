/*
 * Checks sealing a short note to an ML-KEM-1024 public key and opening it with the matching secret
 * key. On the main path a patterned plaintext goes through EncryptNote, the resulting note is
 * inspected or damaged, and DecryptNote must then restore the bytes or refuse. The fixture shares
 * two key pairs across its tests, so those tests must treat them as read-only. Key derivation and
 * fee size are tested apart, without a key pair.
 */
#include "wallet/encrypted_note.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/pq/oqs.h"

namespace tovu {
namespace {

// Byte i is (i * 7 + 3) mod 256, so Pattern(4) is 3, 10, 17, 24. Neighbouring bytes differ, so
// output shifted by a byte shows up in a comparison.
Bytes Pattern(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
    return out;
}

// One key pair for the whole suite: generation is the slow part and nothing here changes it.
class EncryptedNoteTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        recipient_ = new KemKeyPair(MlKem1024KeyPair());
        // A real second pair, so a refusal comes from keys that do not belong together and not
        // from a malformed key.
        other_ = new KemKeyPair(MlKem1024KeyPair());
    }
    static void TearDownTestSuite() {
        delete recipient_;
        delete other_;
    }
    static KemKeyPair* recipient_;
    static KemKeyPair* other_;
};
KemKeyPair* EncryptedNoteTest::recipient_ = nullptr;
KemKeyPair* EncryptedNoteTest::other_ = nullptr;

TEST_F(EncryptedNoteTest, GeneratedPairHasSchemeSizesAndChecks) {
    EXPECT_EQ(recipient_->publicKey.size(), kMlKem1024PublicKeySize);
    EXPECT_EQ(recipient_->secretKey.size(), kMlKem1024SecretKeySize);
    EXPECT_TRUE(CheckKemKeyPair(*recipient_));
}

TEST_F(EncryptedNoteTest, CheckRefusesMixedPairsAndWrongSizes) {
    EXPECT_FALSE(CheckKemKeyPair(recipient_->publicKey, other_->secretKey));
    Bytes shortKey(recipient_->publicKey.begin(), recipient_->publicKey.end() - 1);
    EXPECT_FALSE(CheckKemKeyPair(shortKey, recipient_->secretKey));
    // One byte short of the 3168-byte secret key. The pair is otherwise the matching one, so the
    // length alone decides.
    EXPECT_FALSE(CheckKemKeyPair(recipient_->publicKey, ByteSpan(recipient_->secretKey).first(3167)));
}

TEST_F(EncryptedNoteTest, SealsAndOpensEveryLengthFromEmptyToLimit) {
    // Zero and the limit are both valid lengths. The ciphertext is as long as the plaintext, and
    // even the empty note carries a full KEM ciphertext, nonce and tag.
    for (size_t length : {size_t{0}, size_t{1}, size_t{16}, size_t{511}, kMaxNotePlaintextBytes}) {
        const Bytes plaintext = Pattern(length);
        EncryptedNote note;
        ASSERT_TRUE(EncryptNote(plaintext, recipient_->publicKey, note)) << length;
        EXPECT_EQ(note.format, kNoteFormatMlKem1024);
        EXPECT_EQ(note.noteVersion, 1);
        EXPECT_EQ(note.kemCiphertext.size(), kMlKem1024CiphertextSize);
        EXPECT_EQ(note.nonce.size(), 12u);
        EXPECT_EQ(note.tag.size(), 16u);
        EXPECT_EQ(note.ciphertext.size(), length);
        Transaction carrier;
        carrier.cargo = note;
        EXPECT_TRUE(HasKemCiphertext(carrier));
        // Two stale bytes: opening the empty note must clear them, which a buffer that started
        // empty could not show.
        Bytes opened{9, 9};
        ASSERT_TRUE(DecryptNote(note, recipient_->secretKey, opened)) << length;
        EXPECT_EQ(opened, plaintext);
    }
}

TEST_F(EncryptedNoteTest, RefusesOversizedPlaintextOrKeyAndLeavesResetNote) {
    // A refused seal leaves a default note with just the format set. The note is first sealed
    // successfully so that there are old contents to wipe.
    EncryptedNote reset;
    reset.format = kNoteFormatMlKem1024;
    EncryptedNote note;
    ASSERT_TRUE(EncryptNote(Pattern(4), recipient_->publicKey, note));
    EXPECT_FALSE(EncryptNote(Pattern(513), recipient_->publicKey, note));
    EXPECT_EQ(note, reset);
    Bytes shortKey(recipient_->publicKey.begin(), recipient_->publicKey.end() - 1);
    EXPECT_FALSE(EncryptNote(Pattern(4), shortKey, note));
    EXPECT_EQ(note, reset);
}

TEST_F(EncryptedNoteTest, TwoSealsOfOnePlaintextShareNothing) {
    EncryptedNote a, b;
    ASSERT_TRUE(EncryptNote(Pattern(40), recipient_->publicKey, a));
    ASSERT_TRUE(EncryptNote(Pattern(40), recipient_->publicKey, b));
    // Encapsulation is randomised, so even the same recipient and text give a new shared secret
    // and with it a new key.
    EXPECT_NE(a.kemCiphertext, b.kemCiphertext);
    EXPECT_NE(a.nonce, b.nonce);
    EXPECT_NE(a.tag, b.tag);
    EXPECT_NE(a.ciphertext, b.ciphertext);
}

TEST_F(EncryptedNoteTest, AnotherWalletsKeyOrAnyFlippedBitFailsWithEmptyOutput) {
    EncryptedNote note;
    ASSERT_TRUE(EncryptNote(Pattern(100), recipient_->publicKey, note));
    Bytes opened;
    // ML-KEM decapsulation yields an unrelated secret for a wrong key instead of reporting an
    // error, so the refusal cannot rest on that step alone.
    EXPECT_FALSE(DecryptNote(note, other_->secretKey, opened));
    EXPECT_TRUE(opened.empty());

    const std::vector<std::pair<const char*, Bytes EncryptedNote::*>> fields = {
        {"kemCiphertext", &EncryptedNote::kemCiphertext},
        {"nonce", &EncryptedNote::nonce},
        {"tag", &EncryptedNote::tag},
        {"ciphertext", &EncryptedNote::ciphertext},
    };
    for (const auto& [name, field] : fields) {
        // First and last byte of the field, for example 0 and 99 in the 100-byte ciphertext. The
        // field must not be empty here, or size() - 1 would wrap round.
        for (size_t at : {size_t{0}, (note.*field).size() - 1}) {
            EncryptedNote damaged = note;
            (damaged.*field)[at] ^= 0x01;
            // Refilled before each attempt, so an empty buffer afterwards proves that the failed
            // call cleared it.
            opened = {1, 2, 3};
            EXPECT_FALSE(DecryptNote(damaged, recipient_->secretKey, opened)) << name << " byte " << at;
            EXPECT_TRUE(opened.empty()) << name;
        }
    }
}

TEST_F(EncryptedNoteTest, RefusesNotesOfAnotherShape) {
    EncryptedNote note;
    ASSERT_TRUE(EncryptNote(Pattern(10), recipient_->publicKey, note));
    const std::vector<std::pair<const char*, std::function<void(EncryptedNote&)>>> cases = {
        {"format 1", [](EncryptedNote& n) { n.format = 1; }},
        {"note version 2", [](EncryptedNote& n) { n.noteVersion = 2; }},
        {"11-byte nonce", [](EncryptedNote& n) { n.nonce.pop_back(); }},
        {"15-byte tag", [](EncryptedNote& n) { n.tag.pop_back(); }},
        {"1567-byte KEM ciphertext", [](EncryptedNote& n) { n.kemCiphertext.pop_back(); }},
        {"513-byte ciphertext", [](EncryptedNote& n) { n.ciphertext.resize(513); }},
    };
    for (const auto& [name, change] : cases) {
        EncryptedNote bad = note;
        change(bad);
        Bytes opened;
        EXPECT_FALSE(DecryptNote(bad, recipient_->secretKey, opened)) << name;
    }
    Bytes opened;
    EXPECT_FALSE(DecryptNote(note, ByteSpan(recipient_->secretKey).first(3167), opened));
}

TEST(NoteKeyTest, DerivesAFixedKeyAndRefusesWrongSizesUntouched) {
    const Bytes secret = Pattern(32);
    const Bytes ciphertext = Pattern(kMlKem1024CiphertextSize);
    SecureBytes first, second;
    ASSERT_TRUE(DeriveNoteKey(secret, ciphertext, first));
    ASSERT_TRUE(DeriveNoteKey(secret, ciphertext, second));
    // HKDF-SHA-256 (RFC 5869) worked independently for these inputs and the fixed salt label.
    EXPECT_EQ(HexEncode(first), "2fd41fb48781b9a713243a25b7772aa0c297ed27a7b6e53a5e53a07df826878b");
    EXPECT_EQ(first, second);
    // Same secret, one bit changed in the KEM ciphertext: the key must differ, so the ciphertext
    // feeds the derivation too.
    Bytes otherCiphertext = ciphertext;
    otherCiphertext[100] ^= 1;
    ASSERT_TRUE(DeriveNoteKey(secret, otherCiphertext, second));
    EXPECT_NE(first, second);

    // 31 is one below the secret's size and 1569 one above the ciphertext's. Unlike DecryptNote,
    // which empties its output on failure, a refused derivation leaves the old key in place.
    SecureBytes kept{1, 2, 3};
    EXPECT_FALSE(DeriveNoteKey(Pattern(31), ciphertext, kept));
    EXPECT_FALSE(DeriveNoteKey(secret, Pattern(1569), kept));
    EXPECT_EQ(kept, (SecureBytes{1, 2, 3}));
}

TEST(NoteFeeBytesTest, CountsTheSerialisedNoteOnlyWhenItCarriesCargo) {
    EXPECT_EQ(NoteFeeBytes(EncryptedNote{}), 0u);
    // Filled by hand and not sealed, since the sizes are what counts. The fee covers the whole
    // serialised note, not just its 300 bytes of ciphertext.
    EncryptedNote note;
    note.format = kNoteFormatMlKem1024;
    note.kemCiphertext = Pattern(kMlKem1024CiphertextSize);
    note.nonce = Pattern(12);
    note.tag = Pattern(16);
    note.ciphertext = Pattern(300);
    EXPECT_EQ(NoteFeeBytes(note), SerializeEncryptedNote(note).size());
}

}  // namespace
}  // namespace tovu
