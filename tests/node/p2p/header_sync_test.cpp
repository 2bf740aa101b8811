// Header synchronisation against hand-driven peers: what a headers answer must be to be followed, what it costs
// in proof of work, the tip poll of an idle peer, and the liveness rules that drop dead, stalled and stuck
// peers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/block_hash.h"
#include "core/bytes.h"
#include "core/pow.h"
#include "node/p2p/block_payloads.h"
#include "node/p2p/hash_list_payloads.h"
#include "tests/node/p2p/fake_chain.h"
#include "tests/node/p2p/p2p_server_fixture.h"
#include "tests/node/p2p/sync_fixture.h"

namespace tovu {
namespace {

using test::HeadersPayload;
using test::RawPeer;
using test::RequestedBlocks;
using test::TestNode;
using test::TipHello;
using test::WaitUntil;

// b1 and b2 in a row on the genesis block, and x beside b1.
struct SmallChains {
    Block b1, b2, x;
};

const SmallChains& Mined() {
    static const SmallChains chains = [] {
        ChainState scratch = test::NewRegtestChain();
        ChainState side = scratch;
        SmallChains c;
        const std::vector<Block> row = test::MineOnTip(scratch, 2);
        c.b1 = row[0];
        c.b2 = row[1];
        c.x = test::MineOnTip(side, 1, nullptr, 0xc0)[0];
        return c;
    }();
    return chains;
}

// A peer that says it has b2, so the node asks it for headers at once.
void ConnectAheadPeer(RawPeer& peer) {
    const std::vector<std::string> commands = test::ShakeHands(peer, TipHello(BlockHash(Mined().b2), 2));
    ASSERT_FALSE(commands.empty());
    ASSERT_EQ(commands.front(), "getheaders");
}

TEST(HeaderSyncTest, FollowsOnlyHeadersThatChainAndChecksEachProofOfWorkOnce) {
    const SmallChains& m = Mined();
    TestNode node;
    ASSERT_TRUE(node.Start());
    const uint64_t base = P2PServerTestAccess::PowCheckCount(node.Server());

    // Unlinked (b1 is unknown here): still checked and queued, so its block is asked for.
    RawPeer first = RawPeer::Connect(node.Port());
    ConnectAheadPeer(first);
    ASSERT_TRUE(first.SendFrame("headers", HeadersPayload({m.b2})));
    EXPECT_EQ(RequestedBlocks(first), std::vector<Hash256>{BlockHash(m.b2)});
    EXPECT_EQ(P2PServerTestAccess::PowCheckCount(node.Server()), base + 1);

    // The same header from a second peer costs no second check.
    RawPeer second = RawPeer::Connect(node.Port(), "127.0.0.2");
    ConnectAheadPeer(second);
    ASSERT_TRUE(second.SendFrame("headers", HeadersPayload({m.b2})));
    EXPECT_EQ(RequestedBlocks(second), std::vector<Hash256>{BlockHash(m.b2)});
    EXPECT_EQ(P2PServerTestAccess::PowCheckCount(node.Server()), base + 1);

    // Two headers with valid work of which the second does not name the first.
    RawPeer broken = RawPeer::Connect(node.Port(), "127.0.0.3");
    ConnectAheadPeer(broken);
    ASSERT_TRUE(broken.SendFrame("headers", HeadersPayload({m.b1, m.x})));
    EXPECT_TRUE(broken.ClosedWithin(5000));

    // A header whose work fails.
    Block weak = m.x;
    while (CheckProofOfWork(weak.header)) ++weak.header.nonce;
    RawPeer cheat = RawPeer::Connect(node.Port(), "127.0.0.4");
    ConnectAheadPeer(cheat);
    ASSERT_TRUE(cheat.SendFrame("headers", HeadersPayload({weak})));
    EXPECT_TRUE(cheat.ClosedWithin(5000));
}

TEST(HeaderSyncTest, HeadersWeHoldAreNotQueuedAgainHoweverOftenTheyCome) {
    // b1 and b2 are ours; a peer answers every getheaders with them and "more", and makes the node ask again with
    // a hello each time.
    const SmallChains& m = Mined();
    ChainState chain = test::NewRegtestChain();
    test::IndexWithoutChecks(chain, m.b1.header, BlockHash(m.b1), true);
    test::IndexWithoutChecks(chain, m.b2.header, BlockHash(m.b2), true);
    TestNode node(test::TestOptions(), std::move(chain));
    ASSERT_TRUE(node.Start());
    RawPeer peer = RawPeer::Connect(node.Port());
    const std::vector<std::string> commands = test::ShakeHands(peer, TipHello(BlockHash(m.x), 5));
    ASSERT_FALSE(commands.empty());
    ASSERT_EQ(commands.front(), "getheaders");
    Bytes payload;
    for (int round = 0; round < 50; ++round) {
        ASSERT_TRUE(peer.SendFrame("headers", HeadersPayload({m.b1, m.b2}, true)));
        ASSERT_TRUE(peer.SendHello(TipHello(BlockHash(m.x), 5)));
        ASSERT_TRUE(peer.ReadCommand("getheaders", payload)) << round;
    }
    const auto peers = node.Peers();
    ASSERT_EQ(peers.size(), 1u);
    // The peer thread now waits for the next answer; nothing it holds was queued for download.
    EXPECT_TRUE(peers[0]->downloadList.empty()) << peers[0]->downloadList.size();
    EXPECT_EQ(peers[0]->bestHeight.load(), 2u);
}

TEST(HeaderSyncTest, AHelloHeightCountsOnlyWhileItsPeerStaysAndNoHigherThanTheChainItShows) {
    const SmallChains& m = Mined();
    TestNode node;
    ASSERT_TRUE(node.Start());
    P2PServer& server = node.Server();
    const auto best = [&] { return P2PServerTestAccess::BestHelloHeight(server); };
    const auto helloHeightOf = [&](const RawPeer& peer) {
        for (const auto& p : node.Peers()) {
            if (p->endpoint == peer.Name()) return p->helloHeight.load();
        }
        return uint64_t{0};
    };
    Hash256 unknownTip{};
    unknownTip.fill(0x5a);

    // Claims 1000 and shows b1 and b2 with "no more": its chain ends at 2.
    RawPeer shows = RawPeer::Connect(node.Port());
    ASSERT_EQ(test::ShakeHands(shows, TipHello(BlockHash(m.b2), 1000)).front(), "getheaders");
    EXPECT_EQ(best(), 1000u);
    EXPECT_FALSE(server.IsNearTip(0));
    ASSERT_TRUE(shows.SendFrame("headers", HeadersPayload({m.b1, m.b2})));
    ASSERT_TRUE(WaitUntil([&] { return best() == 2; })) << best();
    EXPECT_EQ(helloHeightOf(shows), 2u);

    // An empty answer shows nothing above our tip, "more" or not.
    RawPeer empty = RawPeer::Connect(node.Port(), "127.0.0.2");
    ASSERT_EQ(test::ShakeHands(empty, TipHello(unknownTip, 500)).front(), "getheaders");
    EXPECT_EQ(best(), 500u);
    ASSERT_TRUE(empty.SendFrame("headers", HeadersPayload({}, true)));
    ASSERT_TRUE(WaitUntil([&] { return best() == 2; })) << best();
    EXPECT_EQ(helloHeightOf(empty), 0u);

    // One that never answers counts while it stays; when it goes, the best of the others is left.
    {
        RawPeer silent = RawPeer::Connect(node.Port(), "127.0.0.3");
        ASSERT_EQ(test::ShakeHands(silent, TipHello(unknownTip, uint64_t{1} << 62)).front(), "getheaders");
        EXPECT_EQ(best(), uint64_t{1} << 62);
        EXPECT_FALSE(server.IsNearTip(2));
    }
    ASSERT_TRUE(WaitUntil([&] { return node.OpenPeerCount() == 2; }));
    EXPECT_EQ(best(), 2u);
    EXPECT_TRUE(server.IsNearTip(0));
}

TEST(HeaderSyncTest, ALinkedBatchIsJudgedByTheCheckpointsBeforeAnyProofOfWork) {
    const SmallChains& m = Mined();
    test::StoredNode node(test::TestOptions(), {Checkpoint{1, BlockHash(m.x), 0}});
    ASSERT_TRUE(node.Start());

    RawPeer off = RawPeer::Connect(node.Port());
    ConnectAheadPeer(off);
    ASSERT_TRUE(off.SendFrame("headers", HeadersPayload({m.b1, m.b2})));
    EXPECT_TRUE(off.ClosedWithin(5000));
    EXPECT_EQ(P2PServerTestAccess::PowCheckCount(node.Server()), 0u);

    // The checkpointed header itself needs no check either.
    RawPeer on = RawPeer::Connect(node.Port(), "127.0.0.2");
    ConnectAheadPeer(on);
    ASSERT_TRUE(on.SendFrame("headers", HeadersPayload({m.x})));
    EXPECT_EQ(RequestedBlocks(on), std::vector<Hash256>{BlockHash(m.x)});
    EXPECT_EQ(P2PServerTestAccess::PowCheckCount(node.Server()), 0u);
}

TEST(HeaderSyncTest, GetheadersIsAnsweredOnlyForALocatorEndingAtOurGenesis) {
    ChainState chain = test::GenesisChain();
    test::ExtendFakeChain(chain, 3);
    const Hash256 tip = chain.TipHash();
    TestNode node(test::TestOptions(), std::move(chain));
    ASSERT_TRUE(node.Start());
    const Hash256 genesis = RegtestParams().genesisHash;

    struct Case {
        const char* name;
        std::vector<Hash256> hashes;
        // Headers in the answer; -1: the connection ends.
        int answered;
        // What the node learns of the requester's height from the locator.
        uint64_t locatorHeight;
    };
    std::vector<Hash256> tooMany;
    for (uint64_t h = 1; h <= 64; ++h) tooMany.push_back(test::FakeBlockHash(h, 9));
    tooMany.push_back(genesis);
    const std::vector<Case> cases = {
        {"ends at genesis", {genesis}, 3, 0},
        {"starts at our tip", {tip, genesis}, 0, 3},
        {"ends elsewhere", {tip}, -1, 0},
        {"65 hashes", tooMany, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer = RawPeer::Connect(node.Port());
        ASSERT_FALSE(test::ShakeHands(peer, TipHello(tip, 3)).empty());
        Bytes locator;
        WriteU32(locator, static_cast<uint32_t>(c.hashes.size()));
        for (const Hash256& h : c.hashes) WriteHash256(locator, h);
        WriteHash256(locator, Hash256{});
        ASSERT_TRUE(peer.SendFrame("getheaders", locator));
        if (c.answered < 0) {
            EXPECT_TRUE(peer.ClosedWithin(5000));
            continue;
        }
        Bytes payload;
        ASSERT_TRUE(peer.ReadCommand("headers", payload));
        std::vector<BlockHeader> headers;
        bool more = true;
        ASSERT_TRUE(ReadHeaders(payload, headers, more));
        EXPECT_EQ(headers.size(), static_cast<size_t>(c.answered));
        EXPECT_FALSE(more);
        for (const P2PServer::PeerPtr& record : node.Peers()) {
            if (record->endpoint == peer.Name()) {
                EXPECT_EQ(record->locatorHeight.load(), c.locatorHeight);
            }
        }
    }
}

TEST(HeaderSyncTest, AnIdlePeerIsPolledOncePerIntervalAndAnEmptyAnswerLowersItsHeight) {
    P2POptions options = test::TestOptions();
    options.tipPollIntervalMs = 1000;
    TestNode node(options);
    ASSERT_TRUE(node.Start());
    RawPeer peer = RawPeer::Connect(node.Port());
    ASSERT_EQ(test::ShakeHands(peer, TipHello(RegtestParams().genesisHash, 0)),
              (std::vector<std::string>{"addr", "getaddr", "subver"}));
    ASSERT_TRUE(WaitUntil([&] { return node.Peers().size() == 1 && node.Peers()[0]->bestHeightKnown.load(); }));
    // A height above ours, as headers from the peer would have raised it.
    node.Peers()[0]->bestHeight.store(50);

    Bytes payload;
    std::vector<int64_t> polledAtMs;
    for (int poll = 0; poll < 3; ++poll) {
        ASSERT_TRUE(peer.ReadCommand("getheaders", payload, 5000));
        polledAtMs.push_back(SteadyNowMs());
        ASSERT_TRUE(peer.SendFrame("headers", HeadersPayload({})));
    }
    // An answer that brings nothing is not followed by another poll at once (the margin is for delivery).
    EXPECT_GE(polledAtMs[1] - polledAtMs[0], 500);
    EXPECT_GE(polledAtMs[2] - polledAtMs[1], 500);
    const auto peers = node.Peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_TRUE(peers[0]->bestHeightKnown.load());
    EXPECT_EQ(peers[0]->bestHeight.load(), 0u);
}

TEST(HeaderSyncTest, DeadStalledAndStuckPeersAreDroppedWithTheirReason) {
    const Hash256 genesis = RegtestParams().genesisHash;
    Hash256 elsewhere{};
    elsewhere[0] = 0x5e;
    struct Case {
        const char* name;
        P2POptions options;
        // Height of the node's own chain (fake blocks).
        uint64_t localHeight;
        HelloPayload hello;
        std::vector<std::string> lineParts;
        int64_t notBeforeMs;
        // The peer's best height after the handshake, as its headers would have raised it (0: left alone).
        uint64_t bestHeight = 0;
    };
    P2POptions dead = test::TestOptions();
    dead.deadLinkMs = 1500;
    dead.tipPollIntervalMs = 600000;
    P2POptions stall = test::TestOptions();
    stall.tipPollIntervalMs = 1500;
    P2POptions stallBehind = stall;
    stallBehind.syncRequestTimeoutMs = 4000;
    P2POptions ahead = test::TestOptions();
    ahead.peerAheadLimitMs = 1500;
    ahead.tipPollIntervalMs = 600000;
    const std::vector<Case> cases = {
        {"silent",
         dead,
         0,
         TipHello(genesis, 0),
         {": nothing received for ", " s despite tip polls; link is dead, disconnecting\n"},
         1500},
        {"headers unanswered",
         stall,
         0,
         TipHello(elsewhere, 5),
         {": sync request unanswered for ", " s; disconnecting (stalled peer)\n"},
         1000},
        // A peer behind us gets the full request time.
        {"headers unanswered by a peer behind",
         stallBehind,
         3,
         TipHello(elsewhere, 0),
         {": sync request unanswered for ", " s; disconnecting (stalled peer)\n"},
         4000},
        {"ahead while we stay",
         ahead,
         0,
         TipHello(genesis, 0),
         {": has height 50 but we stayed at 0 for ", " s; dropping it so the link is rebuilt\n"},
         1500,
         50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainState chain = test::GenesisChain();
        test::ExtendFakeChain(chain, c.localHeight);
        TestNode node(c.options, std::move(chain));
        ASSERT_TRUE(node.Start());
        RawPeer peer = RawPeer::Connect(node.Port());
        testing::internal::CaptureStdout();
        // Before the node hears from the peer, so that no timer of the node can have started earlier.
        const int64_t start = SteadyNowMs();
        ASSERT_FALSE(test::ShakeHands(peer, c.hello).empty());
        if (c.bestHeight != 0) {
            ASSERT_TRUE(WaitUntil([&] { return node.Peers().size() == 1; }));
            node.Peers()[0]->bestHeight.store(c.bestHeight);
        }
        EXPECT_TRUE(peer.ClosedWithin(static_cast<int32_t>(c.notBeforeMs) + 10000));
        EXPECT_GE(SteadyNowMs() - start, c.notBeforeMs);
        node.Server().Stop();
        const std::string out = testing::internal::GetCapturedStdout();
        const size_t at = out.find("P2P peer " + peer.Name() + c.lineParts.front());
        EXPECT_NE(at, std::string::npos) << out;
        EXPECT_NE(out.find(c.lineParts.back(), at), std::string::npos) << out;
    }
}

TEST(HeaderSyncTest, OurOwnProgressRestartsThePeerAheadTimer) {
    P2POptions options = test::TestOptions();
    options.peerAheadLimitMs = 5000;
    options.tipPollIntervalMs = 600000;
    test::StoredNode node(options);
    ChainState scratch = test::NewRegtestChain();
    const std::vector<Block> blocks = test::MineOnTip(scratch, 1);
    ASSERT_TRUE(node.Start());
    RawPeer peer = RawPeer::Connect(node.Port());
    testing::internal::CaptureStdout();
    ASSERT_FALSE(test::ShakeHands(peer, TipHello(RegtestParams().genesisHash, 0)).empty());
    const int64_t start = SteadyNowMs();
    ASSERT_TRUE(WaitUntil([&] { return P2PServerTestAccess::Peers(node.Server()).size() == 1; }));
    // A height above ours, as headers from the peer would have raised it.
    P2PServerTestAccess::Peers(node.Server())[0]->bestHeight.store(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(node.Accept(blocks[0]), AcceptBlockResult::Connected);
    // Without the restart the peer would be gone five to six seconds after the handshake; with it, not before
    // five seconds after our block.
    EXPECT_FALSE(peer.ClosedWithin(std::max<int32_t>(1, 6000 - static_cast<int32_t>(SteadyNowMs() - start))));
    EXPECT_TRUE(peer.ClosedWithin(10000));
    node.Server().Stop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(": has height 50 but we stayed at 1 for "), std::string::npos) << out;
}

// A longer chain that left ours 264 blocks below our tip, where our locator's hashes are 256 apart, is answered
// from the lower one with 128 headers we hold and "more". The node walks that gap at once instead of one batch per
// tip poll; but only from where its last batch ended, and only up to the locator hash above, so that no peer keeps
// it asking with headers we hold.
TEST(HeaderSyncTest, HeadersWeHoldAreWalkedAtOnceOnlyAcrossTheGapOfOurLocator) {
    // 520 blocks of ours, indexed without their proof of work: headers we hold are never hashed.
    ChainState chain = test::NewRegtestChain();
    std::vector<Block> ours;
    for (int i = 0; i < 520; ++i) {
        ours.push_back(test::AssembleBlock(chain, chain.TipHash()));
        test::IndexWithoutChecks(chain, ours.back().header, BlockHash(ours.back()), true);
    }
    // Heights from..to, each on the one before.
    const auto heights = [&](size_t from, size_t to) {
        return HeadersPayload(std::vector<Block>(ours.begin() + static_cast<std::ptrdiff_t>(from - 1),
                                                 ours.begin() + static_cast<std::ptrdiff_t>(to)),
                              true);
    };
    P2POptions options = test::TestOptions();
    // Far beyond the waits below: a getheaders read here came at once.
    options.tipPollIntervalMs = 120000;
    TestNode node(options, std::move(chain));
    ASSERT_TRUE(node.Start());
    RawPeer peer = RawPeer::Connect(node.Port());
    const HelloPayload ahead = TipHello(Hash256{0x77}, 600);
    const std::vector<std::string> commands = test::ShakeHands(peer, ahead);
    ASSERT_FALSE(commands.empty());
    ASSERT_EQ(commands.front(), "getheaders");
    const Hash256 height129 = BlockHash(ours[128]);
    const auto asked = [&](int32_t timeoutMs, Hash256* stop = nullptr) {
        Bytes payload;
        BlockLocator locator;
        if (!peer.ReadCommand("getheaders", payload, timeoutMs) || !ReadLocator(payload, locator)) return false;
        if (stop) *stop = locator.stopHash;
        return true;
    };

    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        // From the locator's hash at height 1 (the next is at 257): the next batch is asked for at once.
        ASSERT_TRUE(peer.SendFrame("headers", heights(2, 129)));
        Hash256 stop;
        ASSERT_TRUE(asked(30000, &stop));
        EXPECT_EQ(stop, height129);
        if (cycle == 0) {
            // The same batch again does not go on from where the last ended: nothing is asked.
            ASSERT_TRUE(peer.SendFrame("headers", heights(2, 129)));
        } else {
            // The next reaches the locator's hash at 257, which the peer's chain would not hold: nothing is asked.
            ASSERT_TRUE(peer.SendFrame("headers", heights(130, 257)));
        }
        EXPECT_FALSE(asked(2000));
        // A hello starts a new cycle.
        ASSERT_TRUE(peer.SendHello(ahead));
        ASSERT_TRUE(asked(30000, &stop));
        EXPECT_EQ(stop, Hash256{});
    }
}

}  // namespace
}  // namespace tovu
