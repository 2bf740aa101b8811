/*
 * Writes transactions with SerializeTransaction, reads them back through ByteReader, and compares
 * both the record and its bytes. SampleSpend supplies a record whose variable-length fields are
 * all filled, and the small coinbase from the fixtures supplies one short enough to spell out in
 * hex. Parses adds to the reader's verdict a check that no bytes are left over, so tests about the
 * read position or about a target left untouched by a refusal call ByteReader directly. The last
 * test covers the ordering of OutPoint.
 */
#include "core/transaction.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/amount.h"
#include "core/bytes.h"
#include "core/hash.h"
#include "tests/support/fixtures.h"
#include "tests/support/hex.h"

namespace tovu {
namespace {

using test::GenesisShapedCoinbase;
using test::HashHex;
using test::Hex;

// The public key, KEM ciphertext, nonce and tag have the greatest length the reader takes, so the
// limit cases below pass that limit by adding one byte.
Transaction SampleSpend() {
    Transaction tx;
    for (uint8_t i = 0; i < 2; ++i) {
        Hash256 prev{};
        prev.fill(static_cast<uint8_t>(0x10 + i));
        // The two inputs differ in both hash and index, so a reader that swapped or repeated them
        // would fail the comparison.
        tx.inputs.push_back(TxInput{prev, i, 0xffffffff});
    }
    tx.outputs.push_back(TxOutput{5000, Bytes(32, 0xc1)});
    tx.outputs.push_back(TxOutput{777, Bytes(32, 0xc2)});
    tx.fee = 1234;
    tx.cargo.format = kNoteFormatMlKem1024;
    tx.cargo.kemCiphertext = Bytes(1568, 0x01);
    tx.cargo.nonce = Bytes(12, 0x02);
    tx.cargo.tag = Bytes(16, 0x03);
    tx.cargo.ciphertext = Bytes(100, 0x04);
    tx.publicKey = Bytes(2592, 0x05);
    tx.signature = Bytes(4627, 0x06);
    return tx;
}

// True needs both an accepted record and a position at the very end. The record is copied to out
// as soon as the reader accepts it, even when bytes left over make the result false.
bool Parses(const Bytes& bytes, Transaction* out = nullptr) {
    Transaction tx;
    uint64_t pos = 0;
    const bool ok = ByteReader(bytes).ReadTransaction(pos, tx);
    if (ok && out) *out = tx;
    return ok && pos == bytes.size();
}

TEST(TransactionEncoding, GenesisCoinbaseMatchesTheWorkedExample) {
    const Transaction tx = GenesisShapedCoinbase();
    const Bytes bytes = SerializeTransaction(tx);
    // 4 bytes of version, 1 of input count, 40 for the input (32 + 4 + 4), 1 of output count, 10
    // for the output (8 + 2), 8 of fee, 5 of cargo, 1 of signature type and two zero lengths make
    // 72.
    ASSERT_EQ(bytes.size(), 72u);
    EXPECT_EQ(HexEncode(bytes),
              "01000000"
              "01" +
                  std::string(64, '0') +
                  "ffffffff"
                  "ffffffff"
                  "01"
                  "0000000000000000"
                  "0151"
                  "0000000000000000"
                  "0100000000"
                  "01"
                  "00"
                  "00");
    const Hash256 expected = HashHex("c6eaa0681e8ddf9166cdcf4d4be1e117270ff6559a29f5cb43ecf6e7dbf8dc1f");
    EXPECT_EQ(ComputeFullTxHash(tx), expected);
    EXPECT_EQ(ComputeTxid(tx), expected);  // an empty signature: unsigned and full forms coincide
    EXPECT_EQ(SerializeUnsignedTransaction(tx), bytes);
}

TEST(TransactionEncoding, ReadsBackToTheSameBytesAndRecord) {
    const Transaction tx = SampleSpend();
    const Bytes bytes = SerializeTransaction(tx);
    Transaction back;
    ASSERT_TRUE(Parses(bytes, &back));
    EXPECT_EQ(back, tx);
    EXPECT_EQ(SerializeTransaction(back), bytes);

    // The two-argument form writes behind what the buffer already holds, so the encoding starts at
    // offset 1 here.
    Bytes appended = {0xee};
    SerializeTransaction(tx, appended);
    EXPECT_EQ(Bytes(appended.begin() + 1, appended.end()), bytes);
}

TEST(TransactionEncoding, UnsignedFormReplacesOnlyTheSignatureByAnEmptyString) {
    const Transaction tx = SampleSpend();
    const Bytes full = SerializeTransaction(tx);
    const Bytes unsignedForm = SerializeUnsignedTransaction(tx);
    // 4627 is written as fd 13 12, three bytes of prefix.
    const size_t body = full.size() - 3 - tx.signature.size();
    // The signature comes last, so an empty one leaves the body and a single zero length byte:
    // 4629 bytes fewer than the full form.
    ASSERT_EQ(unsignedForm.size(), body + 1);
    EXPECT_TRUE(std::equal(unsignedForm.begin(), unsignedForm.begin() + body, full.begin()));
    EXPECT_EQ(unsignedForm.back(), 0x00);
}

// The reader stops at the end of its record and accepts it, so records can follow one another in a
// buffer. Parses would return false here because of the extra byte.
TEST(TransactionEncoding, TrailingBytesAreLeftForTheCaller) {
    Bytes bytes = SerializeTransaction(SampleSpend());
    const uint64_t length = bytes.size();
    bytes.push_back(0x99);
    Transaction tx;
    uint64_t pos = 0;
    ASSERT_TRUE(ByteReader(bytes).ReadTransaction(pos, tx));
    EXPECT_EQ(pos, length);
}

TEST(TransactionReader, AppliesItsFieldLimits) {
    // Each case changes one thing in a new SampleSpend. Pairs such as 4096 and 4097 inputs pin a
    // limit from both sides, so moving it by one in either direction fails a case.
    struct Case {
        const char* name;
        std::function<void(Transaction&)> change;
        bool ok;
    } cases[] = {
        {"4096 inputs", [](Transaction& t) { t.inputs.resize(4096); }, true},
        {"4097 inputs", [](Transaction& t) { t.inputs.resize(4097); }, false},
        {"4096 outputs", [](Transaction& t) { t.outputs.resize(4096); }, true},
        {"4097 outputs", [](Transaction& t) { t.outputs.resize(4097); }, false},
        {"version 2", [](Transaction& t) { t.version = 2; }, false},
        {"value 2^63-1", [](Transaction& t) { t.outputs[0].value = 0x7fffffffffffffffULL; }, true},
        {"value 2^63", [](Transaction& t) { t.outputs[0].value = 0x8000000000000000ULL; }, false},
        {"fee MAX_MONEY", [](Transaction& t) { t.fee = MAX_MONEY; }, true},
        {"fee MAX_MONEY+1", [](Transaction& t) { t.fee = MAX_MONEY + 1; }, false},
        {"script 10240", [](Transaction& t) { t.outputs[0].script.resize(10240); }, true},
        {"script 10241", [](Transaction& t) { t.outputs[0].script.resize(10241); }, false},
        {"signature type 0", [](Transaction& t) { t.signatureType = 0; }, false},
        {"signature type 2", [](Transaction& t) { t.signatureType = 2; }, true},
        {"signature type 3", [](Transaction& t) { t.signatureType = 3; }, false},
        {"public key 2593", [](Transaction& t) { t.publicKey.resize(2593); }, false},
        {"signature 16224", [](Transaction& t) { t.signature.resize(16224); }, true},
        {"signature 16225", [](Transaction& t) { t.signature.resize(16225); }, false},
        {"kem ciphertext 1569", [](Transaction& t) { t.cargo.kemCiphertext.resize(1569); }, false},
        {"nonce 13", [](Transaction& t) { t.cargo.nonce.resize(13); }, false},
        {"tag 17", [](Transaction& t) { t.cargo.tag.resize(17); }, false},
        {"cargo ciphertext 512", [](Transaction& t) { t.cargo.ciphertext.resize(512); }, true},
        {"cargo ciphertext 513", [](Transaction& t) { t.cargo.ciphertext.resize(513); }, false},
        {"note version 2", [](Transaction& t) { t.cargo.noteVersion = 2; }, false},
        {"note format 3", [](Transaction& t) { t.cargo.format = 3; }, false},
        {"note format 0", [](Transaction& t) { t.cargo.format = 0; }, false},
        // The shape rule, not the reader, judges a format-1 note that carries bytes.
        {"format 1 with strings", [](Transaction& t) { t.cargo.format = kNoteFormatNone; }, true},
    };
    for (const Case& c : cases) {
        Transaction tx = SampleSpend();
        c.change(tx);
        // The writer has to encode values beyond the limits as they stand; otherwise the refusal
        // would not be the reader's.
        const Bytes bytes = SerializeTransaction(tx);
        // The target starts as a different record, so a reader that reported success without
        // filling it would fail the comparison with tx.
        Transaction out = GenesisShapedCoinbase();
        EXPECT_EQ(Parses(bytes, &out), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(out, tx) << c.name;
            EXPECT_EQ(SerializeTransaction(out), bytes) << c.name;
        }
    }
}

TEST(TransactionReader, RefusesCountsThatTheBytesLeftCannotHold) {
    // Version, a count of 2 inputs, then 79 bytes in all: one input short of the minimum.
    Bytes inputs =
        Hex("01000000"
            "02");
    // resize sets the total length, header included: 79 - 5 leaves 74 bytes, and two inputs of 40
    // bytes need 80.
    inputs.resize(79, 0);
    // Version, no inputs, 10 outputs with 89 bytes after the count.
    Bytes outputs =
        Hex("01000000"
            "00"
            "0a");
    // An output takes at least 9 bytes, 8 of value and a zero script length, so ten need 90 and
    // one byte is lacking.
    outputs.resize(outputs.size() + 89, 0);
    for (const Bytes& bytes : {inputs, outputs}) {
        // A filled record as the target shows that a refused read changes nothing, not even the
        // fields read before the refusal.
        Transaction tx = SampleSpend();
        const Transaction before = tx;
        uint64_t pos = 0;
        EXPECT_FALSE(ByteReader(bytes).ReadTransaction(pos, tx));
        EXPECT_EQ(tx, before);
    }
}

TEST(TransactionReader, RefusesEveryTruncation) {
    const Bytes bytes = SerializeTransaction(GenesisShapedCoinbase());
    // Lengths 0 to 71 are tried. The last of them lacks just the signature's zero length byte, so
    // even an empty final field must be present.
    for (size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_FALSE(Parses(Bytes(bytes.begin(), bytes.begin() + length))) << length;
    }
}

TEST(EncryptedNoteReader, ReadsBothFormatsAndRefusesOthers) {
    // A format-1 note is the format byte and four length-prefixed strings, while format 2 has a
    // version byte after the format. So 0100000000 is complete with four empty strings, 01000000
    // lacks one, and 0201... carries strings of 1, 0, 0 and 2 bytes.
    struct Case {
        const char* hex;
        bool ok;
        uint8_t format;
    } cases[] = {
        {"0100000000", true, 1},
        {"0201"
         "01aa"
         "00"
         "00"
         "02bbcc",
         true, 2},
        {"0202"
         "00000000",
         false, 0},
        {"0300000000", false, 0},
        {"0101aa000000", true, 1},
        {"02", false, 0},
        {"01000000", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        const Bytes bytes = Hex(c.hex);
        EncryptedNote note;
        // The marker nonce serves both outcomes: a refusal must keep it, and a success must
        // replace it, or the bytes written again would differ.
        note.nonce = {0x42};
        const EncryptedNote before = note;
        uint64_t pos = 0;
        ASSERT_EQ(ByteReader(bytes).ReadEncryptedNote(pos, note), c.ok) << c.hex;
        if (c.ok) {
            EXPECT_EQ(note.format, c.format);
            // Format 1 has no version byte to read, yet the note must still hold version 1.
            EXPECT_EQ(note.noteVersion, 1);
            EXPECT_EQ(pos, bytes.size());
            EXPECT_EQ(SerializeEncryptedNote(note), bytes) << c.hex;
        } else {
            EXPECT_EQ(note, before) << c.hex;
        }
    }
}

TEST(OutPointOrder, ComparesTxidBytesFirstThenIndex) {
    Hash256 low{}, high{};
    // The last byte and the index both favour low as the larger one, so the test passes just when
    // the first byte decides.
    low[31] = 0xff;
    high[0] = 0x01;
    EXPECT_LT((OutPoint{low, 9}), (OutPoint{high, 0}));
    EXPECT_LT((OutPoint{high, 1}), (OutPoint{high, 2}));
    // An ordered container needs a strict order, in which an element is not less than itself.
    EXPECT_FALSE((OutPoint{high, 2}) < (OutPoint{high, 2}));
    Hash256 top{};
    top[0] = 0x80;  // unsigned byte order
    EXPECT_LT((OutPoint{high, 0xffffffff}), (OutPoint{top, 0}));
}

}  // namespace
}  // namespace tovu
