// Admission of raw TCP peers over loopback: the inbound per-host and slot limits, eviction, the outbound limit
// and duplicates, connections to ourselves, and the reaping of finished peer threads.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "node/p2p/p2p_server.h"
#include "tests/node/p2p/p2p_server_fixture.h"

namespace tovu {
namespace {

using test::RawPeer;
using test::TestNode;
using test::WaitUntil;

// The tests open real TCP connections over loopback to an in-process node and check which peers it
// keeps. RawPeer plays the remote side from a chosen 127.0.0.x source, so one machine can stand
// for several hosts, while outbound peers are dialled by the test and handed over through AddPeer.
// Admission goes on beside the test thread, so each step waits for a peer count, a closed socket
// or a list of names before the next one relies on it. Where stdout is captured, the server is
// stopped before the text is read.
P2POptions InboundOptions(uint64_t maxInbound, uint64_t maxInboundPerIp) {
    P2POptions options = DefaultP2POptions(maxInbound, maxInboundPerIp);
    // Without probe-back the node does not dial its inbound hosts, so the test alone decides which
    // connections exist.
    options.probeBack = false;
    return options;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Endpoint texts as regular-expression text.
std::string Escaped(const std::string& endpoint) {
    std::string out;
    for (char c : endpoint) {
        if (c == '.') out += '\\';
        out += c;
    }
    return out;
}

// Works on its own copy, so temporaries and braced lists can be passed. Both sides of a comparison
// go through it where the order of the peers does not matter.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PeerAdmissionTest, RefusesASecondConnectionFromOneHostBeyondThePerHostLimit) {
    TestNode node(InboundOptions(4, 1));
    ASSERT_TRUE(node.Start());
    testing::internal::CaptureStdout();
    RawPeer first = RawPeer::Connect(node.Port(), "127.0.0.2");
    // The first peer must be counted before the second connects, so that it is the second that
    // exceeds the limit of 1.
    ASSERT_TRUE(WaitUntil([&] { return node.OpenPeerCount() == 1; }));
    RawPeer second = RawPeer::Connect(node.Port(), "127.0.0.2");
    EXPECT_TRUE(second.ClosedWithin(5000));
    // A different host still gets in, with 2 of 4 slots used, which shows that the refusal above
    // was for the host and not for the slots.
    RawPeer other = RawPeer::Connect(node.Port(), "127.0.0.3");
    EXPECT_TRUE(WaitUntil([&] { return node.OpenPeerCount() == 2; }));
    EXPECT_EQ(Sorted(node.Server().ConnectedPeerNames()), Sorted({first.Name(), other.Name()}));
    node.Server().Stop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(
        out, "P2P inbound: refused " + second.Name() + ": 1 connections from that IP already (maxinboundperip=1)\n"))
        << out;
}

TEST(PeerAdmissionTest, RefusesANewcomerWhenEveryInboundPeerIsProtected) {
    // Three different hosts stay below the per-host limit of 2, so the third meets only the slot
    // limit. The grace time and the protection of the oldest peers keep their defaults here, which
    // leaves no peer to evict.
    TestNode node(InboundOptions(2, 2));
    ASSERT_TRUE(node.Start());
    testing::internal::CaptureStdout();
    RawPeer a = RawPeer::Connect(node.Port(), "127.0.0.2");
    RawPeer b = RawPeer::Connect(node.Port(), "127.0.0.3");
    ASSERT_TRUE(WaitUntil([&] { return node.OpenPeerCount() == 2; }));
    RawPeer late = RawPeer::Connect(node.Port(), "127.0.0.4");
    EXPECT_TRUE(late.ClosedWithin(5000));
    EXPECT_EQ(Sorted(node.Server().ConnectedPeerNames()), Sorted({a.Name(), b.Name()}));
    node.Server().Stop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(out, "P2P inbound: refused " + late.Name() +
                                  ": all 2 inbound slots are busy with protected peers (maxinbound=2)\n"))
        << out;
}

TEST(PeerAdmissionTest, EvictsAnUnprotectedInboundPeerToAdmitANewcomer) {
    struct Case {
        const char* name;
        // Source addresses in the order they connect; victim is an index into this order.
        std::vector<const char*> sources;
        // Index of the connection that is evicted, and how the log describes it (a pattern).
        size_t victim;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"the longest idle", {"127.0.0.2", "127.0.0.3"}, 0, "\\(idle [0-9]+ s\\)"},
        {"one of a host's pair", {"127.0.0.2", "127.0.0.2", "127.0.0.3"}, 0, "\\(one of 2 connections from its IP\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        P2POptions options = InboundOptions(c.sources.size(), 2);
        // With no grace time and no protected oldest peers, connections made a moment ago can be
        // evicted at once. With the defaults the newcomer would be refused, as in the test before.
        options.evictionGraceMs = 0;
        options.protectOldestCount = 0;
        TestNode node(options);
        ASSERT_TRUE(node.Start());
        testing::internal::CaptureStdout();
        std::vector<RawPeer> peers;
        for (const char* source : c.sources) {
            peers.push_back(RawPeer::Connect(node.Port(), source));
            // Connecting one at a time fixes the order of admission, so index 0 is the peer that
            // has been idle longest.
            ASSERT_TRUE(WaitUntil([&] { return node.OpenPeerCount() == peers.size(); }));
        }
        RawPeer newcomer = RawPeer::Connect(node.Port(), "127.0.0.9");
        EXPECT_TRUE(peers[c.victim].ClosedWithin(5000));
        std::vector<std::string> expected = {newcomer.Name()};
        for (size_t i = 0; i < peers.size(); ++i) {
            if (i != c.victim) expected.push_back(peers[i].Name());
        }
        // The victim's socket may close before the newcomer is listed, so the names are waited for
        // and not read once.
        EXPECT_TRUE(WaitUntil([&] { return Sorted(node.Server().ConnectedPeerNames()) == Sorted(expected); }));
        node.Server().Stop();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string slots = std::to_string(c.sources.size());
        // The brackets around the slot counts are escaped because they are literal text in the
        // log, while the description is already a pattern and goes in as it is.
        const std::regex line("P2P inbound: slots full \\(" + slots + "/" + slots + "\\); evicted " +
                              Escaped(peers[c.victim].Name()) + " " + c.description + " to admit " +
                              Escaped(newcomer.Name()) + "\n");
        EXPECT_TRUE(std::regex_search(out, line)) << out;
    }
}

TEST(PeerAdmissionTest, OutboundPeersStopAtTheTargetAndDuplicatesAreRefused) {
    P2POptions options = test::TestOptions();
    options.outboundTarget = 2;
    TestNode node(options);
    ASSERT_TRUE(node.Start());
    auto listenerA = test::ListenOnLoopback();
    auto listenerB = test::ListenOnLoopback();
    auto listenerC = test::ListenOnLoopback();
    auto dial = [&](uint16_t port) {
        // Release gives up the descriptor, so the local owner does not close it under the server
        // when the lambda returns.
        UniqueSocket s = test::ConnectToLoopbackPort(port);
        EXPECT_TRUE(s.IsOpen());
        return node.Server().AddPeer(s.Release(), NetworkEndpoint{"127.0.0.1", port}, false);
    };
    EXPECT_TRUE(dial(listenerA.port));
    // Only one of the two outbound places is taken here, so this refusal is for the duplicate
    // endpoint and not for the target.
    EXPECT_FALSE(dial(listenerA.port));
    EXPECT_TRUE(dial(listenerB.port));
    // This endpoint is new, but A and B fill the target of 2.
    EXPECT_FALSE(dial(listenerC.port));
    // Compared without sorting, so the names must come in the order the peers were added.
    EXPECT_EQ(node.Server().ConnectedPeerNames(),
              (std::vector<std::string>{"127.0.0.1:" + std::to_string(listenerA.port),
                                        "127.0.0.1:" + std::to_string(listenerB.port)}));
    EXPECT_TRUE(node.Server().IsConnectedTo("127.0.0.1:" + std::to_string(listenerB.port)));
    EXPECT_FALSE(node.Server().HasInboundFromHost(NetworkEndpoint{"127.0.0.1", 1}));

    // A server that was never started takes no peers, even with an open socket and a free place.
    TestNode stopped;
    UniqueSocket s = test::ConnectToLoopbackPort(listenerC.port);
    EXPECT_FALSE(stopped.Server().AddPeer(s.Release(), NetworkEndpoint{"127.0.0.1", listenerC.port}, false));
    EXPECT_FALSE(node.Server().AddPeer(-1, NetworkEndpoint{"127.0.0.1", listenerC.port}, false));
}

TEST(PeerAdmissionTest, InboundAndOutboundPeerSocketsSendWithoutDelay) {
    TestNode node(InboundOptions(4, 4));
    ASSERT_TRUE(node.Start());
    RawPeer inbound = RawPeer::Connect(node.Port(), "127.0.0.2");
    auto listener = test::ListenOnLoopback();
    UniqueSocket s = test::ConnectToLoopbackPort(listener.port);
    ASSERT_TRUE(node.Server().AddPeer(s.Release(), NetworkEndpoint{"127.0.0.1", listener.port}, false));
    ASSERT_TRUE(WaitUntil([&] { return node.OpenPeerCount() == 2; }));
    // One of the two peers is inbound and the other outbound, so the loop covers both ways a
    // socket reaches the server.
    for (const P2PServer::PeerPtr& peer : node.Peers()) {
        int noDelay = 0;
        socklen_t length = sizeof(noDelay);
        ASSERT_EQ(getsockopt(peer->socket.load(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0) << peer->endpoint;
        EXPECT_NE(noDelay, 0) << peer->endpoint;
    }
}

TEST(PeerAdmissionTest, ADialToOurselvesIsDetectedOnceAndRemembered) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    const std::string self = "127.0.0.1:" + std::to_string(node.Port());
    testing::internal::CaptureStdout();
    UniqueSocket s = test::ConnectToLoopbackPort(node.Port());
    ASSERT_TRUE(s.IsOpen());
    // The result is not checked: detection shows in the recorded endpoint and in the peers going
    // away, both waited for below.
    node.Server().AddPeer(s.Release(), NetworkEndpoint{"127.0.0.1", node.Port()}, false);
    EXPECT_TRUE(WaitUntil([&] { return !P2PServerTestAccess::SelfEndpoints(node.Server()).empty(); }));
    // The node holds both ends of this connection, as an outbound and an inbound peer, and both
    // must go.
    EXPECT_TRUE(WaitUntil([&] { return node.Peers().empty(); }));
    EXPECT_EQ(P2PServerTestAccess::SelfEndpoints(node.Server()), std::vector<std::string>{self});
    node.Server().Stop();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "P2P: " + self + " is this node itself; not dialling it again\n";
    EXPECT_TRUE(Contains(out, line)) << out;
    // The second search starts one character after the first match, so a repeated line would be
    // found and fail the test.
    EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << out;
}

TEST(PeerAdmissionTest, FinishedPeerThreadsAreJoinedAtTheNextAdmission) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    {
        // Both sockets close at the end of this block, which is what lets their peer threads
        // finish.
        RawPeer a = RawPeer::Connect(node.Port(), "127.0.0.2");
        RawPeer b = RawPeer::Connect(node.Port(), "127.0.0.3");
        ASSERT_TRUE(WaitUntil([&] { return node.OpenPeerCount() == 2; }));
    }
    ASSERT_TRUE(WaitUntil([&] { return P2PServerTestAccess::FinishedPeerThreadCount(node.Server()) == 2; }));
    // The finished threads are still held: ending a connection does not join its thread.
    EXPECT_EQ(P2PServerTestAccess::PeerThreadCount(node.Server()), 2u);
    RawPeer c = RawPeer::Connect(node.Port(), "127.0.0.4");
    ASSERT_TRUE(WaitUntil([&] { return node.OpenPeerCount() == 1; }));
    // Admitting the third peer joined the two finished threads and added its own: 2 - 2 + 1 = 1.
    EXPECT_EQ(P2PServerTestAccess::PeerThreadCount(node.Server()), 1u);
}

}  // namespace
}  // namespace tovu
