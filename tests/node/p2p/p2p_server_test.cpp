// The peer server over loopback: start and stop, the handshake between two servers and with a hand-driven peer,
// and the frame and dispatch rules that end a connection while the server keeps serving.
#include "node/p2p/p2p_server.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "node/p2p/addr_payload.h"
#include "tests/node/p2p/fake_chain.h"
#include "tests/node/p2p/p2p_server_fixture.h"

namespace tovu {
namespace {

using test::ConnectLoopbackPair;
using test::ConnectToLoopbackPort;
using test::GenesisHello;
using test::LoopbackPair;
using test::RawPeer;
using test::ShakeHands;
using test::TestNode;
using test::WaitUntil;

// Runs real servers on loopback and judges them from both ends: by the frames a raw peer reads
// back, and by the peer tables and sync status seen through the fixture. Most tests start a
// TestNode, connect a RawPeer and shake hands before sending the frames under test. The two
// helpers after this one carry that pattern: one checks the exact handshake replies, the other
// proves that a connection survived. Server threads work in parallel with the test, so table
// checks need either a wait or an answered frame before them.
ByteSpan TextBytes(std::string_view text) {
    return ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Shakes hands at the server's own tip, which starts no header exchange.
void ShakeHandsAtOurTip(RawPeer& peer) {
    // The exact list matters: a getheaders among the replies would mean that the server took this
    // hello for a different tip.
    ASSERT_EQ(test::ShakeHands(peer), (std::vector<std::string>{"addr", "getaddr", "subver"}));
}

// The connection still answers in order: a getaddr after the handshake, a hello before it.
void ExpectStillServed(RawPeer& peer, bool handshaken) {
    // Frames sent earlier on the connection are handled before this request, so its answer shows
    // that none of them ended the connection.
    if (handshaken) {
        ASSERT_TRUE(peer.SendFrame("getaddr", {}));
        const std::vector<std::string> commands = peer.ReadCommandsUntil("addr");
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back(), "addr");
    } else {
        // Without a handshake a getaddr is no fair probe, so the hello is completed instead;
        // subver is the last of its replies.
        ASSERT_TRUE(peer.SendHello(GenesisHello()));
        const std::vector<std::string> commands = peer.ReadCommandsUntil("subver");
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back(), "subver");
    }
}

TEST(P2PServerTest, StartsOnceStopsTwiceAndReleasesItsPort) {
    TestNode node;
    // Stop on a server that never started must return and leave it able to start.
    node.Server().Stop();
    ASSERT_TRUE(node.Start());
    EXPECT_FALSE(node.Server().Start(node.Port()));

    TestNode rival;
    // A second server cannot take the port while the first listens on it; the same call succeeds
    // at the end, once Stop has released it.
    EXPECT_FALSE(rival.Server().Start(node.Port()));

    RawPeer peer = RawPeer::Connect(node.Port());
    ShakeHandsAtOurTip(peer);
    ASSERT_TRUE(WaitUntil([&] { return node.OpenPeerCount() == 1; }));

    node.Server().Stop();
    // Stop has emptied the table by the time it returns, so this needs no wait, while the remote
    // end gets up to 3 seconds to see the close.
    EXPECT_TRUE(node.Server().ConnectedPeerNames().empty());
    EXPECT_TRUE(peer.ClosedWithin(3000));
    EXPECT_EQ(P2PServerTestAccess::ListenSocket6(node.Server()), -1);
    node.Server().Stop();
    EXPECT_TRUE(rival.Server().Start(node.Port()));
}

TEST(P2PServerTest, ServesOverIpv4WhenTheIpv6ListenerCannotOpen) {
    TestNode node;
    uint16_t port = 0;
    UniqueSocket blocker;
    // A free port may be taken again before it is bound, so up to five are tried. The blocker
    // stays open for the whole test to keep the IPv6 side of that port occupied.
    for (int attempt = 0; attempt < 5 && !blocker.IsOpen(); ++attempt) {
        port = test::FreeLoopbackPort();
        blocker.Reset(OpenListenSocket(AF_INET6, port));
    }
    if (!blocker.IsOpen()) GTEST_SKIP() << "no IPv6 on this host: the plain start-up covers the IPv4-only case";
    ASSERT_TRUE(node.Server().Start(port));
    // Start still reports success with only the IPv4 listener; -1 marks the missing IPv6 one.
    EXPECT_EQ(P2PServerTestAccess::ListenSocket6(node.Server()), -1);
    RawPeer peer = RawPeer::Connect(port);
    ShakeHandsAtOurTip(peer);
    node.Server().Stop();
}

TEST(P2PServerTest, AcceptsIpv6PeersWhenTheIpv6ListenerOpens) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    // Start succeeds without IPv6 as well, so the listener itself has to be checked before
    // connecting to it.
    if (P2PServerTestAccess::ListenSocket6(node.Server()) < 0) GTEST_SKIP() << "no IPv6 on this host";
    UniqueSocket s(OpenTcpSocket(AF_INET6));
    sockaddr_in6 target{};
    target.sin6_family = AF_INET6;
    target.sin6_addr = in6addr_loopback;
    target.sin6_port = htons(node.Port());
    ASSERT_EQ(::connect(s.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof(target)), 0);
    ASSERT_TRUE(WaitUntil([&] { return node.OpenPeerCount() == 1; }));
    // rfind from position 0 is a prefix test; the port after the colon is the client's own and
    // differs from run to run.
    EXPECT_EQ(node.Server().ConnectedPeerNames()[0].rfind("[::1]:", 0), 0u);
}

TEST(P2PServerTest, StartsAndStopsWithTheProbeBackWorker) {
    // TestOptions switches the probe-back worker off, so the plain defaults are used here. Stop
    // then has one more thread to end.
    TestNode node(DefaultP2POptions(8, 8));
    ASSERT_TRUE(node.Start());
    RawPeer peer = RawPeer::Connect(node.Port());
    ShakeHandsAtOurTip(peer);
    node.Server().Stop();
    EXPECT_TRUE(peer.ClosedWithin(3000));
}

TEST(P2PServerTest, TwoServersShakeHandsAndTheDiallerLogsIt) {
    // Both at one tip, so neither starts a header exchange over the fake chain's headers.
    ChainState taller = test::GenesisChain();
    test::ExtendFakeChain(taller, 3);
    // The first node copies the chain and the second takes it by move, so this order must stay.
    TestNode a(test::TestOptions(), taller);
    TestNode b(test::TestOptions(), std::move(taller));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());

    // Capture has to begin before the dial, since the handshake line is printed from then on, and
    // it ends only after both servers have stopped.
    testing::internal::CaptureStdout();
    UniqueSocket socket = ConnectToLoopbackPort(a.Port());
    ASSERT_TRUE(socket.IsOpen());
    // Release hands the descriptor over, so the local socket no longer closes it. The false marks
    // the connection as outbound, which makes b the dialler.
    ASSERT_TRUE(b.Server().AddPeer(socket.Release(), NetworkEndpoint{"127.0.0.1", a.Port()}, false));

    // The size is checked before the first entry is touched, because the table may still be empty.
    // The sub-version is a plain string written by the peer's thread, so it is read under its
    // mutex.
    auto shaken = [](TestNode& node) {
        const auto peers = node.Peers();
        if (peers.size() != 1 || !peers[0]->handshaken.load()) return false;
        std::lock_guard<std::mutex> lock(peers[0]->subverMutex);
        return peers[0]->subver == "Tovu:1.0.5";
    };
    EXPECT_TRUE(WaitUntil([&] { return shaken(a) && shaken(b); }));
    const auto outbound = b.Peers();
    ASSERT_EQ(outbound.size(), 1u);
    EXPECT_EQ(outbound[0]->endpoint, "127.0.0.1:" + std::to_string(a.Port()));
    EXPECT_EQ(outbound[0]->helloHeight.load(), 3u);
    // Both nodes share the tip at height 3, so a's hello names a block that b holds and the height
    // counts as known, not merely announced.
    EXPECT_TRUE(outbound[0]->bestHeightKnown.load());
    EXPECT_EQ(outbound[0]->bestHeight.load(), 3u);
    EXPECT_EQ(P2PServerTestAccess::BestHelloHeight(b.Server()), 3u);
    const auto inbound = a.Peers();
    ASSERT_EQ(inbound.size(), 1u);
    EXPECT_TRUE(inbound[0]->inbound);
    EXPECT_EQ(inbound[0]->helloHeight.load(), 3u);

    // The dialled side goes away while the dialler runs: the dialler reports the lost connection.
    a.Server().Stop();
    // b has to notice the loss by itself before it is stopped, or the lost connection would not be
    // reported.
    EXPECT_TRUE(WaitUntil([&] { return b.OpenPeerCount() == 0; }));
    b.Server().Stop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("connected to 127.0.0.1:" + std::to_string(a.Port()) + " (handshake done, peer height 3)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("P2P peer 127.0.0.1:" + std::to_string(a.Port()) + ": connection lost; it will be re-dialled\n"),
              std::string::npos)
        << out;
    // The accepting side logs neither.
    EXPECT_EQ(out.find("connected to 127.0.0.1:" + std::to_string(b.Port())), std::string::npos) << out;
    // The second search starts one past the first match, so it fails if the message was printed
    // twice, for example once by each side.
    EXPECT_EQ(out.find("connection lost", out.find("connection lost") + 1), std::string::npos) << out;
}

TEST(P2PServerTest, HandshakeWithAHandDrivenPeer) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    RawPeer peer = RawPeer::Connect(node.Port());

    FrameHeader header;
    Bytes payload;
    // The server speaks first: its hello arrives before the peer has sent anything.
    ASSERT_TRUE(peer.ReadFrame(header, payload));
    ASSERT_EQ(header.command, "hello");
    HelloPayload theirs;
    ASSERT_TRUE(ReadHelloPayload(payload, theirs));
    EXPECT_EQ(theirs, GenesisHello());

    ASSERT_TRUE(peer.SendHello(GenesisHello()));
    ASSERT_TRUE(peer.ReadFrame(header, payload));
    EXPECT_EQ(header.command, "addr");
    // Four zero bytes are an entry count of 0, because the address book of a new node has nothing
    // to pass on.
    EXPECT_EQ(payload, (Bytes{0, 0, 0, 0}));
    ASSERT_TRUE(peer.ReadFrame(header, payload));
    EXPECT_EQ(header.command, "getaddr");
    EXPECT_TRUE(payload.empty());
    ASSERT_TRUE(peer.ReadFrame(header, payload));
    EXPECT_EQ(header.command, "subver");
    EXPECT_EQ(std::string(payload.begin(), payload.end()), "Tovu:1.0.5");

    // A bad, then a good, then a second good sub-version: only the first good one is kept.
    ASSERT_TRUE(peer.SendFrame("subver", TextBytes(std::string(65, 'x'))));
    ASSERT_TRUE(peer.SendFrame("subver", TextBytes("bad\x7f")));
    ASSERT_TRUE(peer.SendFrame("subver", TextBytes("Other:2.0")));
    ASSERT_TRUE(peer.SendFrame("subver", TextBytes("Other:3.0")));

    // A second hello updates the announced height; its other tip starts a header exchange, and it is answered
    // with addresses but neither getaddr nor subver.
    HelloPayload second = GenesisHello();
    second.tipHeight = 7;
    // Flipping one bit gives a hash that the server does not hold, so the announced height of 7
    // cannot be checked against its own chain.
    second.tipHash[0] ^= 1;
    ASSERT_TRUE(peer.SendHello(second));
    ASSERT_TRUE(peer.ReadFrame(header, payload));
    EXPECT_EQ(header.command, "getheaders");
    ASSERT_TRUE(peer.ReadFrame(header, payload));
    EXPECT_EQ(header.command, "addr");
    // This answer doubles as a barrier: once it arrives, all earlier frames have been handled and
    // the peer's fields can be read without waiting.
    ASSERT_TRUE(peer.SendFrame("getaddr", {}));
    ASSERT_TRUE(peer.ReadFrame(header, payload));
    EXPECT_EQ(header.command, "addr");

    const auto peers = node.Peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0]->endpoint, peer.Name());
    EXPECT_EQ(peers[0]->helloHeight.load(), 7u);
    EXPECT_EQ(P2PServerTestAccess::BestHelloHeight(node.Server()), 7u);
    // Our first hello carried our own tip: that peer's best height is known to be ours.
    EXPECT_TRUE(peers[0]->bestHeightKnown.load());
    // The announced height rose to 7 but this one stays at 0, since a bare announcement does not
    // prove that the peer has such a chain.
    EXPECT_EQ(peers[0]->bestHeight.load(), 0u);
    std::lock_guard<std::mutex> lock(peers[0]->subverMutex);
    EXPECT_EQ(peers[0]->subver, "Other:2.0");
}

TEST(P2PServerTest, AHelloAtOurTipCannotClaimAGreaterHeight) {
    // Our tip hash with a far greater height: the height is a lie, and taking it would report us behind, close
    // the mining gate while the peer stays, later drop it as a peer that stays ahead, and keep us from ever
    // being near the network's tip.
    TestNode node;
    ASSERT_TRUE(node.Start());
    // With this on, the gate depends on peers, so the false height would have a way to close it.
    node.Server().SetMiningGateNeedsPeers(true);
    RawPeer peer = RawPeer::Connect(node.Port());
    HelloPayload lie = GenesisHello();
    lie.tipHeight = 1000000;
    ASSERT_EQ(test::ShakeHands(peer, lie), (std::vector<std::string>{"addr", "getaddr", "subver"}));

    const auto peers = node.Peers();
    ASSERT_EQ(peers.size(), 1u);
    // The hash names our own genesis block, whose height is 0, so that replaces the claimed
    // 1000000. The peer is corrected, not dropped.
    EXPECT_EQ(peers[0]->helloHeight.load(), 0u);
    EXPECT_EQ(P2PServerTestAccess::BestHelloHeight(node.Server()), 0u);
    EXPECT_TRUE(node.Server().IsNearTip(0));
    EXPECT_TRUE(peers[0]->bestHeightKnown.load());
    EXPECT_EQ(peers[0]->bestHeight.load(), 0u);
    const SyncStatus status = node.Server().GetSyncStatus();
    EXPECT_EQ(status.blocksBehind, 0u);
    EXPECT_TRUE(status.miningReady) << status.statusText;
}

TEST(P2PServerTest, AnswersGetaddrWithFourShuffledTriedAddresses) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    std::vector<NetworkEndpoint> tried;
    for (int i = 1; i <= 10; ++i) tried.push_back(NetworkEndpoint{"8.8.8." + std::to_string(i), 51212});
    // Not publicly routable, and only relayed to us: neither is passed on.
    tried.push_back(NetworkEndpoint{"10.0.0.5", 51212});
    P2PServerTestAccess::AddAddresses(node.Server(), tried, {NetworkEndpoint{"9.9.9.9", 51212}});
    std::set<std::string> triedTexts;
    for (size_t i = 0; i + 1 < tried.size(); ++i) triedTexts.insert(tried[i].ToString());

    RawPeer peer = RawPeer::Connect(node.Port());
    ShakeHandsAtOurTip(peer);
    std::set<std::vector<std::string>> answers;
    // Answers are kept as ordered lists. Four out of ten addresses can be arranged in 5040 ways,
    // so twenty equal answers from a working shuffle are practically impossible.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(peer.SendFrame("getaddr", {}));
        FrameHeader header;
        Bytes payload;
        ASSERT_TRUE(peer.ReadFrame(header, payload));
        ASSERT_EQ(header.command, "addr");
        std::vector<NetworkEndpoint> sent;
        ASSERT_TRUE(ReadAddrPayload(payload, sent));
        ASSERT_EQ(sent.size(), 4u);
        std::vector<std::string> texts;
        for (const NetworkEndpoint& e : sent) texts.push_back(e.ToString());
        for (const std::string& t : texts) EXPECT_TRUE(triedTexts.count(t)) << t;
        // A set drops duplicates, so a size of 4 proves that no address was sent twice in one
        // answer.
        EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), 4u);
        answers.insert(texts);
    }
    EXPECT_GT(answers.size(), 1u);
}

TEST(P2PServerTest, DropsPeersThatBreakTheFrameOrDispatchRulesAndKeepsServing) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    const ChainParams& params = RegtestParams();
    // Starts from a valid hello and changes one field, so a drop can be put down to that field
    // alone.
    auto hello = [](auto change) {
        HelloPayload h = GenesisHello();
        change(h);
        return h;
    };
    Bytes tooManyAddrs;
    // Only the count is written, one above the accepted 32, with no entries behind it.
    WriteU32(tooManyAddrs, 33);
    Bytes zeroPort = {1, 0, 0, 0, 7, '1', '.', '2', '.', '3', '.', '4', 0, 0};

    struct Case {
        const char* name;
        bool handshakeFirst;
        std::function<void(RawPeer&)> send;
        bool dropped;
    };
    // A number after the payload is the length the header announces. The two oversized cases send
    // no payload at all, so the server has to drop them on the header alone.
    const std::vector<Case> cases = {
        {"wrong magic", false, [&](RawPeer& p) { p.SendFrame("hello", {}, {}, params.wireMagic ^ 1); }, true},
        {"garbage", false, [](RawPeer& p) { p.SendBytes(Bytes(40, 0xab)); }, true},
        {"tx above its limit", false, [](RawPeer& p) { p.SendFrame("tx", {}, 0x40001); }, true},
        {"frame above the general limit", false, [](RawPeer& p) { p.SendFrame("whatever", {}, 0x200009); }, true},
        {"getheaders before the handshake", false, [](RawPeer& p) { p.SendFrame("getheaders", {}); }, true},
        {"hello of version 2", false, [&](RawPeer& p) { p.SendHello(hello([](HelloPayload& h) { h.version = 2; })); },
         true},
        {"hello of another network", false,
         [&](RawPeer& p) { p.SendHello(hello([](HelloPayload& h) { h.networkId ^= 1; })); }, true},
        {"hello of another genesis", false,
         [&](RawPeer& p) { p.SendHello(hello([](HelloPayload& h) { h.genesisHash[5] ^= 1; })); }, true},
        {"short hello", false, [](RawPeer& p) { p.SendFrame("hello", Bytes(79, 0)); }, true},
        {"subver before the handshake", false, [](RawPeer& p) { p.SendFrame("subver", TextBytes("x")); }, false},
        {"unknown command before the handshake", false,
         [](RawPeer& p) {
             // Unknown commands are skipped, not punished, and their payload must be consumed so
             // that the next frame is read from the right place.
             p.SendFrame("whatever", Bytes{1, 2});
         },
         false},
        {"headers nobody asked for", true, [](RawPeer& p) { p.SendFrame("headers", Bytes(5, 0)); }, true},
        {"inv nobody asked for", true, [](RawPeer& p) { p.SendFrame("inv", Bytes(37, 0)); }, true},
        {"blocks nobody asked for", true, [](RawPeer& p) { p.SendFrame("blocks", Bytes(4, 0)); }, true},
        {"addr of 33 entries", true, [&](RawPeer& p) { p.SendFrame("addr", tooManyAddrs); }, true},
        {"addr with port 0", true, [&](RawPeer& p) { p.SendFrame("addr", zeroPort); }, true},
        {"addr with trailing bytes", true,
         [](RawPeer& p) {
             // A count of 0 is complete after four bytes, so the fifth is left over; the next case
             // sends the same four bytes alone and is accepted.
             p.SendFrame("addr", Bytes{0, 0, 0, 0, 9});
         },
         true},
        {"empty addr", true,
         [](RawPeer& p) {
             p.SendFrame("addr", Bytes{0, 0, 0, 0});
         },
         false},
        {"unknown command after the handshake", true, [](RawPeer& p) { p.SendFrame("whatever", Bytes{1}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own connection, so a drop in one cannot affect the next, while the
        // server stays the same throughout.
        RawPeer peer = RawPeer::Connect(node.Port());
        if (c.handshakeFirst) {
            ShakeHandsAtOurTip(peer);
        } else {
            FrameHeader header;
            Bytes payload;
            // Takes the server's opening hello off the stream, so that the case starts with the
            // handshake still open on the peer's side.
            ASSERT_TRUE(peer.ReadFrame(header, payload));
        }
        c.send(peer);
        if (c.dropped) {
            EXPECT_TRUE(peer.ClosedWithin(5000));
        } else {
            ExpectStillServed(peer, c.handshakeFirst);
        }
    }
    // A fresh peer is served after all the drops, which shows that the bad connections did not
    // harm the listener.
    RawPeer last = RawPeer::Connect(node.Port());
    ShakeHandsAtOurTip(last);
    ExpectStillServed(last, true);
}

TEST(P2PServerTest, APeerSilentBeforeTheHandshakeIsDroppedAtTheFrameDeadline) {
    constexpr int32_t kWindowMs = 1000;
    P2POptions options = test::TestOptions();
    options.frameHeaderTimeoutMs = kWindowMs;
    TestNode node(options);
    ASSERT_TRUE(node.Start());

    const int64_t start = SteadyNowMs();
    RawPeer silent = RawPeer::Connect(node.Port());
    RawPeer inHeader = RawPeer::Connect(node.Port());
    RawPeer inPayload = RawPeer::Connect(node.Port());
    RawPeer patient = RawPeer::Connect(node.Port());
    // The three doomed peers stop at different points: one sends nothing, this one stops inside
    // the header, and the next announces 80 payload bytes but sends 10.
    ASSERT_TRUE(inHeader.SendBytes(Bytes{0x01, 0x02, 0x03}));
    ASSERT_TRUE(inPayload.SendFrame("hello", Bytes(10, 0), 80));
    // Ignored frames each open a new window: two of them span more than one window.
    for (int i = 0; i < 2; ++i) {
        // Frames go out at about 600 and 1200 ms. The gaps stay below the 1000 ms window while the
        // total exceeds it, so the peer survives only if each frame restarts the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs * 6 / 10));
        ASSERT_TRUE(patient.SendFrame("subver", TextBytes("x")));
    }
    for (RawPeer* peer : {&silent, &inHeader, &inPayload}) EXPECT_TRUE(peer->ClosedWithin(5000));
    // Guards against a drop that comes too early; the 50 ms are slack for timer rounding.
    EXPECT_GE(SteadyNowMs() - start, kWindowMs - 50);
    FrameHeader header;
    Bytes payload;
    // The server's hello has been waiting since the connection opened and is read first, before
    // the late handshake.
    ASSERT_TRUE(patient.ReadFrame(header, payload));
    ExpectStillServed(patient, false);
}

TEST(P2PServerTest, SendMessageRefusesLongCommandsAndOversizedPayloads) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    LoopbackPair pair = ConnectLoopbackPair();
    auto peer = std::make_shared<P2PServer::Peer>();
    // The peer is built by hand and only borrows this descriptor, which the pair still owns.
    peer->socket.store(pair.server.Get());

    // Thirteen characters, one more than the command field holds; the twelve-character name below
    // fits exactly.
    EXPECT_FALSE(node.Server().SendMessage(peer, "abcdefghijklm", {}, false));
    // 0x40001 is 262145 bytes, one above the limit for tx, so the sender obeys the same bound that
    // it enforces on arriving frames.
    EXPECT_FALSE(node.Server().SendMessage(peer, "tx", Bytes(0x40001, 0), true));
    EXPECT_FALSE(node.Server().SendMessage(nullptr, "getaddr", {}, false));
    ASSERT_TRUE(node.Server().SendMessage(peer, "abcdefghijkl", Bytes{9}, true));
    // 20 header bytes plus 1 payload byte. These are the first bytes on the stream, so reading a
    // valid frame here also shows that the refused calls sent nothing.
    Bytes frame(21);
    ASSERT_TRUE(ReceiveExact(pair.client.Get(), frame, 2000, 2000));
    FrameHeader header;
    ASSERT_TRUE(ReadFrameHeader(ByteSpan(frame).first(20), RegtestParams().wireMagic, header));
    EXPECT_EQ(header.command, "abcdefghijkl");
    EXPECT_EQ(header.payloadLength, 1u);
    EXPECT_EQ(frame[20], 9);
    // Clears the borrowed descriptor before the pair closes it, so the peer is not left with a
    // stale number.
    peer->socket.store(-1);
}

}  // namespace
}  // namespace tovu
