/*
 * Checks EncryptCargo from both ends: sealed payloads must open with the recipient's secret key,
 * and refused input must leave the note untouched and give a precise reason. Failures are compared
 * against Marker, a note with recognisable contents, so a partial write would show. Key checks
 * cover the length first, then the range of the packed coefficients.
 */
#include "wallet/cargo_seal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "wallet/cargo_payload.h"
#include "wallet/encrypted_note.h"

namespace tovu {
namespace {

// A note the failures must leave exactly as it was.
EncryptedNote Marker() {
    // Short fields that no real seal would produce, so a successful one has to replace them.
    EncryptedNote note;
    note.format = kNoteFormatMlKem1024;
    note.kemCiphertext = Bytes(3, 9);
    note.ciphertext = Bytes(2, 8);
    return note;
}

TEST(EncryptCargo, SealsPayloadsThatTheRecipientOpens) {
    const KemKeyPair recipient = MlKem1024KeyPair();
    ASSERT_FALSE(recipient.publicKey.empty());
    CargoPayload packed;
    std::string error;
    ASSERT_TRUE(PackCargo({{"a.txt", Bytes{1, 2, 3}}}, packed, error));
    // The packed file (16 bytes), an empty payload and one at the limit of 512. The empty one is
    // sealed like the others and still gets a KEM ciphertext.
    for (const Bytes& payload : {packed, Bytes{}, Bytes(512, 0x5c)}) {
        EncryptedNote note = Marker();
        error = "untouched";
        ASSERT_TRUE(EncryptCargo(payload, recipient.publicKey, note, error)) << payload.size();
        EXPECT_EQ(error, "untouched");
        EXPECT_EQ(note.format, kNoteFormatMlKem1024);
        EXPECT_EQ(note.noteVersion, 1);
        EXPECT_EQ(note.kemCiphertext.size(), 1568u);
        // The ciphertext is as long as the payload; the tag is kept in a field of its own.
        EXPECT_EQ(note.ciphertext.size(), payload.size());
        Bytes opened;
        ASSERT_TRUE(DecryptNote(note, recipient.secretKey, opened));
        EXPECT_EQ(opened, payload);
    }
}

TEST(EncryptCargo, RefusesOversizedPayloadsAndWrongKeysInThatOrder) {
    const Bytes key(1568, 0x11);
    // The second case has both faults and must name the size, which fixes the order of the checks.
    // With 512 bytes the payload is fine and the key's length is reported.
    struct Case {
        size_t payload;
        size_t key;
        std::string error;
    } cases[] = {
        {513, 1568, "cargo is over 512 bytes"},
        {513, 1567, "cargo is over 512 bytes"},
        {512, 1567, "cargo key is not an ML-KEM-1024 public key"},
        {0, 0, "cargo key is not an ML-KEM-1024 public key"},
        {10, 1569, "cargo key is not an ML-KEM-1024 public key"},
        {10, 3168, "cargo key is not an ML-KEM-1024 public key"},
    };
    for (const Case& c : cases) {
        EncryptedNote note = Marker();
        std::string error = "old";
        // Bytes of 0x11 pack coefficients of 0x111 = 273, within the range, so a wrong length is
        // the key's only fault.
        const Bytes keyBytes(c.key, 0x11);
        EXPECT_FALSE(EncryptCargo(Bytes(c.payload, 1), keyBytes, note, error)) << c.payload << " " << c.key;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(note, Marker());
    }
}

TEST(EncryptCargo, RefusesKeysWithCoefficientsOutsideTheModulus) {
    const KemKeyPair recipient = MlKem1024KeyPair();
    ASSERT_FALSE(recipient.publicKey.empty());
    // Byte positions of the first and the last packed coefficient: 3328 is the largest allowed value.
    auto withFirst = [&](uint32_t value) {
        // Two 12-bit coefficients share 3 bytes. The first has its low 8 bits in byte 0 and its
        // high 4 in the lower half of byte 1; the upper half belongs to the second and is kept.
        // 3328 is 0xd00, giving 0x00 and a lower half of 0xd.
        Bytes key = recipient.publicKey;
        key[0] = static_cast<uint8_t>(value & 0xff);
        key[1] = static_cast<uint8_t>((key[1] & 0xf0) | (value >> 8));
        return key;
    };
    auto withLast = [&](uint32_t value) {
        // The last coefficient is the second of its group: its low 4 bits go into the upper half
        // of byte 1534 and the other 8 into byte 1535. For 3329 (0xd01) these are 1 and 0xd0.
        Bytes key = recipient.publicKey;
        key[1534] = static_cast<uint8_t>((key[1534] & 0x0f) | ((value & 0x0f) << 4));
        key[1535] = static_cast<uint8_t>(value >> 4);
        return key;
    };
    // The 32 bytes after the 1536 of coefficients are a seed, for which any value is allowed.
    Bytes seedChanged = recipient.publicKey;
    std::fill(seedChanged.end() - 32, seedChanged.end(), 0xff);
    for (const Bytes& key : {withFirst(3328), withLast(3328), seedChanged}) {
        EncryptedNote note;
        std::string error;
        EXPECT_TRUE(EncryptCargo(Bytes{1}, key, note, error)) << error;
    }
    // One step past the limit at either end, the largest 12-bit value, and a key where every
    // coefficient is 4095: checking just the first coefficients would not be enough.
    for (const Bytes& key : {withFirst(3329), withLast(3329), withLast(4095), Bytes(1568, 0xff)}) {
        EncryptedNote note = Marker();
        std::string error;
        EXPECT_FALSE(EncryptCargo(Bytes{1}, key, note, error));
        EXPECT_EQ(error, "cargo key is not an ML-KEM-1024 public key");
        EXPECT_EQ(note, Marker());
    }
}

}  // namespace
}  // namespace tovu
