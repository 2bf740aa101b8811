// Relay between in-process nodes over loopback: a new tip travels along a line of nodes and is never sent back
// or twice, a heavier fork reorganises its peers, waiting blocks connect and spread when their parent arrives,
// and transactions spread by announcement and request, with only bad senders dropped.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/block_hash.h"
#include "core/bytes.h"
#include "core/hash.h"
#include "node/p2p/block_payloads.h"
#include "node/p2p/hash_list_payloads.h"
#include "tests/node/p2p/p2p_server_fixture.h"
#include "tests/node/p2p/sync_fixture.h"
#include "tests/support/regtest_mature_chain.h"

namespace tovu {
namespace {

using test::DirectPeer;
using test::RawPeer;
using test::StoredNode;
using test::TestNode;
using test::WaitUntil;

size_t BlocksSentTo(const P2PServer::PeerPtr& peer) {
    std::lock_guard<std::mutex> lock(peer->txMutex);
    return peer->blocksSentToPeer.size();
}

// `node`'s record of the connection it dialled to the server listening on `port`.
P2PServer::PeerPtr OutboundTo(StoredNode& node, uint16_t port) {
    for (const P2PServer::PeerPtr& peer : P2PServerTestAccess::Peers(node.Server())) {
        if (!peer->inbound && peer->endpoint == "127.0.0.1:" + std::to_string(port)) return peer;
    }
    return nullptr;
}

TEST(RelayTest, ANewTipTravelsAlongALineOfNodesOnceAndNeverBack) {
    StoredNode a, b, c;
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(c.Start());
    ASSERT_TRUE(test::DialLoopback(b.Server(), a.Port()));
    ASSERT_TRUE(test::DialLoopback(c.Server(), b.Port()));
    ASSERT_TRUE(WaitUntil(
        [&] { return a.HandshakenPeerCount() == 1 && b.HandshakenPeerCount() == 2 && c.HandshakenPeerCount() == 1; }));

    ChainState scratch = test::NewRegtestChain();
    const Block found = test::MineOnTip(scratch, 1)[0];
    ASSERT_EQ(a.Accept(found), AcceptBlockResult::Connected);
    a.Server().RelayBlockFromRpc(found);
    ASSERT_TRUE(WaitUntil([&] { return c.TipHash() == BlockHash(found); }, 30000));
    EXPECT_EQ(b.TipHash(), BlockHash(found));

    // A second relay of the same block sends nothing.
    a.Server().RelayBlockFromRpc(found);
    const auto atA = P2PServerTestAccess::Peers(a.Server());
    ASSERT_EQ(atA.size(), 1u);
    EXPECT_EQ(BlocksSentTo(atA[0]), 1u);
    // B pushed it on to C only, not back to A.
    const P2PServer::PeerPtr bToA = OutboundTo(b, a.Port());
    ASSERT_NE(bToA, nullptr);
    EXPECT_EQ(BlocksSentTo(bToA), 0u);
    const auto atC = P2PServerTestAccess::Peers(c.Server());
    ASSERT_EQ(atC.size(), 1u);
    // What the relayed block says of its sender is noted just after it connected.
    EXPECT_TRUE(WaitUntil([&] { return atC[0]->bestHeight.load() == 1; }));
}

TEST(RelayTest, AForkWithMoreWorkAtOnePeerReorganisesTheOthers) {
    ChainState scratch = test::NewRegtestChain();
    const Block shared = test::MineOnTip(scratch, 1)[0];
    ChainState forkScratch = scratch;
    const Block weaker = test::MineOnTip(scratch, 1)[0];
    const std::vector<Block> heavier = test::MineOnTip(forkScratch, 2, nullptr, 0xc1);

    StoredNode a, b, c;
    for (const Block& block : {shared, heavier[0], heavier[1]})
        ASSERT_EQ(a.Accept(block), AcceptBlockResult::Connected);
    for (StoredNode* node : {&b, &c}) {
        for (const Block& block : {shared, weaker}) ASSERT_EQ(node->Accept(block), AcceptBlockResult::Connected);
    }
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(c.Start());
    ASSERT_TRUE(test::DialLoopback(c.Server(), b.Port()));
    ASSERT_TRUE(WaitUntil([&] { return c.HandshakenPeerCount() == 1; }));
    ASSERT_TRUE(test::DialLoopback(b.Server(), a.Port()));

    const Hash256 heavyTip = BlockHash(heavier[1]);
    ASSERT_TRUE(WaitUntil([&] { return b.TipHash() == heavyTip && c.TipHash() == heavyTip; }, 60000))
        << "b at " << b.TipHeight() << ", c at " << c.TipHeight();
    EXPECT_EQ(a.TipHash(), heavyTip);
    test::ExpectStoreInvariants(b.Store());
    test::ExpectStoreInvariants(c.Store());
}

TEST(RelayTest, WaitingBlocksConnectWhenTheirParentArrivesAndSpreadToEveryPeer) {
    ChainState scratch = test::NewRegtestChain();
    const std::vector<Block> blocks = test::MineOnTip(scratch, 3);
    StoredNode node, observer;
    ASSERT_TRUE(node.Start());
    ASSERT_TRUE(observer.Start());
    ASSERT_TRUE(test::DialLoopback(observer.Server(), node.Port()));
    RawPeer peer = RawPeer::Connect(node.Port());
    ASSERT_EQ(test::ShakeHands(peer), (std::vector<std::string>{"addr", "getaddr", "subver"}));
    ASSERT_TRUE(WaitUntil([&] { return node.HandshakenPeerCount() == 2; }));

    const Bytes emptyHeaders = test::HeadersPayload({});
    // Children first: each waits, and each makes the node ask the sender for headers again.
    for (const Block& child : {blocks[1], blocks[2]}) {
        ASSERT_TRUE(peer.SendFrame("block", SerializeBlock(child)));
        Bytes payload;
        ASSERT_TRUE(peer.ReadCommand("getheaders", payload));
        ASSERT_TRUE(peer.SendFrame("headers", emptyHeaders));
    }
    ASSERT_TRUE(WaitUntil([&] { return P2PServerTestAccess::WaitingBlockHashes(node.Server()).size() == 2; }));
    EXPECT_EQ(node.TipHeight(), 0u);

    ASSERT_TRUE(peer.SendFrame("block", SerializeBlock(blocks[0])));
    ASSERT_TRUE(WaitUntil([&] { return observer.TipHash() == BlockHash(blocks[2]); }, 30000));
    EXPECT_EQ(node.TipHash(), BlockHash(blocks[2]));
    EXPECT_TRUE(P2PServerTestAccess::WaitingBlockHashes(node.Server()).empty());

    // The sender gets the children that connected after its block, never its own block.
    std::set<Hash256> pushed;
    FrameHeader header;
    Bytes payload;
    while (peer.ReadFrame(header, payload, 1000)) {
        if (header.command != "block") continue;
        Block block;
        ASSERT_TRUE(ByteReader(payload).ReadBlock(block));
        pushed.insert(BlockHash(block));
    }
    EXPECT_EQ(pushed, (std::set<Hash256>{BlockHash(blocks[1]), BlockHash(blocks[2])}));

    // A block the node has already: the sender is taken to have it, the connection stays, nothing is relayed.
    ASSERT_TRUE(peer.SendFrame("block", SerializeBlock(blocks[2])));
    EXPECT_TRUE(WaitUntil([&] {
        for (const P2PServer::PeerPtr& record : P2PServerTestAccess::Peers(node.Server())) {
            if (record->endpoint == peer.Name()) return record->bestHeight.load() == 3;
        }
        return false;
    }));
    ASSERT_TRUE(peer.SendFrame("getaddr", {}));
    ASSERT_TRUE(peer.ReadCommand("addr", payload));
}

// Spends `coin` of the shared mature chain to a burn script, leaving `fee`.
Transaction SpendOf(const OutPoint& coin, uint64_t fee, uint8_t script = 0xb0) {
    const test::MatureChain& mature = test::SharedMatureChain();
    return test::SignedSpend({coin}, {TxOutput{mature.coinValue - fee, test::BurnScript(script)}}, fee);
}

TEST(RelayTest, ATransactionAdmittedAtOneNodeReachesTheThirdNodesPool) {
    const test::MatureChain& mature = test::SharedMatureChain();
    TestNode a(test::TestOptions(), mature.chain), b(test::TestOptions(), mature.chain),
        c(test::TestOptions(), mature.chain);
    for (TestNode* node : {&a, &b, &c}) ASSERT_TRUE(node->Start());
    ASSERT_TRUE(test::DialLoopback(b.Server(), a.Port()));
    ASSERT_TRUE(test::DialLoopback(c.Server(), b.Port()));
    auto handshaken = [](TestNode& node) {
        size_t n = 0;
        for (const auto& peer : node.Peers()) n += peer->handshaken.load() ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return handshaken(a) == 1 && handshaken(b) == 2 && handshaken(c) == 1; }));

    const Transaction tx = SpendOf(mature.coins[0], 1000);
    const Hash256 txid = ComputeTxid(tx);
    ASSERT_EQ(a.Pool().AcceptTransaction(tx, a.Chain(), a.ChainMutex()), MempoolAcceptCode::Accepted);
    a.Server().RelayTransactionFromRpc(tx);
    ASSERT_TRUE(WaitUntil([&] { return c.Pool().Contains(txid); }, 30000));
    EXPECT_TRUE(b.Pool().Contains(txid));
    // Everyone stays connected.
    EXPECT_EQ(handshaken(b), 2u);
}

TEST(RelayTest, TransactionsAreRequestedOnlyWhenNewAndOnlyBadOnesEndTheConnection) {
    const test::MatureChain& mature = test::SharedMatureChain();
    TestNode node(test::TestOptions(), mature.chain);
    DirectPeer peer;
    Bytes payload;
    auto dispatch = [&](std::string_view command, const Bytes& bytes) {
        return P2PServerTestAccess::Dispatch(node.Server(), peer.Peer(), command, bytes);
    };
    auto announce = [&](const std::vector<Hash256>& txids) {
        Bytes inv;
        EXPECT_TRUE(WriteTxInv(txids, inv));
        EXPECT_TRUE(dispatch("txinv", inv));
    };
    auto requested = [&] {
        std::vector<Hash256> txids;
        if (peer.NextCommand(payload, 300) == "gettx") {
            EXPECT_TRUE(ReadGetTx(payload, txids));
        }
        return txids;
    };

    // Forty new txids: the first 32 are asked for; the other 8 were not looked at, so a repeat asks for them.
    std::vector<Hash256> unknown;
    for (uint8_t i = 1; i <= 40; ++i) unknown.push_back(Hash256{0xee, i});
    announce(unknown);
    EXPECT_EQ(requested(), std::vector<Hash256>(unknown.begin(), unknown.begin() + 32));
    announce(unknown);
    EXPECT_EQ(requested(), std::vector<Hash256>(unknown.begin() + 32, unknown.end()));

    const Transaction pooled = SpendOf(mature.coins[0], 1000);
    ASSERT_EQ(node.Pool().AcceptTransaction(pooled, node.Chain(), node.ChainMutex()), MempoolAcceptCode::Accepted);
    announce({ComputeTxid(pooled)});
    EXPECT_TRUE(requested().empty());
    // Sent without being asked for.
    EXPECT_FALSE(dispatch("tx", SerializeTransaction(pooled)));

    Transaction forged = SpendOf(mature.coins[1], 1000);
    forged.signature[10] ^= 1;
    struct Case {
        const char* name;
        Transaction tx;
        bool keepsConnection;
        bool pooled;
    };
    const std::vector<Case> cases = {
        // Refusals for this node's own reasons.
        {"a conflict with the pool", SpendOf(mature.coins[0], 2000, 0xb1), true, false},
        {"an input our tip does not have",
         test::SignedSpend({OutPoint{Hash256{7}, 0}}, {TxOutput{1, test::BurnScript()}}, 0), true, false},
        // Refusals that no chain would accept.
        {"a bad signature", forged, false, false},
        {"a coinbase", test::RegtestCoinbase(101, test::BurnScript()), false, false},
        {"a valid spend", SpendOf(mature.coins[2], 1000), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Hash256 txid = ComputeTxid(c.tx);
        announce({txid});
        ASSERT_EQ(requested(), std::vector<Hash256>{txid});
        EXPECT_EQ(dispatch("tx", SerializeTransaction(c.tx)), c.keepsConnection);
        EXPECT_EQ(node.Pool().Contains(txid), c.pooled);
    }

    // A transaction requested before another peer's copy reached the pool arrives as a duplicate.
    {
        std::lock_guard<std::mutex> lock(peer.Peer()->txMutex);
        peer.Peer()->txRequested.push_back(ComputeTxid(pooled));
    }
    EXPECT_TRUE(dispatch("tx", SerializeTransaction(pooled)));

    // gettx skips what is not pooled and sends the rest.
    Bytes getTx;
    ASSERT_TRUE(WriteGetTx(std::vector<Hash256>{unknown[0], ComputeTxid(pooled)}, getTx));
    ASSERT_TRUE(dispatch("gettx", getTx));
    ASSERT_EQ(peer.NextCommand(payload), "tx");
    EXPECT_EQ(payload, SerializeTransaction(pooled));
    EXPECT_EQ(peer.NextCommand(payload, 200), "");
}

}  // namespace
}  // namespace tovu
