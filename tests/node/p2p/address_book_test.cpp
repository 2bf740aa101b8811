// The address book: the 1024-entry lists, which relayed addresses are kept, manual peers, and the addr rate rule
// over a hand-driven connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/p2p/addr_payload.h"
#include "node/p2p/p2p_server.h"
#include "tests/node/p2p/p2p_server_fixture.h"

namespace tovu {
namespace {

using test::RawPeer;
using test::TestNode;
using test::WaitUntil;
using Access = P2PServerTestAccess;

NetworkEndpoint Public(int i) {
    return NetworkEndpoint{"8.8." + std::to_string(i / 256) + "." + std::to_string(i % 256), 51212};
}

TEST(AddressBookTest, AFullListDropsItsOldestEntryAndKeepsRepeatsInPlace) {
    std::vector<NetworkEndpoint> list;
    for (int i = 0; i < 1024; ++i) Access::AppendAddress(list, Public(i));
    // A repeat in a full list must neither push out the oldest entry nor move to the back, so the
    // size and index 5 both stay.
    Access::AppendAddress(list, Public(5));
    ASSERT_EQ(list.size(), 1024u);
    EXPECT_EQ(list[5], Public(5));

    // The 1025th different address pushes out Public(0), which leaves Public(1) at the front.
    Access::AppendAddress(list, Public(1024));
    ASSERT_EQ(list.size(), 1024u);
    EXPECT_EQ(list.front(), Public(1));
    EXPECT_EQ(list.back(), Public(1024));
}

TEST(AddressBookTest, KeepsOnlyAcceptableRelayedAddresses) {
    struct Case {
        NetworkEndpoint endpoint;
        bool keptByDefault;
        bool keptWithPrivate;
    };
    const std::vector<Case> cases = {
        {{"8.8.4.4", 51212}, true, true},   {{"2001:4860::8888", 51212}, true, true},
        {{"10.0.0.5", 51212}, false, true}, {{"127.0.0.1", 51212}, false, true},
        {{"192.168.1.9", 1}, false, true},  {{"seed.example.org", 51212}, false, false},
        {{"8.8.4.4", 0}, false, false},
    };
    // Each pass has its own node, so nothing kept under one setting shows up under the other.
    // Comparing whole lists checks the order of insertion too.
    for (bool allowPrivate : {false, true}) {
        P2POptions options = test::TestOptions();
        options.allowPrivateAddresses = allowPrivate;
        TestNode node(options);
        std::vector<NetworkEndpoint> expected;
        for (const Case& c : cases) {
            Access::AddKnownAddress(node.Server(), c.endpoint);
            if (allowPrivate ? c.keptWithPrivate : c.keptByDefault) expected.push_back(c.endpoint);
        }
        EXPECT_EQ(Access::KnownAddresses(node.Server()), expected) << "allowPrivateAddresses=" << allowPrivate;
    }
}

TEST(AddressBookTest, AKnownAddressNeverShadowsATriedOneAndKeepsItsPlace) {
    TestNode node;
    // The first list fills the tried addresses and the second the known ones.
    Access::AddAddresses(node.Server(), {Public(1)}, {});
    Access::AddKnownAddress(node.Server(), Public(1));
    Access::AddKnownAddress(node.Server(), Public(2));
    Access::AddKnownAddress(node.Server(), Public(3));
    // The repeat must not move Public(2) behind Public(3).
    Access::AddKnownAddress(node.Server(), Public(2));
    EXPECT_EQ(Access::TriedAddresses(node.Server()), std::vector<NetworkEndpoint>{Public(1)});
    EXPECT_EQ(Access::KnownAddresses(node.Server()), (std::vector<NetworkEndpoint>{Public(2), Public(3)}));
}

TEST(AddressBookTest, ManualPeersAreRegisteredOnceAndBecomeTriedWithoutADial) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    auto listener = test::ListenOnLoopback();
    const NetworkEndpoint local{"127.0.0.1", listener.port};
    Access::AddAddresses(node.Server(), {}, {Public(1), Public(2)});

    // Public(2) starts as a known address, so registering it must move it to the tried list rather
    // than leave it in both. Its repeat comes after another peer to show that the first place is
    // kept; the empty host and port 0 are ignored.
    node.Server().AddManualPeer(Public(2));
    node.Server().AddManualPeer(local);
    node.Server().AddManualPeer(Public(2));
    node.Server().AddManualPeer(NetworkEndpoint{"", 51212});
    node.Server().AddManualPeer(NetworkEndpoint{"8.8.8.8", 0});

    EXPECT_EQ(Access::ManualPeers(node.Server()), (std::vector<NetworkEndpoint>{Public(2), local}));
    // Registration makes a manual peer tried even when it is not routable.
    EXPECT_EQ(Access::TriedAddresses(node.Server()), (std::vector<NetworkEndpoint>{Public(2), local}));
    EXPECT_EQ(Access::KnownAddresses(node.Server()), std::vector<NetworkEndpoint>{Public(1)});
    EXPECT_EQ(node.OpenPeerCount(), 0u);
    // A dial would make the listening socket readable, so a poll that runs out its 100 ms without
    // an event shows that none arrived in that time.
    pollfd descriptor{listener.socket.Get(), POLLIN, 0};
    EXPECT_EQ(PollOnce(descriptor, 100), 0);
}

TEST(AddressBookTest, TakesOneAddrMessagePerPeerEveryTenSeconds) {
    TestNode node;
    ASSERT_TRUE(node.Start());
    const int64_t start = SteadyNowNs();
    // The server's time is set by hand at each step, so the test reaches both sides of the
    // ten-second limit without waiting for it.
    Access::SetNowNs(node.Server(), start);
    RawPeer peer = RawPeer::Connect(node.Port());
    // The handshake already brings an addr. It has to be read here, or the first sendAddr would
    // take it for the answer to its own getaddr.
    ASSERT_EQ(test::ShakeHands(peer), (std::vector<std::string>{"addr", "getaddr", "subver"}));

    auto sendAddr = [&](const std::vector<NetworkEndpoint>& endpoints) {
        Bytes payload;
        ASSERT_TRUE(WriteAddrPayload(endpoints, payload));
        ASSERT_TRUE(peer.SendFrame("addr", payload));
        // The answer to a later getaddr shows that the addr message has been handled.
        ASSERT_TRUE(peer.SendFrame("getaddr", {}));
        const std::vector<std::string> commands = peer.ReadCommandsUntil("addr");
        ASSERT_FALSE(commands.empty());
        ASSERT_EQ(commands.back(), "addr");
    };
    // An empty message uses up the slot as well.
    sendAddr({});
    // The time has not moved since the empty message, so Public(1) finds the slot taken.
    sendAddr({Public(1)});
    // 9.999 s after the first message, one millisecond too early.
    Access::SetNowNs(node.Server(), start + 9999000000);
    sendAddr({Public(2)});
    EXPECT_TRUE(Access::KnownAddresses(node.Server()).empty());

    // Exactly 10 s after the first message is enough. The messages dropped in between did not
    // restart the wait, or this one would be dropped as well.
    Access::SetNowNs(node.Server(), start + 10000000000);
    // The private address is left out on its own; its neighbours in the same message are kept.
    sendAddr({Public(3), NetworkEndpoint{"10.1.2.3", 51212}, Public(4)});
    EXPECT_EQ(Access::KnownAddresses(node.Server()), (std::vector<NetworkEndpoint>{Public(3), Public(4)}));
    // Only 5 s after the last message that was taken, so the count stays at two.
    Access::SetNowNs(node.Server(), start + 15000000000);
    sendAddr({Public(5)});
    EXPECT_EQ(Access::KnownAddresses(node.Server()).size(), 2u);
}

}  // namespace
}  // namespace tovu
