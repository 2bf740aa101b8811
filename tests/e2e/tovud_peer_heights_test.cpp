// A real tovud on the fixture chain and hand-driven peers on the main network's wire protocol: a peer that lies
// about its height holds the node back from the network's tip only while the lie stands, an honest peer ahead of
// the node closes the mining gate until its blocks have arrived, and a block a rule refuses is named in the log.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/block.h"
#include "core/block_hash.h"
#include "core/bytes.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "node/p2p/block_payloads.h"
#include "node/p2p/hash_list_payloads.h"
#include "tests/e2e/tovud_process.h"
#include "tests/support/raw_peer.h"
#include "tests/support/reply_members.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace tovu::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kLieHeight = uint64_t{1} << 62;

// The fixture chain's blocks; index i holds height i + 1.
const std::vector<Block>& FixtureBlocks() {
    static const std::vector<Block> blocks = [] {
        std::vector<std::string> lines = ReadTestDataLines("main-heavy-blocks.hex");
        const std::vector<std::string> easy = ReadTestDataLines("main-fixture-blocks.hex");
        lines.insert(lines.end(), easy.begin(), easy.end());
        std::vector<Block> parsed;
        for (const std::string& hex : lines) {
            Bytes bytes;
            Block block;
            EXPECT_TRUE(HexDecode(hex, bytes) && ByteReader(bytes).ReadBlock(block));
            parsed.push_back(std::move(block));
        }
        return parsed;
    }();
    return blocks;
}

const Block& BlockAt(uint64_t height) { return FixtureBlocks().at(height - 1); }
std::string HashHexAt(uint64_t height) { return HexEncode(BlockHash(BlockAt(height))); }

HelloPayload MainHello(const Hash256& tip, uint64_t height) {
    const ChainParams& params = ActiveParams();
    return HelloPayload{kProtocolVersion, params.networkId, params.genesisHash, tip, height};
}

Bytes HeadersOf(uint64_t first, uint64_t last, bool more) {
    std::vector<BlockHeader> headers;
    for (uint64_t h = first; h <= last; ++h) headers.push_back(BlockAt(h).header);
    Bytes payload;
    EXPECT_TRUE(WriteHeaders(headers, more, payload));
    return payload;
}

// Nodes on fresh data directories holding the fixture chain up to height 4.
class PeerHeightsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_GE(FixtureBlocks().size(), 7u); }

    // Replaces the test's node by a new one on a data directory of its own.
    void StartNode(const std::string& name) {
        node_.reset();
        node_ = TovudProcess::StartServing(tmp_.Sub(name));
        ASSERT_NE(node_, nullptr);
        ASSERT_TRUE(node_->WaitUntilServing(0ms)) << node_->Process().Stderr();
        for (uint64_t h = 1; h <= 4; ++h) {
            const std::string reply =
                node_->Call("{\"method\":\"submitblock\",\"block\":\"" + HexEncode(SerializeBlock(BlockAt(h))) + "\"}");
            ASSERT_EQ(StringMember(reply, "status"), "accepted") << reply;
        }
    }

    RawPeer Connect() { return RawPeer::Connect(node_->P2PPort(), "127.0.0.1", ActiveParams().wireMagic); }

    std::string HeadersTotal() const {
        return NumberMember(node_->Call("{\"method\":\"getblockchaininfo\"}"), "headerstotal");
    }
    // True once getblockchaininfo reports `total` as the headers total.
    bool WaitForHeadersTotal(uint64_t total) const {
        for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
            if (HeadersTotal() == std::to_string(total)) return true;
        }
        return false;
    }

    TempDir tmp_;
    std::unique_ptr<TovudProcess> node_;
};

TEST_F(PeerHeightsTest, ALiarsHeightHoldsTheNodeBackOnlyUntilItsChainEndsOrItLeaves) {
    struct Case {
        const char* name;
        // The liar answers with the end of its chain and stays; otherwise it leaves without answering.
        bool stays;
    };
    for (const Case& c : {Case{"stays", true}, Case{"leaves", false}}) {
        SCOPED_TRACE(c.name);
        StartNode(c.name);
        std::optional<RawPeer> liar = Connect();
        Hash256 unknownTip{};
        unknownTip.fill(0x5a);
        const std::vector<std::string> greeting = ShakeHands(*liar, MainHello(unknownTip, kLieHeight));
        ASSERT_FALSE(greeting.empty());
        ASSERT_EQ(greeting.front(), "getheaders");
        // While its answer is awaited the claim counts.
        EXPECT_EQ(HeadersTotal(), std::to_string(kLieHeight));
        if (c.stays) {
            // Nothing beyond our locator, and no more.
            ASSERT_TRUE(liar->SendFrame("headers", HeadersOf(1, 0, false)));
        } else {
            liar.reset();
        }
        ASSERT_TRUE(WaitForHeadersTotal(4)) << HeadersTotal();

        // An honest peer at our tip relays the next block: the node is near the network's tip again.
        RawPeer honest = Connect();
        ASSERT_FALSE(ShakeHands(honest, MainHello(BlockHash(BlockAt(4)), 4)).empty());
        ASSERT_TRUE(honest.SendFrame("block", SerializeBlock(BlockAt(5))));
        EXPECT_TRUE(node_->Process().WaitForOutput("accepted P2P block height=5 tip=" + HashHexAt(5), 10s))
            << node_->Process().Stdout();
        EXPECT_EQ(NumberMember(node_->Call("{\"method\":\"getblockchaininfo\"}"), "connections"), c.stays ? "2" : "1");
    }
}

TEST_F(PeerHeightsTest, AnHonestPeerAheadClosesTheMiningGateUntilItsBlocksArrive) {
    StartNode("data");
    RawPeer ahead = Connect();
    const std::vector<std::string> greeting = ShakeHands(ahead, MainHello(BlockHash(BlockAt(7)), 7));
    ASSERT_FALSE(greeting.empty());
    ASSERT_EQ(greeting.front(), "getheaders");
    // Its chain in two answers, as a longer one would come. The blocks of checked headers may be asked for
    // while the next headers are, one request in flight at a time.
    ASSERT_TRUE(ahead.SendFrame("headers", HeadersOf(5, 6, true)));
    std::vector<Hash256> requested;
    std::vector<Hash256> unanswered;
    FrameHeader frame;
    Bytes payload;
    for (bool secondSent = false; !secondSent;) {
        ASSERT_TRUE(ahead.ReadFrame(frame, payload, 10000));
        if (frame.command == "getheaders") {
            ASSERT_TRUE(ahead.SendFrame("headers", HeadersOf(7, 7, false)));
            secondSent = true;
        } else if (frame.command == "getdata") {
            ASSERT_TRUE(ReadGetData(payload, unanswered));
        }
    }
    // Behind the peer, whose second answer is settled as its blocks come in.
    const std::string refusal = node_->Call("{\"method\":\"getblocktemplate\"}");
    EXPECT_TRUE(refusal.starts_with("{\"error\":\"node-not-synced\",\"message\":\"node is ")) << refusal;
    EXPECT_NE(refusal.find("(local 4, best peer "), std::string::npos) << refusal;
    ASSERT_TRUE(node_->Process().WaitForOutput("mining gate: CLOSED, node is ", 10s)) << node_->Process().Stdout();
    const size_t closed = node_->Process().Stdout().find("mining gate: CLOSED, node is ");

    // Then the blocks, as the node asks for them.
    while (requested.size() + unanswered.size() < 3 || !unanswered.empty()) {
        if (unanswered.empty()) {
            ASSERT_TRUE(ahead.ReadCommand("getdata", payload, 10000));
            ASSERT_TRUE(ReadGetData(payload, unanswered));
        }
        std::vector<Block> answer;
        for (const Hash256& hash : unanswered) {
            for (uint64_t height = 5; height <= 7; ++height) {
                if (BlockHash(BlockAt(height)) == hash) answer.push_back(BlockAt(height));
            }
        }
        ASSERT_EQ(answer.size(), unanswered.size());
        Bytes blocks;
        ASSERT_TRUE(WriteBlocks(answer, blocks));
        ASSERT_TRUE(ahead.SendFrame("blocks", blocks));
        requested.insert(requested.end(), unanswered.begin(), unanswered.end());
        unanswered.clear();
    }
    EXPECT_EQ(requested, (std::vector<Hash256>{BlockHash(BlockAt(5)), BlockHash(BlockAt(6)), BlockHash(BlockAt(7))}));
    // The log reports the end of the header sync, not only its progress.
    ASSERT_TRUE(node_->Process().WaitForOutput("sync: headers 7 verified, header sync complete\n", 10s))
        << node_->Process().Stdout();
    const std::string out = node_->Process().Stdout();
    const size_t progress = out.find("sync: headers 6 verified of 7\n");
    EXPECT_NE(progress, std::string::npos) << out;
    EXPECT_NE(out.find("sync: headers 7 verified, header sync complete\n", progress), std::string::npos) << out;
    ASSERT_TRUE(node_->Process().WaitForOutput("accepted P2P block height=7 tip=" + HashHexAt(7), 20s))
        << node_->Process().Stdout();
    const std::string work =
        node_->Call("{\"method\":\"getblocktemplate\",\"payoutcommitment\":\"" + std::string(64, 'a') + "\"}");
    EXPECT_TRUE(work.starts_with("{\"result\":{\"version\":1,\"previousblockhash\":\"" + HashHexAt(7) + "\",")) << work;
    EXPECT_NE(node_->Process().Stdout().find("mining gate: OPEN, node synced at height ", closed), std::string::npos)
        << node_->Process().Stdout();
}

TEST_F(PeerHeightsTest, ARefusedBlockLeavesItsHashAndRuleInTheLogWhereverItCameFrom) {
    StartNode("data");
    // Block 5 with another coinbase amount: its header, and so its proof of work, is unchanged.
    Block forged = BlockAt(5);
    forged.transactions.at(0).outputs.at(0).value += 1;
    const std::string rule = " block hash=" + HexEncode(BlockHash(forged)) +
                             " code=3 (merkle root differs from the "
                             "transactions)\n";

    RawPeer peer = Connect();
    ASSERT_FALSE(ShakeHands(peer, MainHello(BlockHash(BlockAt(4)), 4)).empty());
    ASSERT_TRUE(peer.SendFrame("block", SerializeBlock(forged)));
    EXPECT_TRUE(peer.ClosedWithin(10000));
    EXPECT_TRUE(node_->Process().WaitForOutput("refused P2P" + rule, 5s, true)) << node_->Process().Stderr();

    // The reply to a miner stays one code; the log names the rule.
    EXPECT_EQ(node_->Call("{\"method\":\"submitblock\",\"block\":\"" + HexEncode(SerializeBlock(forged)) + "\"}"),
              "{\"error\":\"consensus-invalid\"}");
    EXPECT_TRUE(node_->Process().WaitForOutput("refused submitted" + rule, 5s, true)) << node_->Process().Stderr();
    EXPECT_EQ(NumberMember(node_->Call("{\"method\":\"getblockchaininfo\"}"), "height"), "4");
}

}  // namespace
}  // namespace tovu::test
