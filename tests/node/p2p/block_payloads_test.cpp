/*
 * Checks the byte layout of the headers and blocks payloads in both directions. Payloads come from
 * the writers under test and, independently, from bytes put together by hand, so a mistake shared
 * by writer and reader still shows. The block builders feed one another: a header goes into a
 * small block, which is then padded to an exact size or filled with varied fields. Refusals are
 * checked together with what they leave in the output argument, which differs between the
 * functions.
 */
#include "node/p2p/block_payloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "tests/support/fixtures.h"

namespace tovu {
namespace {

BlockHeader Header(uint64_t nonce) {
    BlockHeader h;
    h.previousBlockHash[0] = 1;
    h.time = 1700000000;
    h.bits = 0x207fffff;
    h.nonce = nonce;
    return h;
}

Block SmallBlock(uint64_t nonce) {
    Block b;
    b.header = Header(nonce);
    b.transactions.push_back(test::GenesisShapedCoinbase());
    return b;
}

// The reader caps signatures far below this, but the writer only looks at the serialised size.
Block BlockOfSize(uint64_t size) {
    Block b = SmallBlock(0);
    const uint64_t base = SerializeBlock(b).size();
    // Assumes the small block's signature is empty, so its length takes one byte. The long
    // signature needs a five-byte length instead, hence base - 1 + 5 + signature = size. That form
    // applies only to signatures above 65535 bytes, and a size below base + 4 would wrap around;
    // the check below catches a wrong sum.
    b.transactions[0].signature.assign(size - (base - 1) - 5, 0x5a);
    EXPECT_EQ(SerializeBlock(b).size(), size);
    return b;
}

// Does no checking of its own, so the refusal tests can build counts and sizes that WriteBlocks
// would not produce. The layout is a four-byte count, then a four-byte size before each block.
Bytes SizedBlocks(uint32_t count, const std::vector<Bytes>& blocks) {
    Bytes out;
    WriteU32(out, count);
    for (const Bytes& b : blocks) {
        WriteU32(out, static_cast<uint32_t>(b.size()));
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

TEST(BlockPayloads, HeadersRoundTripWithTheirMoreFlag) {
    // 0 and 2000 are the ends of the accepted range; 2001 is refused below.
    for (uint32_t count : {0u, 3u, 2000u}) {
        for (bool more : {false, true}) {
            std::vector<BlockHeader> headers;
            for (uint32_t i = 0; i < count; ++i) headers.push_back(Header(i));
            Bytes payload;
            ASSERT_TRUE(WriteHeaders(headers, more, payload));
            Bytes expected;
            WriteU32(expected, count);
            WriteU8(expected, more ? 1 : 0);
            for (const BlockHeader& h : headers) {
                const Bytes bytes = SerializeBlockHeader(h);
                expected.insert(expected.end(), bytes.begin(), bytes.end());
            }
            EXPECT_EQ(payload, expected);

            std::vector<BlockHeader> read;
            // Starts as the opposite of the expected flag, so the check fails if the reader never
            // sets it.
            bool readMore = !more;
            ASSERT_TRUE(ReadHeaders(payload, read, readMore));
            EXPECT_EQ(read, headers);
            EXPECT_EQ(readMore, more);
        }
    }
    // Starts non-empty to show that a refused write clears the output.
    Bytes out = {1};
    EXPECT_FALSE(WriteHeaders(std::vector<BlockHeader>(2001), false, out));
    EXPECT_TRUE(out.empty());
}

TEST(BlockPayloads, ReadHeadersTakesAnyNonZeroMoreByteAndRefusesBrokenPayloads) {
    std::vector<BlockHeader> headers;
    bool more = false;
    // Four bytes of count 0, then 7 as the more byte: the shortest payload that reads.
    ASSERT_TRUE(ReadHeaders(Bytes{0, 0, 0, 0, 7}, headers, more));
    EXPECT_TRUE(headers.empty());
    EXPECT_TRUE(more);

    Bytes one;
    ASSERT_TRUE(WriteHeaders(std::vector<BlockHeader>{Header(1)}, true, one));
    const Bytes truncated(one.begin(), one.end() - 1);
    Bytes trailing = one;
    trailing.push_back(0);
    Bytes badVersion = one;
    // Offset 5 is the first byte of the first header, after the four-byte count and the more byte.
    badVersion[5] = 2;
    // 0xd1 0x07 is 0x07d1 = 2001 in little-endian order. The resize supplies all the bytes that
    // count calls for, so the payload is not refused for being short.
    Bytes count2001 = {0xd1, 0x07, 0, 0, 0};
    count2001.resize(5 + 2001 * kBlockHeaderBytes);
    // The second entry lacks the more byte and the third has one byte too many after it.
    const Bytes refused[] = {{}, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, truncated, trailing, badVersion, count2001};
    for (const Bytes& payload : refused) {
        // Both outputs start with values a failed read must reset. ReadBlocks differs: it leaves
        // its output as it was.
        headers = {Header(9)};
        more = true;
        EXPECT_FALSE(ReadHeaders(payload, headers, more)) << payload.size();
        EXPECT_TRUE(headers.empty());
        EXPECT_FALSE(more);
    }
}

TEST(BlockPayloads, BlocksRoundTripEachBehindItsSize) {
    // 1 and 16 are the smallest and largest counts accepted; 0 and 17 are among the refusals in
    // the next test.
    for (uint32_t count : {1u, 16u}) {
        std::vector<Block> blocks;
        std::vector<Bytes> serialised;
        for (uint32_t i = 0; i < count; ++i) {
            blocks.push_back(SmallBlock(i));
            serialised.push_back(SerializeBlock(blocks.back()));
        }
        Bytes payload;
        ASSERT_TRUE(WriteBlocks(blocks, payload));
        EXPECT_EQ(payload, SizedBlocks(count, serialised));
        std::vector<Block> read;
        ASSERT_TRUE(ReadBlocks(payload, read));
        EXPECT_EQ(read, blocks);
    }
}

TEST(BlockPayloads, ReadBlocksRefusesBadCountsSizesAndLeftoverBytes) {
    const Bytes block = SerializeBlock(SmallBlock(1));
    // The size prefix will count this extra zero, so the block parses one byte before its declared
    // end.
    Bytes padded = block;
    padded.push_back(0);
    Bytes sizeBeyondPayload = SizedBlocks(1, {block});
    // Byte 4 is the low byte of the first block's size, right after the count, so the size now
    // claims one byte more than follows.
    sizeBeyondPayload[4] += 1;
    Bytes trailing = SizedBlocks(1, {block});
    trailing.push_back(0);
    // With the count and size fields the payload comes to kMaxBlockBytes + 13 bytes.
    Bytes oversized = SizedBlocks(1, {Bytes(kMaxBlockBytes + 5, 0)});
    struct Case {
        std::string name;
        Bytes payload;
    };
    const Case cases[] = {
        {"short", {1, 0, 0}},
        {"count 0", SizedBlocks(0, {})},
        {"count 17", SizedBlocks(17, std::vector<Bytes>(17, block))},
        {"size 0", SizedBlocks(1, {Bytes{}})},
        {"size beyond payload", sizeBeyondPayload},
        {"second size missing", SizedBlocks(2, {block})},
        {"block shorter than its size", SizedBlocks(1, {padded})},
        {"bytes after the last block", trailing},
        {"unparsable block", SizedBlocks(1, {Bytes(block.begin(), block.end() - 1)})},
        {"payload over the limit", oversized},
    };
    for (const Case& c : cases) {
        std::vector<Block> untouched = {SmallBlock(9)};
        EXPECT_FALSE(ReadBlocks(c.payload, untouched)) << c.name;
        EXPECT_EQ(untouched, std::vector<Block>{SmallBlock(9)}) << c.name;
    }
}

// Every field kind a block carries: the merge-mining extension, a spend with a note, lengths and counts past the
// one-byte encoding.
Block VariedBlock() {
    Block b = SmallBlock(9);
    b.header.mergeMiningFormat = 1;
    b.extension.version = 1;
    b.extension.wordA = 7;
    b.extension.bytesA = Bytes(3, 0xa1);
    // 300 bytes here, and the 260-byte and 254-entry outputs below, exceed 252, the largest value
    // the one-byte length form can hold.
    b.extension.bytesB = Bytes(300, 0xb2);
    b.extension.branch = {Hash256{5}, Hash256{6}};
    b.extension.branchIndex = 2;
    b.extension.bytesD = Bytes(1, 0xd4);
    Transaction spend;
    spend.inputs.push_back(TxInput{Hash256{2}, 1, 0});
    for (uint8_t i = 0; i < 254; ++i) spend.outputs.push_back(TxOutput{i, Bytes(i == 0 ? 260 : 1, i)});
    spend.fee = 3;
    spend.cargo.format = kNoteFormatMlKem1024;
    spend.cargo.kemCiphertext = Bytes(2, 0xc1);
    spend.cargo.nonce = Bytes(12, 0xc2);
    spend.cargo.tag = Bytes(16, 0xc3);
    spend.cargo.ciphertext = Bytes(5, 0xc4);
    spend.signatureType = 2;
    spend.publicKey = Bytes(32, 0x11);
    spend.signature = Bytes(64, 0x22);
    b.transactions.push_back(spend);
    return b;
}

// The store keeps a received block in the bytes it came in, which holds only while a block has no other
// serialisation that reads.
TEST(BlockPayloads, ABlockReadsOnlyFromItsOwnSerialisation) {
    const Bytes bytes = SerializeBlock(VariedBlock());
    ASSERT_FALSE(bytes.empty());
    std::vector<Block> blocks;
    std::vector<ByteSpan> serialized;
    const Bytes payload = SizedBlocks(1, {bytes});
    // The third argument receives one span per block, covering the block's own bytes without the
    // size in front.
    ASSERT_TRUE(ReadBlocks(payload, blocks, serialized));
    ASSERT_EQ(serialized.size(), 1u);
    EXPECT_TRUE(std::equal(serialized[0].begin(), serialized[0].end(), bytes.begin(), bytes.end()));

    // Each byte changed in turn: whatever still reads must serialise back to exactly the bytes read.
    size_t read = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Flips the lowest and the highest bit, then tries zero and 0xfd, the prefix of the
        // three-byte length form. Values equal to the original byte are skipped, since they change
        // nothing.
        for (const uint8_t value : {uint8_t(bytes[i] ^ 1), uint8_t(bytes[i] ^ 0x80), uint8_t{0}, uint8_t{0xfd}}) {
            if (value == bytes[i]) continue;
            Bytes changed = bytes;
            changed[i] = value;
            Block block;
            if (!ByteReader(changed).ReadBlock(block)) continue;
            ++read;
            // Compares with the whole changed buffer, so a block that parsed but ended early would
            // fail here too.
            ASSERT_EQ(SerializeBlock(block), changed) << "byte " << i << " set to " << int(value);
        }
    }
    // Guards against a loop that proves nothing: on average more than one variant per byte must
    // have been readable.
    EXPECT_GT(read, bytes.size());

    // A count written longer than it needs to be does not read.
    Block one = SmallBlock(1);
    Bytes wide = SerializeBlockHeader(one.header);
    const Bytes tx = SerializeTransaction(one.transactions[0]);
    // 0xfd 0x01 0x00 is the transaction count 1 in three bytes, where the single byte 0x01 would
    // do.
    for (const uint8_t b : {0xfd, 0x01, 0x00}) wide.push_back(b);
    wide.insert(wide.end(), tx.begin(), tx.end());
    Block block;
    EXPECT_FALSE(ByteReader(wide).ReadBlock(block));
}

TEST(BlockPayloads, WriteBlocksRefusesCountsAndSizesThePayloadCannotCarry) {
    Block unserialisable = SmallBlock(1);
    // Format 2 cannot be serialised. The case below puts this block second, so the refusal must
    // also discard whatever the good first block had written.
    unserialisable.header.mergeMiningFormat = 2;
    // Each block is within the block limit, but two need 2200000 bytes and the payload may hold
    // only 0x200008 = 2097160.
    const Block big = BlockOfSize(1100000);
    struct Case {
        std::string name;
        std::vector<Block> blocks;
        bool accepted;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"17 blocks", std::vector<Block>(17, SmallBlock(1)), false},
        {"unserialisable block", {SmallBlock(1), unserialisable}, false},
        {"block over the block limit", {BlockOfSize(kMaxBlockBytes + 1)}, false},
        {"block at the block limit", {BlockOfSize(kMaxBlockBytes)}, true},
        {"two blocks of 1100000 bytes", {big, big}, false},
        {"one block of 1100000 bytes", {big, SmallBlock(1)}, true},
    };
    for (const Case& c : cases) {
        Bytes out = {1};
        EXPECT_EQ(WriteBlocks(c.blocks, out), c.accepted) << c.name;
        EXPECT_EQ(out.empty(), !c.accepted) << c.name;
        EXPECT_LE(out.size(), 0x200008u);
    }
}

}  // namespace
}  // namespace tovu
