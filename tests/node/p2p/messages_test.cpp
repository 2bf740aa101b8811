// The fourteen commands end to end: each payload from its writer fits its command's frame limit and reads back.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/bytes.h"
#include "core/chain_params.h"
#include "node/p2p/addr_payload.h"
#include "node/p2p/block_payloads.h"
#include "node/p2p/frame_header.h"
#include "node/p2p/handshake_payloads.h"
#include "node/p2p/hash_list_payloads.h"
#include "tests/support/fixtures.h"

namespace tovu {
namespace {

// Writes i + 1 into the first two bytes, low byte first, so no hash is zero and none repeat up to
// 65535 entries. For example, index 255 gives the bytes 0, 1.
std::vector<Hash256> Distinct(uint32_t count) {
    std::vector<Hash256> out(count);
    for (uint32_t i = 0; i < count; ++i) {
        out[i][0] = static_cast<uint8_t>(i + 1);
        out[i][1] = static_cast<uint8_t>((i + 1) >> 8);
    }
    return out;
}

// Blocks built here differ only in their nonce, which is enough for a list comparison to notice a
// swapped or missing block.
Block SampleBlock(uint64_t nonce) {
    Block block;
    block.header.nonce = nonce;
    block.transactions.push_back(test::GenesisShapedCoinbase());
    return block;
}

// Turns a writer with an output parameter into an expression usable inside the case table. A
// failing writer marks the test as failed but does not stop it, and whatever was written is
// returned.
Bytes Written(const std::function<bool(Bytes&)>& write) {
    Bytes out;
    EXPECT_TRUE(write(out));
    return out;
}

TEST(Messages, EachCommandsPayloadFitsItsFrameAndReadsBack) {
    const ChainParams& params = MainnetParams();
    const Hash256 tip = Distinct(1)[0];
    const BlockLocator locator{Distinct(64), tip};
    // The anchor carries the value 200 while the listed hashes carry 1 to 128, so the anchor is
    // not among them.
    const BlockInv inv{Distinct(200)[199], Distinct(128), 1};
    // The 2000 headers are identical and do not link to one another, so this case covers size and
    // encoding, not chain order.
    const std::vector<BlockHeader> headers(2000, SampleBlock(1).header);
    std::vector<Block> blocks;
    for (uint64_t i = 0; i < 16; ++i) blocks.push_back(SampleBlock(i));
    // All 32 endpoints are equal, so reading back 32 entries also shows that the payload reader
    // does not merge repeats. The 253-character hosts make the payload large.
    const std::vector<NetworkEndpoint> endpoints(32, NetworkEndpoint{std::string(253, 'h'), 51212});
    const Transaction tx = test::GenesisShapedCoinbase();
    const std::string_view subver = OurSubversion();

    // The payload is built while the table is initialised, and readsBack later receives the bytes
    // taken out of the frame. The lambdas capture the expected values by reference, so those
    // locals must outlive the loop below.
    struct Case {
        std::string_view command;
        Bytes payload;
        std::function<bool(ByteSpan)> readsBack;
    };
    const Case cases[] = {
        {kCommandHello, WriteHelloPayload(params, tip, 7),
         [&](ByteSpan p) {
             // The leading 3 is not passed to WriteHelloPayload; the writer supplies it, and this
             // comparison pins it down.
             HelloPayload h;
             return ReadHelloPayload(p, h) && h == HelloPayload{3, params.networkId, params.genesisHash, tip, 7};
         }},
        {kCommandSubver, Bytes(subver.begin(), subver.end()),
         [&](ByteSpan p) {
             // The subversion travels as bare text without a length of its own, so the view takes
             // its length from the payload size.
             return IsValidSubversion({reinterpret_cast<const char*>(p.data()), p.size()});
         }},
        {kCommandGetAddr, {}, [](ByteSpan p) { return p.empty(); }},
        {kCommandAddr, Written([&](Bytes& o) { return WriteAddrPayload(endpoints, o); }),
         [&](ByteSpan p) {
             std::vector<NetworkEndpoint> e;
             return ReadAddrPayload(p, e) && e.size() == 32 && e[31].host == endpoints[31].host;
         }},
        {kCommandGetHeaders, Written([&](Bytes& o) { return WriteLocator(locator, o); }),
         [&](ByteSpan p) {
             BlockLocator l;
             return ReadLocator(p, l) && l == locator;
         }},
        {kCommandHeaders, Written([&](Bytes& o) { return WriteHeaders(headers, true, o); }),
         [&](ByteSpan p) {
             std::vector<BlockHeader> h;
             // Starts as false so that the expected true can only come from the payload.
             bool more = false;
             return ReadHeaders(p, h, more) && h == headers && more;
         }},
        {kCommandGetBlocks, Written([&](Bytes& o) { return WriteLocator(locator, o); }),
         [&](ByteSpan p) {
             BlockLocator l;
             return ReadLocator(p, l) && l == locator;
         }},
        {kCommandInv, Written([&](Bytes& o) { return WriteInv(inv, o); }),
         [&](ByteSpan p) {
             BlockInv i;
             return ReadInv(p, i) && i == inv;
         }},
        {kCommandGetData, Written([&](Bytes& o) { return WriteGetData(Distinct(16), o); }),
         [&](ByteSpan p) {
             std::vector<Hash256> h;
             return ReadGetData(p, h) && h == Distinct(16);
         }},
        {kCommandBlocks, Written([&](Bytes& o) { return WriteBlocks(blocks, o); }),
         [&](ByteSpan p) {
             std::vector<Block> b;
             return ReadBlocks(p, b) && b == blocks;
         }},
        {kCommandBlock, SerializeBlock(blocks[3]),
         [&](ByteSpan p) {
             Block b;
             return ByteReader(p).ReadBlock(b) && b == blocks[3];
         }},
        {kCommandTxInv, Written([&](Bytes& o) { return WriteTxInv(Distinct(128), o); }),
         [&](ByteSpan p) {
             std::vector<Hash256> h;
             return ReadTxInv(p, h) && h == Distinct(128);
         }},
        {kCommandGetTx, Written([&](Bytes& o) { return WriteGetTx(Distinct(32), o); }),
         [&](ByteSpan p) {
             std::vector<Hash256> h;
             return ReadGetTx(p, h) && h == Distinct(32);
         }},
        {kCommandTx, SerializeTransaction(tx),
         [&](ByteSpan p) {
             const ByteReader reader(p);
             uint64_t pos = 0;
             Transaction t;
             // ReadTransaction moves pos past what it consumed. Requiring it to equal the size
             // shows that the transaction fills the whole payload, with no bytes left over.
             return reader.ReadTransaction(pos, t) && pos == reader.Size() && t == tx;
         }},
    };
    for (const Case& c : cases) {
        Bytes frame;
        // The header is written from the payload size alone, before the payload is appended.
        // Success is asserted because the steps below cut the frame at kFrameHeaderBytes.
        ASSERT_TRUE(WriteFrameHeader(params.wireMagic, c.command, c.payload.size(), frame)) << c.command;
        frame.insert(frame.end(), c.payload.begin(), c.payload.end());

        FrameHeader header;
        ASSERT_TRUE(ReadFrameHeader(ByteSpan(frame).first(kFrameHeaderBytes), params.wireMagic, header));
        EXPECT_EQ(header.command, c.command);
        // Compares the declared length with the bytes that really follow the header, so a wrong
        // header size or length field shows up before the payload is parsed.
        ASSERT_EQ(header.payloadLength, frame.size() - kFrameHeaderBytes);
        // Reads from the assembled frame rather than from c.payload, so the payload must start
        // exactly where the header ends.
        EXPECT_TRUE(c.readsBack(ByteSpan(frame).subspan(kFrameHeaderBytes))) << c.command;
    }
}

}  // namespace
}  // namespace tovu
