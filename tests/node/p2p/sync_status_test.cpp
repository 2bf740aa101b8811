// Sync status over loopback with hand-driven peers whose synchronisation fields are set directly: the mining gate
// and its lines, the per-peer list, the progress summary and the "sync:" lines. The server's clock is frozen so
// that the confirmation window, the graces and the ten-second line spacing are stepped through exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "node/p2p/p2p_server.h"
#include "tests/node/p2p/fake_chain.h"
#include "tests/node/p2p/p2p_server_fixture.h"

namespace tovu {
namespace {

using test::RawPeer;
using test::TestNode;
using test::WaitUntil;
using Access = P2PServerTestAccess;

constexpr int64_t kMsNs = 1000000;
constexpr int64_t kSecondNs = 1000 * kMsNs;

// Returns the matching lines in the order of printing, without their line ends; a last line with
// no line end counts too. The match is anchored at position 0, so a prefix in the middle of a line
// does not count.
std::vector<std::string> LinesStartingWith(const std::string& out, const std::string& prefix) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string ClosedLine(const std::string& text) {
    return "mining gate: CLOSED, " + text + "; getblocktemplate refuses until caught up";
}

std::string OpenLine(uint64_t height, uint64_t peers) {
    return "mining gate: OPEN, node synced at height " + std::to_string(height) + " with " + std::to_string(peers) +
           " peer(s); mining may resume";
}

// A node with one handshaken inbound peer and a frozen clock.
struct NodeWithPeer {
    // The clock is frozen before the peer connects, and the handshake is read first so that the
    // peer's record exists when it is fetched. EXPECT is used because a fatal ASSERT returns from
    // its function, which does not compile in a constructor; with no peer, `record` stays null.
    explicit NodeWithPeer(P2POptions options = test::TestOptions()) : node(options) {
        EXPECT_TRUE(node.Start());
        Access::SetNowNs(node.Server(), nowNs);
        peer = RawPeer::Connect(node.Port());
        EXPECT_EQ(test::ShakeHands(peer), (std::vector<std::string>{"addr", "getaddr", "subver"}));
        const auto peers = node.Peers();
        EXPECT_EQ(peers.size(), 1u);
        if (!peers.empty()) record = peers[0];
    }
    P2PServer& Server() { return node.Server(); }
    // Counts from the frozen start and not from the previous call: At(16 s) after At(15 s) moves
    // the clock on by one second.
    void At(int64_t offsetNs) { Access::SetNowNs(node.Server(), nowNs + offsetNs); }
    // The peer's best height, and when it last confirmed our tip: `confirmedAgoMs` before the frozen time, or
    // never when negative.
    void PeerKnows(bool known, uint64_t height, int64_t confirmedAgoMs) {
        record->bestHeightKnown.store(known);
        record->bestHeight.store(height);
        // Zero stands for never. The age is taken from the frozen start even after At() has moved
        // the clock: PeerKnows(true, 0, 0) followed by At(16 s) describes a confirmation 16 s old.
        record->bestHeightMs.store(confirmedAgoMs < 0 ? 0 : nowNs / kMsNs - confirmedAgoMs);
    }

    TestNode node;
    const int64_t nowNs = SteadyNowNs();
    RawPeer peer;
    P2PServer::PeerPtr record;
};

TEST(SyncStatusTest, WithoutPeersTheGateIsOpenUnlessPeersAreNeeded) {
    TestNode relaxed;
    testing::internal::CaptureStdout();
    const SyncStatus open = relaxed.Server().GetSyncStatus();
    EXPECT_EQ(open.peers, 0u);
    EXPECT_FALSE(open.synced);
    EXPECT_TRUE(open.miningReady);
    EXPECT_EQ(open.statusText, "no peers connected");

    TestNode strict;
    strict.Server().SetMiningGateNeedsPeers(true);
    // The second call finds the same reason, and the single line expected below shows that an
    // unchanged gate is not reported again.
    for (int i = 0; i < 2; ++i) {
        const SyncStatus closed = strict.Server().GetSyncStatus();
        EXPECT_FALSE(closed.miningReady);
        EXPECT_EQ(closed.statusText, "waiting for a first peer connection");
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(LinesStartingWith(out, "mining gate:"),
              std::vector<std::string>{ClosedLine("waiting for a first peer connection")});
}

TEST(SyncStatusTest, WithPeersTheGateFollowsTheirHeightsAndConfirmations) {
    // `synced` and `gate` are separate results: being synced takes a fresh confirmation, while the
    // gate also stays open for a peer that never confirmed, for one missing block, and for a stale
    // confirmation when peers are not needed.
    struct Case {
        const char* name;
        bool needsPeers;
        bool known;
        uint64_t peerHeight;
        // -1: the peer never confirmed our tip.
        int64_t confirmedAgoMs;
        bool synced;
        bool gate;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"confirmed 30 s ago", true, true, 0, 30000, true, true, ""},
        {"confirmed 40 s ago", true, true, 0, 40000, true, true, ""},
        {"confirmed 50 s ago", true, true, 0, 50000, false, false, "no peer has confirmed our tip for 50 s"},
        {"confirmed 50 s ago, peers not needed", false, true, 0, 50000, false, true, "confirming tip with peers"},
        {"never confirmed", true, true, 0, -1, false, true, "confirming tip with peers"},
        {"best height unknown", true, false, 0, -1, false, false, "checking peers for a newer tip"},
        {"one block behind", true, true, 1, 1000, false, true, "downloading 1 block(s)"},
        {"two blocks behind", true, true, 2, 1000, false, false,
         "node is 2 block(s) behind the network (local 0, best peer 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new node for each case, because the server remembers the gate's last state and since
        // when it has been behind.
        NodeWithPeer n;
        n.Server().SetMiningGateNeedsPeers(c.needsPeers);
        n.PeerKnows(c.known, c.peerHeight, c.confirmedAgoMs);
        testing::internal::CaptureStdout();
        const SyncStatus status = n.Server().GetSyncStatus();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status.peers, 1u);
        EXPECT_EQ(status.localHeight, 0u);
        EXPECT_EQ(status.bestPeerHeightKnown, c.known);
        EXPECT_EQ(status.blocksBehind, c.peerHeight);
        EXPECT_EQ(status.synced, c.synced);
        EXPECT_EQ(status.miningReady, c.gate);
        EXPECT_EQ(status.statusText, c.text);
        // Only a closing gate is reported at the first call.
        EXPECT_EQ(LinesStartingWith(out, "mining gate:"),
                  c.gate ? std::vector<std::string>{} : std::vector<std::string>{ClosedLine(c.text)});
    }
}

TEST(SyncStatusTest, OneBlockBehindClosesTheGateAfterTheGraceAndCatchingUpOpensIt) {
    NodeWithPeer n;
    n.PeerKnows(true, 1, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(n.Server().GetSyncStatus().statusText, "downloading 1 block(s)");
    n.At(15 * kSecondNs);
    EXPECT_TRUE(n.Server().GetSyncStatus().miningReady);
    // The limit itself still belongs to the grace, which began at offset 0: 15000 ms keeps the
    // gate open and 15001 ms closes it.
    n.At(15 * kSecondNs + kMsNs);
    const SyncStatus behind = n.Server().GetSyncStatus();
    EXPECT_FALSE(behind.miningReady);
    EXPECT_EQ(behind.statusText, "node is 1 block(s) behind the network (local 0, best peer 1)");

    // A peer height equal to the local 0 counts as caught up, which opens the gate at once and
    // ends the lag.
    n.PeerKnows(true, 0, 0);
    n.At(16 * kSecondNs);
    EXPECT_TRUE(n.Server().GetSyncStatus().synced);
    // Behind again: the grace starts anew.
    n.PeerKnows(true, 1, 0);
    // Counted from the first lag this would be 17 s, beyond the grace, so an open gate shows that
    // a new one began.
    n.At(17 * kSecondNs);
    EXPECT_TRUE(n.Server().GetSyncStatus().miningReady);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(LinesStartingWith(out, "mining gate:"),
              (std::vector<std::string>{ClosedLine("node is 1 block(s) behind the network (local 0, best peer 1)"),
                                        OpenLine(0, 1)}));
}

TEST(SyncStatusTest, AfterThePeersAreGoneTheGateStaysOpenOnlyWhileTheLastConfirmationIsFresh) {
    struct Case {
        const char* name;
        // With 30000 ms the confirmation expires after 40 s. With 200000 ms it would last longer,
        // and the limit of 60 s without peers closes the gate first.
        int32_t tipPollIntervalMs;
        bool confirmed;
        // The last second at which the gate is still open, and the text once it closed a second later.
        int64_t openUntilSeconds;
        std::string closedText;
    };
    const std::vector<Case> cases = {
        {"confirmation window of 40 s", 30000, true, 40, "no peers connected (last tip confirmation 41 s ago)"},
        {"peers gone for 60 s", 200000, true, 60, "no peers connected (last tip confirmation 61 s ago)"},
        {"never confirmed", 30000, false, -1, "no peers connected (last tip confirmation never)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P2POptions options = test::TestOptions();
        options.tipPollIntervalMs = c.tipPollIntervalMs;
        NodeWithPeer n(options);
        n.Server().SetMiningGateNeedsPeers(true);
        n.PeerKnows(true, 0, c.confirmed ? 0 : -1);
        // Holds for the unconfirmed case too: while the peer is connected a missing confirmation
        // does not close the gate, but once the peer has gone nothing keeps it open.
        EXPECT_TRUE(n.Server().GetSyncStatus().miningReady);
        // Replacing the peer closes its connection, which the server notices in its own time. The
        // frozen clock stands still during the wait, so the ages checked below stay exact.
        n.peer = RawPeer();
        ASSERT_TRUE(WaitUntil([&] { return n.node.OpenPeerCount() == 0; }));
        // -1 means that there is no open phase: the closing check below then runs at offset (-1 +
        // 1) s = 0.
        if (c.openUntilSeconds >= 0) {
            n.At(c.openUntilSeconds * kSecondNs);
            const SyncStatus open = n.Server().GetSyncStatus();
            EXPECT_TRUE(open.miningReady);
            EXPECT_EQ(open.statusText, "no peers connected");
        }
        n.At((c.openUntilSeconds + 1) * kSecondNs);
        const SyncStatus closed = n.Server().GetSyncStatus();
        EXPECT_FALSE(closed.miningReady);
        EXPECT_FALSE(closed.synced);
        EXPECT_EQ(closed.statusText, c.closedText);
    }
}

TEST(SyncStatusTest, PeerSyncInfoDescribesEachOpenConnection) {
    NodeWithPeer n;
    ASSERT_TRUE(n.peer.SendFrame("subver", Bytes{'O', 't', 'h', 'e', 'r', ':', '2'}));
    // The frame is handled on another thread, so its effect is awaited, and the string is read
    // under the mutex that guards it.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(n.record->subverMutex);
        return !n.record->subver.empty();
    }));
    n.record->helloHeight.store(12);
    // Whole seconds are reported and the rest is cut off: 2999 ms must come out as 2.
    n.record->lastReceiveMs.store(n.nowNs / kMsNs - 2999);
    n.record->newestHeaderHeight.store(9);
    // The system completes the connection from the listener's queue, but nobody accepts it or
    // answers, so this outbound peer stays without a handshake and without a subver.
    auto listener = test::ListenOnLoopback();
    ASSERT_TRUE(n.Server().Connect(NetworkEndpoint{"127.0.0.1", listener.port}));

    struct Stage {
        bool headerSync;
        bool downloading;
        std::string stage;
    };
    // Both flags can be set together, and then downloading blocks takes precedence over the
    // headers stage. The outbound peer's flags are left alone, so it stays idle throughout.
    for (const Stage& s :
         std::vector<Stage>{{false, false, "idle"}, {true, false, "headers"}, {true, true, "blocks"}}) {
        n.record->headerSyncActive.store(s.headerSync);
        n.record->downloading.store(s.downloading);
        const std::vector<PeerSyncInfo> list = n.Server().GetPeerSyncInfo();
        ASSERT_EQ(list.size(), 2u);
        const PeerSyncInfo& in = list[0];
        EXPECT_EQ(in.addr, n.peer.Name());
        EXPECT_TRUE(in.inbound);
        EXPECT_TRUE(in.handshaken);
        EXPECT_EQ(in.startHeight, 12u);
        EXPECT_EQ(in.height, 0u);
        EXPECT_EQ(in.lastRecvSeconds, 2);
        EXPECT_EQ(in.syncStage, s.stage);
        EXPECT_EQ(in.headersHeight, 9u);
        EXPECT_EQ(in.subver, "Other:2");
        const PeerSyncInfo& out = list[1];
        EXPECT_EQ(out.addr, "127.0.0.1:" + std::to_string(listener.port));
        EXPECT_FALSE(out.inbound);
        EXPECT_FALSE(out.handshaken);
        EXPECT_EQ(out.syncStage, "idle");
        EXPECT_EQ(out.subver, "");
    }
    n.record->bestHeight.store(30);
    EXPECT_EQ(n.Server().GetPeerSyncInfo()[0].height, 30u);
    n.record->bestHeightKnown.store(false);
    EXPECT_EQ(n.Server().GetPeerSyncInfo()[0].height, 0u);
    EXPECT_EQ(n.Server().OutboundPeerCount(), 1u);
}

TEST(SyncStatusTest, ProgressStageFollowsTheStatusAndTheHeaderCycle) {
    NodeWithPeer n;
    n.PeerKnows(true, 0, 0);
    SyncProgress p = n.Server().GetSyncProgress();
    EXPECT_EQ(p.stage, "synced");
    EXPECT_EQ(p.powChecks, 0u);

    // Five blocks are missing and no header cycle runs, so the stage is blocks even though just 3
    // of 5 headers are verified.
    n.PeerKnows(true, 5, 0);
    Access::SetBestHeaderHeight(n.Server(), 3);
    p = n.Server().GetSyncProgress();
    EXPECT_EQ(p.stage, "blocks");
    EXPECT_EQ(p.localHeight, 0u);
    EXPECT_EQ(p.headersVerified, 3u);
    EXPECT_EQ(p.headersTotal, 5u);
    EXPECT_FALSE(p.estimated);
    EXPECT_EQ(p.targetHeight, 5u);

    // A running header cycle takes precedence: the heights are the same as before and the stage
    // still changes to headers.
    Access::StartSyncCycle(n.Server(), 0);
    EXPECT_EQ(n.Server().GetSyncProgress().stage, "headers");
    // A hello height above every peer's best height sets the target.
    n.record->helloHeight.store(8);
    p = n.Server().GetSyncProgress();
    EXPECT_EQ(p.headersTotal, 8u);
    EXPECT_EQ(p.targetHeight, 8u);

    TestNode lonely;
    p = lonely.Server().GetSyncProgress();
    EXPECT_EQ(p.stage, "idle");
    EXPECT_EQ(p.headersVerified, 0u);
    EXPECT_EQ(p.headersTotal, 0u);
    EXPECT_EQ(p.targetHeight, 0u);
}

TEST(SyncStatusTest, BelowTheLastCheckpointTheTotalIsEstimatedFromItsTime) {
    const uint64_t spacing = RegtestParams().targetSpacing;
    const uint64_t nowSeconds = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // Half a spacing of margin keeps the estimate at 100 blocks past the checkpoint while the test runs.
    const Checkpoint checkpoint{1000, test::FakeBlockHash(1000, 9), nowSeconds - 100 * spacing - spacing / 2};
    TestNode node(test::TestOptions(), test::NewRegtestChain({checkpoint}));
    testing::internal::CaptureStdout();
    // 100.5 spacings have passed since the checkpoint at height 1000, of which 100 are whole, so
    // the estimate is 1000 + 100 = 1100. No peer is connected; the estimated target alone makes
    // the stage blocks instead of idle.
    const SyncProgress p = node.Server().GetSyncProgress();
    EXPECT_TRUE(p.estimated);
    EXPECT_EQ(p.headersTotal, 1100u);
    EXPECT_EQ(p.targetHeight, 1100u);
    EXPECT_EQ(p.stage, "blocks");
    Access::NoteHeaderProgress(node.Server(), 40);
    Access::NoteBlockProgress(node.Server(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(LinesStartingWith(out, "sync:"),
              (std::vector<std::string>{"sync: headers 40 verified of 1100 (estimated)",
                                        "sync: blocks 0 of 1100 (0%) (estimated)"}));

    // A checkpoint we are past, or one without a time, estimates nothing.
    for (const Checkpoint& c :
         {Checkpoint{0, RegtestParams().genesisHash, checkpoint.time}, Checkpoint{1000, checkpoint.hash, 0}}) {
        // At height 0 the checkpoint is already reached by the genesis block, and a time of 0
        // gives no start to count from.
        TestNode other(test::TestOptions(), test::NewRegtestChain({c}));
        EXPECT_FALSE(other.Server().GetSyncProgress().estimated);
    }
}

TEST(SyncStatusTest, ProgressLinesComeAtMostOncePerTenSecondsAndOnlyWhileBehind) {
    ChainState chain = test::GenesisChain();
    test::ExtendFakeChain(chain, 20);
    TestNode node(test::TestOptions(), std::move(chain));
    P2PServer& server = node.Server();
    Access::SetBestHelloHeight(server, 100);
    const int64_t start = SteadyNowNs();
    auto at = [&](int64_t ms) { Access::SetNowNs(server, start + ms * kMsNs); };

    testing::internal::CaptureStdout();
    at(0);
    // Headers and blocks are spaced separately, so both print at 0 ms. Both calls at 5000 ms fall
    // inside the ten seconds and print nothing.
    Access::NoteHeaderProgress(server, 50);
    Access::NoteBlockProgress(server, 20);
    at(5000);
    Access::NoteHeaderProgress(server, 60);
    Access::NoteBlockProgress(server, 30);
    // Ten seconds on, a height that is no higher prints nothing; a higher one does.
    at(10000);
    // The 60 noted at 5000 ms was not printed but still counts as seen, so repeating it is no
    // progress although the last printed height was 50.
    Access::NoteHeaderProgress(server, 60);
    Access::NoteHeaderProgress(server, 70);
    at(12000);
    // The rate runs from the last printed line, 20 at 0 ms: (44 - 20) / 12 s = 2.0. The unprinted
    // 30 does not enter into it.
    Access::NoteBlockProgress(server, 44);
    // Within ten blocks of the target nothing is printed, and the next line still counts from the last one.
    at(30000);
    Access::NoteBlockProgress(server, 90);
    at(45000);
    // 89 is 11 short of the target and is printed, although it is below the unprinted 90. Its rate
    // is (89 - 44) / (45 - 12) s = 45 / 33, shown as 1.4.
    Access::NoteBlockProgress(server, 89);
    // The end of a header cycle reports the final count once, and only after progress lines.
    Access::NoteHeaderSyncComplete(server);
    // The first call has already concluded the progress lines, so this one prints nothing.
    Access::NoteHeaderSyncComplete(server);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(LinesStartingWith(out, "sync:"),
              (std::vector<std::string>{"sync: headers 50 verified of 100", "sync: blocks 20 of 100 (20%)",
                                        "sync: headers 70 verified of 100", "sync: blocks 44 of 100 (44%), 2.0 blk/s",
                                        "sync: blocks 89 of 100 (89%), 1.4 blk/s",
                                        "sync: headers 70 verified, header sync complete"}));
}

TEST(SyncStatusTest, NearTipMeansWithinTenBlocksOfTheBestAnnouncedHeight) {
    struct Case {
        uint64_t height, bestHello, bestHeader;
        bool near;
    };
    // The higher of the two announced heights decides, and a distance of exactly ten still counts:
    // 110 - 100 = 10 is near, 111 - 100 = 11 is not. In the fifth case both lie below the given
    // height, where an unsigned 0 - 100 would wrap to a huge value, and the result must still be
    // near.
    for (const Case& c : std::vector<Case>{{100, 110, 105, true},
                                           {100, 111, 105, false},
                                           {100, 0, 111, false},
                                           {100, 0, 110, true},
                                           {100, 0, 0, true},
                                           {0, 10, 0, true}}) {
        TestNode node;
        Access::SetBestHelloHeight(node.Server(), c.bestHello);
        Access::SetBestHeaderHeight(node.Server(), c.bestHeader);
        EXPECT_EQ(node.Server().IsNearTip(c.height), c.near) << c.height << " " << c.bestHello << " " << c.bestHeader;
    }
}

}  // namespace
}  // namespace tovu
