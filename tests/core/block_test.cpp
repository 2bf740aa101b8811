/*
 * Checks the byte encoding of blocks, headers and block extensions from both sides: what the
 * writers produce or refuse, and what ByteReader accepts or rejects. A writer signals refusal by
 * returning an empty byte string, a reader by returning false. The helpers build a small valid
 * encoding, a hand-written extension or a block of a chosen size, and the tests then alter one
 * aspect and decode the result. Decoding here is structural: a header whose merkle root does not
 * match its transactions is still read.
 */
#include "core/block.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/bytes.h"
#include "tests/support/fixtures.h"
#include "tests/support/hex.h"

namespace tovu {
namespace {

using test::GenesisShapedCoinbase;
using test::HashHex;

// The merkle root keeps its default because nothing here compares it with the transactions. The
// merge-mining format also stays at its default of 0, so the block has no extension bytes until a
// test sets the format to 1.
Block SmallBlock() {
    Block block;
    block.header.previousBlockHash = HashHex(std::string(62, '0') + "01");
    block.header.time = 1767225602;
    block.header.bits = 0x207fffff;
    block.header.nonce = 8;
    block.transactions.push_back(GenesisShapedCoinbase());
    return block;
}

// Decodes into a fresh Block and copies it out only on success, so a refused read leaves the
// caller's object as it was. Leave out at null when only the verdict matters.
bool ReadsBlock(const Bytes& bytes, Block* out = nullptr) {
    Block block;
    const bool ok = ByteReader(bytes).ReadBlock(block);
    if (ok && out) *out = block;
    return ok;
}

// Raw extension bytes with a chosen branch count and index, bypassing the writer's own limits.
Bytes RawExtension(uint64_t branchCount, uint64_t branchIndex) {
    // With no branch the record takes 1 + 4 + 4 + 3 + 32 + 1 + 8 + 1 = 54 bytes, and each branch
    // hash adds 32.
    Bytes out;
    WriteU8(out, 1);
    WriteU32(out, 0);
    WriteU32(out, 0);
    for (int i = 0; i < 3; ++i) WriteCompactSize(out, 0);
    WriteHash256(out, Hash256{});
    WriteCompactSize(out, branchCount);
    // As many hashes follow as the count declares, so a refusal of 65 comes from the count itself
    // and not from missing bytes.
    for (uint64_t i = 0; i < branchCount; ++i) WriteHash256(out, Hash256{});
    WriteU64(out, branchIndex);
    WriteCompactSize(out, 0);
    return out;
}

// A one-transaction block whose serialisation is exactly `size` bytes, grown with outputs of large scripts
// (each output is 8 value bytes, a 3-byte length prefix and the script; fewer than 253 outputs in all).
Block BlockOfSize(size_t size) {
    Block block = SmallBlock();
    std::vector<TxOutput>& outputs = block.transactions[0].outputs;
    const size_t fullOutput = 8 + 3 + kMaxScriptBytes;
    // The size must be at least that of the small block, or the unsigned subtractions below wrap
    // around.
    size_t current = SerializeBlock(block).size();
    // Stopping while up to two full outputs are still missing leaves enough room to split the rest
    // in two. One final output could need a script above kMaxScriptBytes, or be too small for its
    // own overhead.
    while (size - current >= 2 * fullOutput) {
        outputs.push_back(TxOutput{0, Bytes(kMaxScriptBytes)});
        current += fullOutput;
    }
    const size_t left = size - current;
    // Each half gives up 11 bytes for its value and length prefix. Since left is below 2 *
    // fullOutput, the larger half is at most fullOutput and its script at most kMaxScriptBytes.
    // Both scripts must be at least 253 bytes long for the 3-byte prefix to hold.
    outputs.push_back(TxOutput{0, Bytes(left / 2 - 11)});
    outputs.push_back(TxOutput{0, Bytes(left - left / 2 - 11)});
    return block;
}

TEST(BlockEncoding, RegtestGenesisMatchesTheWorkedExample) {
    Block block;
    block.header.merkleRoot = HashHex("c6eaa0681e8ddf9166cdcf4d4be1e117270ff6559a29f5cb43ecf6e7dbf8dc1f");
    block.header.time = 1767225602;
    block.header.bits = 0x207fffff;
    block.header.nonce = 8;
    block.transactions.push_back(GenesisShapedCoinbase());
    const Bytes bytes = SerializeBlock(block);
    // The header takes 121 bytes, the transaction count 1 and the coinbase 72.
    ASSERT_EQ(bytes.size(), 194u);
    const std::string zeros(64, '0');
    // Integers are little-endian: the time 1767225602 is 0x6955b902 and appears as 02b95569
    // followed by four zero bytes. The lone 00 after the nonce is the merge-mining format, at
    // offset 88.
    EXPECT_EQ(HexEncode(bytes), "01000000" + zeros +
                                    "c6eaa0681e8ddf9166cdcf4d4be1e117270ff6559a29f5cb43ecf6e7dbf8dc1f"
                                    "02b9556900000000"
                                    "ffff7f20"
                                    "0800000000000000"
                                    "00" +
                                    zeros + "01" + HexEncode(SerializeTransaction(GenesisShapedCoinbase())));
    EXPECT_EQ(SerializeBlockHeader(block.header), Bytes(bytes.begin(), bytes.begin() + 121));

    Block back;
    ASSERT_TRUE(ReadsBlock(bytes, &back));
    EXPECT_EQ(back, block);
}

// Each change breaks one thing in a valid 121-byte header; offset 0 is the low byte of the version
// and offset 88 the format.
TEST(BlockHeaderReader, RefusesShortSpansUnknownVersionsAndFormats) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
    } cases[] = {
        {"version 2", [](Bytes& b) { b[0] = 2; }},
        {"format 2", [](Bytes& b) { b[88] = 2; }},
        {"120 bytes", [](Bytes& b) { b.pop_back(); }},
        {"empty", [](Bytes& b) { b.clear(); }},
    };
    const BlockHeader original = SmallBlock().header;
    for (const Case& c : cases) {
        Bytes bytes = SerializeBlockHeader(original);
        c.change(bytes);
        BlockHeader out;
        // The sentinel differs from the encoded nonce of 8, so a reader that filled in fields
        // before failing would be noticed.
        out.nonce = 99;
        uint64_t pos = 0;
        EXPECT_FALSE(ByteReader(bytes).ReadBlockHeader(pos, out)) << c.name;
        EXPECT_EQ(out.nonce, 99u) << c.name;
    }
    Bytes good = SerializeBlockHeader(original);
    // A header is read as a prefix of a longer span: the extra byte is left alone and pos stops at
    // 121. ReadBlock, by contrast, must use up its whole span.
    good.push_back(0);
    BlockHeader out;
    uint64_t pos = 0;
    ASSERT_TRUE(ByteReader(good).ReadBlockHeader(pos, out));
    EXPECT_EQ(pos, 121u);
    EXPECT_EQ(out, original);
}

TEST(BlockReader, RefusesBadSpanSizesAndTransactionCounts) {
    const Bytes header = SerializeBlockHeader(SmallBlock().header);
    const Bytes tx = SerializeTransaction(GenesisShapedCoinbase());
    // The declared count and the number of copies are separate, so a test can make them disagree.
    auto withCount = [&](uint64_t count, size_t txCopies) {
        Bytes b = header;
        WriteCompactSize(b, count);
        for (size_t i = 0; i < txCopies; ++i) b.insert(b.end(), tx.begin(), tx.end());
        return b;
    };
    EXPECT_FALSE(ReadsBlock({}));
    EXPECT_FALSE(ReadsBlock(withCount(0, 0)));
    // All 10001 copies are really present, so this refusal cannot be blamed on missing data.
    EXPECT_FALSE(ReadsBlock(withCount(10001, 10001)));
    EXPECT_FALSE(ReadsBlock(withCount(5, 0)));  // count above the bytes left
    // Two identical coinbases are accepted, because the reader does not judge whether the
    // transactions make sense together.
    EXPECT_TRUE(ReadsBlock(withCount(2, 2)));

    Bytes extra = withCount(1, 1);
    extra.push_back(0);
    EXPECT_FALSE(ReadsBlock(extra));
    Bytes missing = withCount(1, 1);
    missing.pop_back();
    EXPECT_FALSE(ReadsBlock(missing));
}

TEST(BlockReader, AcceptsExactlyTheLargestBlock) {
    const Bytes largest = SerializeBlock(BlockOfSize(kMaxBlockBytes));
    // Confirms the padding arithmetic of BlockOfSize first; otherwise the limit below would be
    // tested at the wrong size.
    ASSERT_EQ(largest.size(), kMaxBlockBytes);
    Block block;
    ASSERT_TRUE(ByteReader(largest).ReadBlock(block));
    EXPECT_EQ(SerializeBlock(block), largest);

    Bytes tooLarge = largest;
    tooLarge.push_back(0);
    EXPECT_FALSE(ReadsBlock(tooLarge));
}

TEST(BlockReader, FormatZeroCarriesNoExtensionBytes) {
    const Block block = SmallBlock();
    const Bytes bytes = SerializeBlock(block);
    EXPECT_EQ(bytes[121], 0x01);  // the transaction count follows the header directly
    Block back;
    back.extension.wordA = 5;
    ASSERT_TRUE(ReadsBlock(bytes, &back));
    EXPECT_EQ(back.extension, BlockExtension{});
}

// A branch of n hashes allows indexes below 2^n: 3 hashes allow 7 but not 8, and an empty branch
// allows only 0. At 64 hashes every 64-bit index fits, a case that cannot be computed by shifting
// a 64-bit one by 64. More than 64 hashes are refused whatever the index.
TEST(BlockReader, ChecksTheExtensionBranch) {
    struct Case {
        uint64_t count;
        uint64_t index;
        bool ok;
    } cases[] = {
        {0, 0, true},
        {0, 1, false},
        {3, 7, true},
        {3, 8, false},
        {63, (1ULL << 63) - 1, true},
        {63, 1ULL << 63, false},
        {64, UINT64_MAX, true},
        {65, 0, false},
    };
    Block base = SmallBlock();
    // Must be set before the header is serialised, since this byte tells the reader to expect an
    // extension between the header and the transaction count.
    base.header.mergeMiningFormat = 1;
    const Bytes header = SerializeBlockHeader(base.header);
    const Bytes tx = SerializeTransaction(GenesisShapedCoinbase());
    for (const Case& c : cases) {
        Bytes bytes = header;
        const Bytes extension = RawExtension(c.count, c.index);
        bytes.insert(bytes.end(), extension.begin(), extension.end());
        WriteCompactSize(bytes, 1);
        bytes.insert(bytes.end(), tx.begin(), tx.end());
        Block block;
        ASSERT_EQ(ReadsBlock(bytes, &block), c.ok) << c.count << " " << c.index;
        if (c.ok) {
            EXPECT_EQ(block.extension.branch.size(), c.count);
            // Writing the decoded block again must give the same bytes, which shows that the index
            // and the branch both survived.
            EXPECT_EQ(SerializeBlock(block), bytes);
        }
    }
}

TEST(BlockExtensionEncoding, LargestRecordRoundTrips) {
    BlockExtension e;
    e.wordA = 1;
    e.wordB = 2;
    e.bytesA = Bytes(64, 0xa1);
    e.bytesB = Bytes(8192, 0xb2);
    e.bytesC = Bytes(65536, 0xc3);
    e.childPrecommitment.fill(0x77);
    e.branch.assign(64, Hash256{});
    e.branchIndex = UINT64_MAX;
    e.bytesD = Bytes(131072, 0xd4);
    const Bytes bytes = SerializeBlockExtension(e);
    // The sum is 9 for version and words, 65 + 8195 + 65541 for the first three strings with their
    // prefixes, 32 for the hash, 2049 for the branch, 8 for the index and 131077 for bytesD.
    ASSERT_EQ(bytes.size(), 206976u);
    BlockExtension back;
    uint64_t pos = 0;
    ASSERT_TRUE(ByteReader(bytes).ReadBlockExtension(pos, back));
    EXPECT_EQ(pos, bytes.size());
    EXPECT_EQ(back, e);
}

// Sizes are one past those of the largest record above, so the two tests together pin each limit
// from both sides.
TEST(BlockExtensionEncoding, WriterRefusesRecordsOverTheirLimits) {
    struct Case {
        const char* name;
        std::function<void(BlockExtension&)> change;
    } cases[] = {
        {"version 2", [](BlockExtension& e) { e.version = 2; }},
        {"bytesA 65", [](BlockExtension& e) { e.bytesA.resize(65); }},
        {"bytesB 8193", [](BlockExtension& e) { e.bytesB.resize(8193); }},
        {"bytesC 65537", [](BlockExtension& e) { e.bytesC.resize(65537); }},
        {"bytesD 131073", [](BlockExtension& e) { e.bytesD.resize(131073); }},
        {"branch 65", [](BlockExtension& e) { e.branch.resize(65); }},
        {"index 8 over 3",
         [](BlockExtension& e) {
             e.branch.resize(3);
             e.branchIndex = 8;
         }},
    };
    for (const Case& c : cases) {
        BlockExtension e;
        c.change(e);
        EXPECT_TRUE(SerializeBlockExtension(e).empty()) << c.name;
    }
    // A default record is valid and encodes to the 54-byte minimum, so the refusals above come
    // from the changes alone.
    EXPECT_EQ(HexEncode(SerializeBlockExtension(BlockExtension{})),
              "01" + std::string(16, '0') + "000000" + std::string(64, '0') + "00" + std::string(16, '0') + "00");
}

TEST(BlockEncoding, WriterRefusesAnExtensionThatDoesNotMatchTheFormat) {
    // Format 0 has no place for extension data, so a non-default extension is refused instead of
    // being silently dropped.
    Block formatZero = SmallBlock();
    formatZero.extension.wordA = 1;
    EXPECT_TRUE(SerializeBlock(formatZero).empty());

    Block formatTwo = SmallBlock();
    formatTwo.header.mergeMiningFormat = 2;
    EXPECT_TRUE(SerializeBlock(formatTwo).empty());

    // A refusal by the extension writer has to reach the caller; a block written without those
    // bytes would be misread from the transaction count on.
    Block badExtension = SmallBlock();
    badExtension.header.mergeMiningFormat = 1;
    badExtension.extension.bytesA.resize(65);
    EXPECT_TRUE(SerializeBlock(badExtension).empty());

    Block formatOne = SmallBlock();
    formatOne.header.mergeMiningFormat = 1;
    const Bytes bytes = SerializeBlock(formatOne);
    // The 54 extra bytes are the default extension, which is written in full even though it
    // carries no data.
    EXPECT_EQ(bytes.size(), SerializeBlock(SmallBlock()).size() + 54);
    Block back;
    ASSERT_TRUE(ReadsBlock(bytes, &back));
    EXPECT_EQ(back, formatOne);
}

}  // namespace
}  // namespace tovu
