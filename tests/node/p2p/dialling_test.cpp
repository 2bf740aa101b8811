// Dialling over loopback: the back-off of addresses that drop us before the handshake, Dial and Connect, and the
// maintenance tick with its per-tick limit, its outbound target and the 900-second spacing of known addresses.
// The server's clock is frozen where a test steps through a timer.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "node/p2p/p2p_server.h"
#include "tests/node/p2p/p2p_server_fixture.h"

namespace tovu {
namespace {

using test::RawPeer;
using test::RefusingPort;
using test::ScriptedRemote;
using test::TestNode;
using test::WaitUntil;
using Access = P2PServerTestAccess;

// The server's test clock and the dial spacing count nanoseconds, while back-off entries hold
// milliseconds.
constexpr int64_t kSecondNs = 1000000000;

std::vector<std::string> LinesContaining(const std::string& out, const std::string& part) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        const std::string line = out.substr(start, end - start);
        if (line.find(part) != std::string::npos) lines.push_back(line);
        // Stops at a last line that has no newline. Without this, end + 1 would wrap to 0 and the
        // scan would start again from the beginning for ever.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Closes each connection at once, before sending anything.
void HangUp(RawPeer&, int) {}

// Completes the handshake of a dialling node, then hangs up.
void AnswerHello(RawPeer& peer) {
    FrameHeader header;
    Bytes payload;
    ASSERT_TRUE(peer.ReadFrame(header, payload));
    ASSERT_TRUE(peer.SendHello(test::GenesisHello()));
    // Reads on to the node's subver before returning, so that the connection is not closed
    // straight after our hello.
    peer.ReadCommandsUntil("subver");
}

// The entry is a pair of failure count and the time in milliseconds when the next dial is due. An
// address without an entry gives 0, so this cannot tell a cleared entry from one that never
// existed.
uint32_t Failures(P2PServer& server, const std::string& text) {
    const auto entries = Access::Backoff(server);
    const auto it = entries.find(text);
    return it == entries.end() ? 0 : it->second.first;
}

TEST(DiallingTest, PreHandshakeDropsBackOffDoublingToTheCapUntilAHandshake) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    const int64_t start = SteadyNowNs();
    // The clock stays at this value for the whole test, so each due time is start plus the delay
    // alone.
    Access::SetNowNs(node.Server(), start);
    ScriptedRemote remote([](RawPeer& peer, int index) {
        // The index counts from 0: connections 0 to 4 are dropped, 5 completes the handshake and 6
        // is dropped again.
        if (index == 5) AnswerHello(peer);
    });
    const NetworkEndpoint endpoint{"127.0.0.1", remote.Port()};
    const std::string text = endpoint.ToString();

    testing::internal::CaptureStdout();
    // Five drops, one handshake, one drop. Connect ignores the back-off; only maintenance waits for it.
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(node.Server().Connect(endpoint)) << i;
        // The old peer must be gone before the next round, because Connect to an endpoint that is
        // still connected succeeds without opening a socket, and Accepted would then stay behind.
        ASSERT_TRUE(WaitUntil([&] { return remote.Accepted() == i + 1 && node.OpenPeerCount() == 0; })) << i;
        if (i < 5) {
            ASSERT_TRUE(WaitUntil([&] { return Failures(node.Server(), text) == static_cast<uint32_t>(i + 1); }));
        }
        if (i == 2) {
            // The third failure in a row: 10 s doubles to 20 s and then 40 s, stored as
            // milliseconds on the server's clock.
            EXPECT_EQ(Access::Backoff(node.Server())[text].second, start / 1000000 + 40000);
        }
    }
    // The handshake removed the five earlier failures, so the last drop counts as the first;
    // without that reset the count would be 6.
    ASSERT_TRUE(WaitUntil([&] { return Failures(node.Server(), text) == 1; }));
    // Stopping the server before the capture ends keeps the lines it prints until then in the
    // captured text.
    node.Server().Stop();
    const std::string out = testing::internal::GetCapturedStdout();

    const std::string prefix = "P2P: " + text + " dropped us before the handshake (it may be full); retrying in ";
    // The fourth delay would double to 80 s but is held at 60 s. The attempt number appears from
    // the second failure on, and the last line is back at 10 s without one.
    EXPECT_EQ(LinesContaining(out, "dropped us"),
              (std::vector<std::string>{prefix + "10 s", prefix + "20 s (attempt 2)", prefix + "40 s (attempt 3)",
                                        prefix + "60 s (attempt 4)", prefix + "60 s (attempt 5)", prefix + "10 s"}))
        << out;
    EXPECT_EQ(LinesContaining(out, "connected to " + text).size(), 1u) << out;
}

TEST(DiallingTest, NoBackOffForInboundDropsOrOutboundPeersThatSpoke) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    ScriptedRemote remote([](RawPeer& peer, int) {
        FrameHeader header;
        Bytes payload;
        peer.ReadFrame(header, payload);
        // An unknown command completes no handshake, yet it shows that the remote spoke, which is
        // enough to avoid the back-off. The pause after it gives the node time to read the frame
        // before the connection closes.
        peer.SendFrame("whatever", Bytes{1});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    ASSERT_TRUE(node.Server().Connect(NetworkEndpoint{"127.0.0.1", remote.Port()}));
    {
        // The peer closes at the end of this block without a handshake, which is the inbound drop.
        // Waiting for two open peers first makes sure that the node had registered it.
        RawPeer inbound = RawPeer::Connect(node.Port(), "127.0.0.2");
        ASSERT_TRUE(WaitUntil([&] { return node.OpenPeerCount() == 2; }));
    }
    ASSERT_TRUE(WaitUntil([&] { return node.OpenPeerCount() == 0; }));
    EXPECT_TRUE(Access::Backoff(node.Server()).empty());
}

TEST(DiallingTest, MaintenanceWaitsOutTheBackOffOfAManualPeer) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    const int64_t start = SteadyNowNs();
    Access::SetNowNs(node.Server(), start);
    ScriptedRemote remote(HangUp);
    const NetworkEndpoint endpoint{"127.0.0.1", remote.Port()};
    node.Server().AddManualPeer(endpoint);

    // Maintain returns the number of connections it made; this one counts although the remote
    // hangs up at once.
    EXPECT_EQ(node.Server().Maintain(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return Failures(node.Server(), endpoint.ToString()) == 1; }));
    // One millisecond before the 10 s are over, the smallest step the stored due time can tell
    // apart. The address becomes due exactly at 10 s, as the next step shows.
    Access::SetNowNs(node.Server(), start + 10 * kSecondNs - 1000000);
    EXPECT_EQ(node.Server().Maintain(), 0u);
    EXPECT_EQ(remote.Accepted(), 1);
    Access::SetNowNs(node.Server(), start + 10 * kSecondNs);
    EXPECT_EQ(node.Server().Maintain(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return remote.Accepted() == 2; }));
    // Manual peers never enter the spacing of known addresses.
    EXPECT_TRUE(Access::DialAttempts(node.Server()).empty());
}

// A manual peer registered by host name is dialled under the numeric text of its address; its back-off and its
// self entry must still stop maintenance from dialling the name every tick.
TEST(DiallingTest, AManualPeerRegisteredByNameHonoursItsBackOffAndSelfEntries) {
    {
        SCOPED_TRACE("back-off");
        TestNode node;
        ASSERT_TRUE(node.Start());
        const int64_t start = SteadyNowNs();
        Access::SetNowNs(node.Server(), start);
        ScriptedRemote remote(HangUp);
        node.Server().AddManualPeer(NetworkEndpoint{"localhost", remote.Port()});
        node.Server().Maintain();
        const std::string numeric = "127.0.0.1:" + std::to_string(remote.Port());
        // The drop is recorded under the numeric address and under the registered name.
        // Maintenance knows the peer by its name, so without the second entry it would dial again
        // at the next tick.
        ASSERT_TRUE(WaitUntil([&] { return Failures(node.Server(), numeric) == 1; }));
        EXPECT_EQ(Failures(node.Server(), "localhost:" + std::to_string(remote.Port())), 1u);
        // The clock has not moved, so this tick must not dial.
        node.Server().Maintain();
        EXPECT_EQ(remote.Accepted(), 1);
        Access::SetNowNs(node.Server(), start + 10 * kSecondNs);
        node.Server().Maintain();
        EXPECT_TRUE(WaitUntil([&] { return remote.Accepted() == 2; }));
    }
    {
        SCOPED_TRACE("self");
        TestNode node;
        ASSERT_TRUE(node.Start());
        // The node is given its own listening port under a name, so the dial reaches the node
        // itself.
        node.Server().AddManualPeer(NetworkEndpoint{"localhost", node.Port()});
        node.Server().Maintain();
        // Two entries are expected, as with the back-off: one for the address dialled, and the
        // registered name after it.
        ASSERT_TRUE(WaitUntil([&] { return Access::SelfEndpoints(node.Server()).size() == 2; }));
        const std::vector<std::string> self = Access::SelfEndpoints(node.Server());
        EXPECT_EQ(self[1], "localhost:" + std::to_string(node.Port()));
        node.Server().Maintain();
        // A second dial would be detected again and remembered again.
        EXPECT_FALSE(WaitUntil([&] { return Access::SelfEndpoints(node.Server()).size() > 2; }, 500));
    }
}

TEST(DiallingTest, DialOfAConnectedEndpointSucceedsWithoutANewSocket) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    // Nothing accepts on this listener at first. The system completes the connection in the
    // backlog, so Dial succeeds all the same.
    auto listener = test::ListenOnLoopback();
    const NetworkEndpoint endpoint{"127.0.0.1", listener.port};
    bool connectedNew = false;
    ASSERT_TRUE(Access::Dial(node.Server(), endpoint, connectedNew));
    EXPECT_TRUE(connectedNew);
    ASSERT_TRUE(Access::Dial(node.Server(), endpoint, connectedNew));
    EXPECT_FALSE(connectedNew);
    EXPECT_EQ(node.OpenPeerCount(), 1u);

    sockaddr_storage remote{};
    socklen_t length = 0;
    // Takes the first connection out of the backlog, so the poll below would report only a second
    // one. It waits 100 ms and must find none.
    UniqueSocket first(AcceptConnection(listener.socket.Get(), remote, length));
    ASSERT_TRUE(first.IsOpen());
    pollfd descriptor{listener.socket.Get(), POLLIN, 0};
    EXPECT_EQ(PollOnce(descriptor, 100), 0);

    // A node that was never started refuses to dial, even though the endpoint is listening.
    TestNode stopped;
    EXPECT_FALSE(Access::Dial(stopped.Server(), endpoint, connectedNew));
    EXPECT_FALSE(connectedNew);
}

TEST(DiallingTest, DialTriesOnlyTheFirstEightAddresses) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    std::vector<RefusingPort> refusing(8);
    ScriptedRemote ninth(HangUp);
    ScriptedRemote tenth(HangUp);
    std::vector<ResolvedAddress> addresses;
    auto add = [&](const NetworkEndpoint& endpoint) {
        // Keeps only the first address an endpoint resolves to, so that each endpoint takes
        // exactly one position in the list; the limit of eight depends on those positions.
        std::vector<ResolvedAddress> one;
        ASSERT_TRUE(endpoint.Resolve(one));
        addresses.push_back(one.front());
    };
    for (const RefusingPort& port : refusing) add(port.endpoint);
    add(NetworkEndpoint{"127.0.0.1", ninth.Port()});
    add(NetworkEndpoint{"127.0.0.1", tenth.Port()});
    // Starts as true to show that a failed dial resets it.
    bool connectedNew = true;
    EXPECT_FALSE(Access::DialAddresses(node.Server(), addresses, connectedNew));
    EXPECT_FALSE(connectedNew);

    // The ninth is reached once it is among the first eight.
    addresses.erase(addresses.begin());
    EXPECT_TRUE(Access::DialAddresses(node.Server(), addresses, connectedNew));
    EXPECT_TRUE(connectedNew);
    EXPECT_TRUE(WaitUntil([&] { return ninth.Accepted() == 1; }));
    EXPECT_EQ(tenth.Accepted(), 0);
}

TEST(DiallingTest, KnownAddressesThatFailWaitNineHundredSecondsFourAttemptsPerTick) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    const int64_t start = SteadyNowNs();
    Access::SetNowNs(node.Server(), start);
    std::vector<RefusingPort> refusing(10);
    std::vector<NetworkEndpoint> known;
    for (const RefusingPort& port : refusing) known.push_back(port.endpoint);
    // The first list holds tried addresses and the second known ones; only the second is filled
    // here.
    Access::AddAddresses(node.Server(), {}, known);

    // Which addresses are spaced, and until when.
    auto spaced = [&] {
        std::vector<std::pair<size_t, int64_t>> out;
        const auto attempts = Access::DialAttempts(node.Server());
        for (size_t i = 0; i < known.size(); ++i) {
            const auto it = attempts.find(known[i].ToString());
            if (it != attempts.end()) out.emplace_back(i, it->second);
        }
        return out;
    };
    auto firstN = [](size_t n, int64_t until) {
        std::vector<std::pair<size_t, int64_t>> out;
        for (size_t i = 0; i < n; ++i) out.emplace_back(i, until);
        return out;
    };
    const int64_t until = start + 900 * kSecondNs;
    // The result is 0 because each port refuses, but four addresses were attempted and are now
    // spaced.
    EXPECT_EQ(node.Server().Maintain(), 0u);
    EXPECT_EQ(spaced(), firstN(4, until));
    // The first four are still waiting, so this tick moves on to the next four; the third tick
    // takes the remaining two.
    node.Server().Maintain();
    EXPECT_EQ(spaced(), firstN(8, until));
    node.Server().Maintain();
    node.Server().Maintain();
    EXPECT_EQ(spaced(), firstN(10, until));

    // At the stored time they are due again; the second failure restarts the 900 seconds.
    Access::SetNowNs(node.Server(), until - 1);
    node.Server().Maintain();
    EXPECT_EQ(spaced(), firstN(10, until));
    Access::SetNowNs(node.Server(), until);
    node.Server().Maintain();
    std::vector<std::pair<size_t, int64_t>> expected = firstN(10, until);
    // Only the first four are dialled in this tick, so they now wait until start + 1800 s while
    // the other six keep their old time.
    for (size_t i = 0; i < 4; ++i) expected[i].second = until + 900 * kSecondNs;
    EXPECT_EQ(spaced(), expected);
}

TEST(DiallingTest, MaintenanceDialsKnownAddressesOnlyUpToFourOutboundPeers) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    // Silent listeners: the connections wait in their backlogs, within the 15-second handshake deadline.
    std::vector<test::LoopbackListener> listeners;
    for (int i = 0; i < 4; ++i) listeners.push_back(test::ListenOnLoopback());
    // Three outbound peers leave room for exactly one more below the target of four.
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(node.Server().Connect(NetworkEndpoint{"127.0.0.1", listeners[i].port}));
    }
    RefusingPort refusing;
    Access::AddAddresses(node.Server(), {NetworkEndpoint{"127.0.0.1", listeners[3].port}}, {refusing.endpoint});

    // The tried address is dialled first and makes four; the known one then waits.
    EXPECT_EQ(node.Server().Maintain(), 1u);
    EXPECT_EQ(node.Server().OutboundPeerCount(), 4u);
    // A dial of the refusing known address would have left an entry here, so an empty map shows
    // that it was not attempted.
    EXPECT_TRUE(Access::DialAttempts(node.Server()).empty());
    EXPECT_EQ(node.Server().Maintain(), 0u);
    EXPECT_TRUE(Access::DialAttempts(node.Server()).empty());
}

TEST(DiallingTest, MaintenanceSkipsSelfManualConnectedAndInboundHosts) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    // These ports refuse connections, so an address that maintenance wrongly dialled as a known
    // one would leave an entry in the dial attempts.
    RefusingPort self, manual, inboundHost("127.0.0.3"), dialable;
    auto listener = test::ListenOnLoopback();
    const NetworkEndpoint connected{"127.0.0.1", listener.port};
    ASSERT_TRUE(node.Server().Connect(connected));
    RawPeer inbound = RawPeer::Connect(node.Port(), "127.0.0.3");
    ASSERT_TRUE(WaitUntil([&] { return node.Server().HasInboundFromHost(inboundHost.endpoint); }));
    Access::NoteSelfEndpoint(node.Server(), self.endpoint.ToString());
    // A manual peer is dialled as a manual peer, not counted as a known address.
    node.Server().AddManualPeer(manual.endpoint);
    // The dialable address stands last of five. If skipped addresses used up the limit of four
    // attempts per tick, it would not be reached.
    Access::AddAddresses(node.Server(), {},
                         {self.endpoint, manual.endpoint, connected, inboundHost.endpoint, dialable.endpoint});

    // Both the manual peer and the dialable address are attempted and refuse, so no connection is
    // counted.
    EXPECT_EQ(node.Server().Maintain(), 0u);
    const auto attempts = Access::DialAttempts(node.Server());
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts.begin()->first, dialable.endpoint.ToString());
}

TEST(DiallingTest, ConnectReachesAnotherNodeAndMakesItTried) {
    P2POptions options = test::TestOptions();
    options.allowPrivateAddresses = true;
    TestNode node(options);
    TestNode other;
    ASSERT_TRUE(node.Start());
    ASSERT_TRUE(other.Start());
    const NetworkEndpoint endpoint{"127.0.0.1", other.Port()};
    Access::AddAddresses(node.Server(), {}, {endpoint});
    EXPECT_TRUE(node.Server().Connect(endpoint));
    // Connect can return before the handshake is over, so the move from known to tried has to be
    // waited for.
    ASSERT_TRUE(WaitUntil([&] { return !Access::TriedAddresses(node.Server()).empty(); }));
    EXPECT_EQ(Access::TriedAddresses(node.Server()), std::vector<NetworkEndpoint>{endpoint});
    EXPECT_TRUE(Access::KnownAddresses(node.Server()).empty());
    // A repeated Connect reports success but adds no second peer.
    EXPECT_TRUE(node.Server().Connect(endpoint));
    EXPECT_EQ(node.Server().OutboundPeerCount(), 1u);
    // The temporary port object lives until the whole expression has been evaluated, so it still
    // exists while Connect runs.
    EXPECT_FALSE(node.Server().Connect(NetworkEndpoint{"127.0.0.1", RefusingPort().endpoint.port}));
}

}  // namespace
}  // namespace tovu
