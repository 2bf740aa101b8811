// Probe-back over loopback, with private addresses allowed and the probe port pointed at a second node or a
// scripted remote: which inbound hosts are queued, what answer counts as our chain, and the worker's pace.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "node/p2p/handshake_payloads.h"
#include "node/p2p/p2p_server.h"
#include "tests/node/p2p/p2p_server_fixture.h"

namespace tovu {
namespace {

using test::GenesisHello;
using test::RawPeer;
using test::ScriptedRemote;
using test::TestNode;
using test::WaitUntil;
using Access = P2PServerTestAccess;

// A probe starts with an inbound host being queued; a worker then dials that host at the probe
// port, exchanges hellos and, if the answer is on our chain, moves the address to the tried ones.
// One test runs this whole path, and the others take its stages apart through Access: the judging
// of an answer, the choice of hosts to queue and the spacing of probes. The judging and choosing
// tests use nodes that are not started, so ProbeBack runs on the test's own thread and the queue
// stays as the test left it.
P2POptions ProbeOptions(uint16_t probePort) {
    P2POptions options = DefaultP2POptions(8, 8);
    // The probed hosts are loopback addresses, which are not queued unless private addresses are
    // allowed.
    options.allowPrivateAddresses = true;
    options.probePort = probePort;
    return options;
}

// Starts from a hello that would be accepted and alters it, so a refusal can only come from the
// field the case changed.
HelloPayload Changed(const std::function<void(HelloPayload&)>& change) {
    HelloPayload hello = GenesisHello();
    change(hello);
    return hello;
}

TEST(ProbeBackTest, AnInboundPeerThatAnswersOnOurChainBecomesTriedAndIsNotProbedAgain) {
    TestNode answering;
    ASSERT_TRUE(answering.Start());
    P2POptions options = ProbeOptions(answering.Port());
    // Only the first probe comes within the test.
    options.probeIntervalMs = 3600000;
    TestNode node(options);
    ASSERT_TRUE(node.Start());
    EXPECT_TRUE(Access::HasProbeThread(node.Server()));
    const NetworkEndpoint probed{"127.0.0.2", answering.Port()};
    // The address is known beforehand, so the test can see it move: after the probe it is among
    // the tried addresses and no longer among the known ones.
    Access::AddAddresses(node.Server(), {}, {probed});

    testing::internal::CaptureStdout();
    RawPeer first = RawPeer::Connect(node.Port(), "127.0.0.2");
    ASSERT_EQ(test::ShakeHands(first), (std::vector<std::string>{"addr", "getaddr", "subver"}));
    ASSERT_TRUE(WaitUntil([&] { return !Access::TriedAddresses(node.Server()).empty(); }));
    EXPECT_EQ(Access::TriedAddresses(node.Server()), std::vector<NetworkEndpoint>{probed});
    EXPECT_TRUE(Access::KnownAddresses(node.Server()).empty());

    // The same host again is remembered; another host waits for the interval.
    RawPeer again = RawPeer::Connect(node.Port(), "127.0.0.2");
    ASSERT_EQ(test::ShakeHands(again), (std::vector<std::string>{"addr", "getaddr", "subver"}));
    RawPeer other = RawPeer::Connect(node.Port(), "127.0.0.3");
    ASSERT_EQ(test::ShakeHands(other), (std::vector<std::string>{"addr", "getaddr", "subver"}));
    EXPECT_EQ(Access::ProbeQueue(node.Server()), std::deque<std::string>{"127.0.0.3"});
    node.Server().Stop();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "probe-back: " + probed.host + ":" + std::to_string(probed.port) +
                             " answers on our chain; added to tried addresses\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // Searching on from just after the first match proves that the line was logged once.
    EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << out;
}

TEST(ProbeBackTest, OnlyAHelloOfOurNetworkGenesisAndVersionWithinEightMessagesCounts) {
    P2POptions options = test::TestOptions();
    // A short timeout ends the silent case quickly; it is also what the time check at the end of
    // each case relies on.
    options.probeTimeoutMs = 300;
    TestNode node(options);
    struct Case {
        const char* name;
        std::function<void(RawPeer&)> answer;
        bool ours;
    };
    // Sends count unrelated messages and then a good hello. With 7 the hello is the eighth message
    // and still counts; with 8 it would be the ninth and comes too late.
    auto others = [](int count) {
        return [count](RawPeer& p) {
            for (int i = 0; i < count; ++i) p.SendFrame("whatever", Bytes{1});
            p.SendHello(GenesisHello());
        };
    };
    const std::vector<Case> cases = {
        {"our hello", [](RawPeer& p) { p.SendHello(GenesisHello()); }, true},
        {"another tip",
         [](RawPeer& p) {
             // A different tip height and hash do not matter, since a peer on our chain may be
             // ahead of us or behind.
             p.SendHello(Changed([](HelloPayload& h) {
                 h.tipHeight = 9;
                 h.tipHash[0] ^= 1;
             }));
         },
         true},
        {"another genesis", [](RawPeer& p) { p.SendHello(Changed([](HelloPayload& h) { h.genesisHash[3] ^= 1; })); },
         false},
        {"another network", [](RawPeer& p) { p.SendHello(Changed([](HelloPayload& h) { h.networkId ^= 1; })); }, false},
        {"version 4", [](RawPeer& p) { p.SendHello(Changed([](HelloPayload& h) { h.version = 4; })); }, false},
        {"short hello", [](RawPeer& p) { p.SendFrame("hello", Bytes(79, 0)); }, false},
        {"seven other messages first", others(7), true},
        {"eight other messages first", others(8), false},
        {"wrong magic", [](RawPeer& p) { p.SendFrame("hello", Bytes(80, 0), {}, RegtestParams().wireMagic ^ 1); },
         false},
        {"a payload above its command's limit", [](RawPeer& p) { p.SendFrame("tx", {}, 0x40001); }, false},
        {"silence", [](RawPeer&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Atomic because the remote's script sets it while this thread is busy inside ProbeBack.
        std::atomic<bool> greeted{false};
        ScriptedRemote remote([&](RawPeer& peer, int) {
            FrameHeader header;
            Bytes payload;
            HelloPayload hello;
            // The probing side speaks first. If its hello is missing or unreadable, the script
            // returns without answering, and greeted stays false.
            if (!peer.ReadFrame(header, payload) || header.command != "hello" || !ReadHelloPayload(payload, hello)) {
                return;
            }
            // The node has only its genesis block, so the hello it sends must equal the genesis
            // hello.
            greeted.store(hello == GenesisHello());
            c.answer(peer);
            // Holds the connection open until the prober closes it, for up to 3 seconds. Were the
            // remote to hang up at once, the silent case would end by disconnection and not by the
            // timeout.
            peer.ClosedWithin(3000);
        });
        const int64_t start = SteadyNowMs();
        EXPECT_EQ(Access::ProbeBack(node.Server(), "127.0.0.1", remote.Port()), c.ours);
        EXPECT_TRUE(greeted.load());
        // The remote waits up to 3000 ms for the close, so a shorter time shows that the prober
        // ended the exchange by itself.
        EXPECT_LT(SteadyNowMs() - start, 3000);
    }
    test::RefusingPort refusing;
    // A refused connection is an ordinary negative answer.
    EXPECT_FALSE(Access::ProbeBack(node.Server(), "127.0.0.1", refusing.endpoint.port));
}

TEST(ProbeBackTest, QueuesOnlyHostsWorthProbing) {
    // Set by hand below, because a node that is not started has no listening port. It also serves
    // as the probe port when the options name none, which is why port 0 leaves nothing to probe.
    constexpr uint16_t kListenPort = 51212;
    struct Case {
        const char* name;
        std::function<void(P2POptions&)> options;
        std::string host;
        // Runs before the host is offered, with the frozen time in ms.
        std::function<void(P2PServer&, int64_t)> setup;
        std::deque<std::string> queued;
    };
    const auto none = [](P2POptions&) {};
    const auto nothing = [](P2PServer&, int64_t) {};
    const auto privateAllowed = [](P2POptions& o) { o.allowPrivateAddresses = true; };
    // The two cases that use this stand on either side of the limit: a probe memoryMs - 1 ago
    // still blocks the host, and one exactly memoryMs ago does not.
    const int64_t memoryMs = DefaultP2POptions(1, 1).probeMemoryMs;
    const std::vector<Case> cases = {
        {"a public host", none, "8.8.8.8", nothing, {"8.8.8.8"}},
        {"probe-back off", [](P2POptions& o) { o.probeBack = false; }, "8.8.8.8", nothing, {}},
        {"a private host", none, "10.0.0.7", nothing, {}},
        {"a private host when allowed", privateAllowed, "10.0.0.7", nothing, {"10.0.0.7"}},
        {"a host name", privateAllowed, "seed.example.org", nothing, {}},
        {"loopback at our own port", privateAllowed, "127.0.0.1", nothing, {}},
        {"loopback at another probe port",
         [](P2POptions& o) {
             o.allowPrivateAddresses = true;
             // With the probe port at 51213 and the node at 51212, loopback no longer means the
             // node itself, so the host is worth probing.
             o.probePort = kListenPort + 1;
         },
         "127.0.0.1",
         nothing,
         {"127.0.0.1"}},
        {"no probe port", none, "8.8.8.8", [](P2PServer& s, int64_t) { Access::SetListenPort(s, 0); }, {}},
        {"one of our own endpoints",
         none,
         "8.8.8.8",
         [](P2PServer& s, int64_t) { Access::NoteSelfEndpoint(s, "8.8.8.8:51212"); },
         {}},
        {"probed less than six hours ago",
         none,
         "8.8.8.8",
         [&](P2PServer& s, int64_t now) { Access::RememberProbe(s, "8.8.8.8", now - memoryMs + 1); },
         {}},
        {"probed six hours ago",
         none,
         "8.8.8.8",
         [&](P2PServer& s, int64_t now) { Access::RememberProbe(s, "8.8.8.8", now - memoryMs); },
         {"8.8.8.8"}},
        {"already queued",
         none,
         "8.8.8.8",
         [](P2PServer& s, int64_t) { Access::QueueProbeBack(s, "8.8.8.8"); },
         {"8.8.8.8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P2POptions options = DefaultP2POptions(8, 8);
        c.options(options);
        TestNode node(options);
        Access::SetListenPort(node.Server(), kListenPort);
        const int64_t nowNs = SteadyNowNs();
        // The clock is frozen so that the one-millisecond difference between the memory cases
        // holds however long the test takes.
        Access::SetNowNs(node.Server(), nowNs);
        // The clock is set in nanoseconds but probes are remembered in milliseconds: 5000000000 ns
        // is passed on as 5000 ms.
        c.setup(node.Server(), nowNs / 1000000);
        // In the case of a host already queued this is the second offer, and the queue must still
        // hold it once.
        Access::QueueProbeBack(node.Server(), c.host);
        EXPECT_EQ(Access::ProbeQueue(node.Server()), c.queued);
    }

    TestNode node(DefaultP2POptions(8, 8));
    Access::SetListenPort(node.Server(), kListenPort);
    for (int i = 0; i < 65; ++i) Access::QueueProbeBack(node.Server(), "8.8.8." + std::to_string(i));
    const std::deque<std::string> queue = Access::ProbeQueue(node.Server());
    ASSERT_EQ(queue.size(), 64u);
    EXPECT_EQ(queue.back(), "8.8.8.63");

    // Even a running node has no probe thread with the plain test options.
    TestNode off;
    ASSERT_TRUE(off.Start());
    EXPECT_FALSE(Access::HasProbeThread(off.Server()));
}

TEST(ProbeBackTest, ProbesStartAtLeastTheIntervalApart) {
    constexpr int64_t kIntervalMs = 1000;
    // The remote accepts and says nothing, so every probe lasts until its timeout.
    ScriptedRemote remote([](RawPeer& peer, int) { peer.ClosedWithin(3000); }, true);
    P2POptions options = ProbeOptions(remote.Port());
    options.probeIntervalMs = kIntervalMs;
    // Much shorter than the interval, so the two causes of delay can be told apart: probes run
    // back to back would start about 200 ms apart, and the check below asks for at least 700.
    options.probeTimeoutMs = 200;
    TestNode node(options);
    ASSERT_TRUE(node.Start());
    // Both hosts are queued directly, without inbound connections, so the second is already
    // waiting while the first is probed.
    Access::QueueProbeBack(node.Server(), "127.0.0.2");
    Access::QueueProbeBack(node.Server(), "127.0.0.3");
    ASSERT_TRUE(WaitUntil([&] { return remote.Accepted() == 2; }, 10000));
    const std::vector<int64_t> times = remote.AcceptTimesMs();
    // Slack for the scheduling between a probe's start and its connection being accepted.
    EXPECT_GE(times[1] - times[0], kIntervalMs * 7 / 10);
    // A host is remembered as probed even if it never answered, but only an answer on our chain
    // makes it a tried address.
    EXPECT_EQ(Access::ProbedHosts(node.Server()).size(), 2u);
    EXPECT_TRUE(Access::TriedAddresses(node.Server()).empty());
}

}  // namespace
}  // namespace tovu
