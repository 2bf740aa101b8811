/*
 * Checks the consensus SHA-256 functions against known digests and against each other, then the
 * two hashes of a transaction. The plain, the checked and the success-reporting variant must agree
 * on the same input. ComputeFullTxHash covers the signature bytes and ComputeTxid does not, so
 * signing again changes only the first.
 */
#include "core/hash.h"

#include <gtest/gtest.h>

#include <string>

#include "core/transaction.h"
#include "tests/support/hex.h"

namespace tovu {
namespace {

using test::HashHex;

// The length comes from size(), so zero bytes inside the string would count too.
ByteSpan Text(const std::string& s) { return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// The million letters fill exactly 15625 blocks of 64 bytes, so the padding needs a block of its
// own.
TEST(ConsensusHash, MatchesStandardSha256Vectors) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        const Hash256 expected = HashHex(c.digest);
        EXPECT_EQ(ConsensusSha256(Text(c.input)), expected);
        EXPECT_EQ(ConsensusSha256Checked(Text(c.input)), expected);
        Hash256 out{};
        ASSERT_TRUE(TryConsensusSha256(Text(c.input), out));
        EXPECT_EQ(out, expected);
        EXPECT_EQ(HexEncode(out), c.digest);  // printed in stored order, nothing reversed
    }
}

TEST(ConsensusHash, PairHashesTheConcatenationInOrder) {
    Hash256 a{}, b{};
    a.fill(0x11);
    b.fill(0x22);
    Bytes ab(a.begin(), a.end());
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(ConsensusSha256Pair(a, b), ConsensusSha256(ab));
    EXPECT_NE(ConsensusSha256Pair(a, b), ConsensusSha256Pair(b, a));
    Bytes aa(a.begin(), a.end());
    aa.insert(aa.end(), a.begin(), a.end());
    // Two equal halves are what a merkle level with an odd last node hashes.
    EXPECT_EQ(ConsensusSha256Pair(a, a), ConsensusSha256(aa));
}

TEST(ConsensusHash, FailureCarriesItsFixedText) {
    const HashFailure failure;
    // Read through the base class, as a handler for std::runtime_error would see it.
    const std::runtime_error& base = failure;
    EXPECT_STREQ(base.what(), "Tovu consensus SHA-256 computation failed");
}

TEST(TransactionHashes, TxidLeavesOutOnlyTheSignatureBytes) {
    Transaction tx;
    tx.inputs.push_back(TxInput{Hash256{}, 3, 0xffffffff});
    tx.outputs.push_back(TxOutput{10, Bytes(32, 0x01)});
    tx.publicKey = Bytes(2592, 0x02);
    tx.signature = Bytes(4627, 0x03);

    Transaction resigned = tx;
    // Flipping one bit keeps the length, so only the content of the signature differs.
    resigned.signature[100] ^= 1;
    EXPECT_EQ(ComputeTxid(resigned), ComputeTxid(tx));
    EXPECT_NE(ComputeFullTxHash(resigned), ComputeFullTxHash(tx));

    // Each copy from here on changes one field outside the signature bytes, and the id must
    // follow.
    Transaction otherType = tx;
    otherType.signatureType = 2;
    EXPECT_NE(ComputeTxid(otherType), ComputeTxid(tx));
    Transaction otherKey = tx;
    otherKey.publicKey[0] ^= 1;
    EXPECT_NE(ComputeTxid(otherKey), ComputeTxid(tx));
    Transaction otherFee = tx;
    otherFee.fee = 1;
    EXPECT_NE(ComputeTxid(otherFee), ComputeTxid(tx));
}

}  // namespace
}  // namespace tovu
