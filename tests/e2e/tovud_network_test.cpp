// tovud's networking over its RPC port: the peer list, addnode and setupnp on a lone node, and two nodes on their
// own data directories joined with --connect that greet each other and agree on the genesis tip.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/tovud_process.h"
#include "tests/support/loopback.h"
#include "tests/support/reply_members.h"
#include "tests/support/temp_dir.h"

namespace tovu::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Error(const std::string& code) { return "{\"error\":\"" + code + "\"}"; }

std::string Loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// The node's getpeerinfo reply once it lists a greeted peer that sent its version text, or the last reply.
std::string WaitForGreetedPeer(const TovudProcess& node) {
    std::string reply;
    for (const auto deadline = Clock::now() + 30s; Clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
        reply = node.Call("{\"method\":\"getpeerinfo\"}");
        if (reply.find("\"handshaken\":true") != std::string::npos &&
            reply.find("\"subver\":\"Tovu:") != std::string::npos) {
            break;
        }
    }
    return reply;
}

TEST(TovudNetwork, LoneNodeListsDialledPeersAndSwitchesPortMapping) {
    TempDir tmp;
    // Nothing listens on a port held bound: every dial of it fails.
    const RefusingLoopbackPort refusing = HoldRefusingLoopbackPort();
    const uint16_t closed = refusing.port;
    auto node = TovudProcess::StartServing(tmp.Sub("data"), {"--addnode=" + Loopback(closed)});
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->WaitUntilServing(0ms)) << node->Process().Stderr();
    ASSERT_TRUE(
        node->Process().WaitForOutput("1 peer(s) unreachable; will keep retrying in the background\n", 30s, true))
        << node->Process().Stderr();
    std::string attempts;
    for (int i = 1; i <= 3; ++i) {
        attempts +=
            "P2P connection attempt " + std::to_string(i) + "/3 to " + Loopback(closed) + " failed; retrying...\n";
    }
    EXPECT_EQ(node->Process().Stderr(), attempts + "1 peer(s) unreachable; will keep retrying in the background\n");
    EXPECT_EQ(node->Call("{\"method\":\"getpeerinfo\"}"), "{\"result\":[]}");
    // With a peer to wait for, the mining gate stays closed until one confirms our tip.
    EXPECT_EQ(node->Call("{\"method\":\"getblocktemplate\"}"),
              "{\"error\":\"node-not-synced\",\"message\":\"waiting for a first peer connection\",\"height\":0,"
              "\"peerheight\":0}");

    struct Case {
        std::string members;
        std::string reply;
    };
    const Case refusals[] = {
        {"", Error("missing-node")},
        {",\"node\":7", Error("missing-node")},
        {",\"node\":\"127.0.0.1\"", Error("invalid-node")},
        {",\"node\":\"127.0.0.1:65536\"", Error("invalid-node")},
        {",\"node\":\"bad host:51212\"", Error("invalid-node")},
    };
    for (const Case& c : refusals) {
        EXPECT_EQ(node->Call("{\"method\":\"addnode\"" + c.members + "}"), c.reply) << c.members;
    }

    // A failed dial is answered all the same.
    EXPECT_EQ(node->Call("{\"method\":\"addnode\",\"node\":\"" + Loopback(closed) + "\"}"),
              "{\"result\":{\"node\":\"" + Loopback(closed) + "\",\"connected\":false}}");

    // A listener that never answers: connected, and listed before any greeting.
    LoopbackListener silent = ListenOnLoopback();
    EXPECT_EQ(node->Call("{\"method\":\"addnode\",\"node\":\"127.0.0.1:0" + std::to_string(silent.port) + "\"}"),
              "{\"result\":{\"node\":\"" + Loopback(silent.port) + "\",\"connected\":true}}");
    const std::string peers = node->Call("{\"method\":\"getpeerinfo\"}");
    EXPECT_TRUE(peers.starts_with("{\"result\":[{\"addr\":\"" + Loopback(silent.port) +
                                  "\",\"inbound\":false,\"handshaken\":false,\"startheight\":0,\"height\":0,"
                                  "\"lastrecv\":"))
        << peers;
    EXPECT_TRUE(
        peers.ends_with(",\"syncstage\":\"idle\",\"headersverified\":0,\"headerstotal\":0,"
                        "\"subver\":\"<=1.0.2\"}]}"))
        << peers;
    const std::string info = node->Call("{\"method\":\"getblockchaininfo\"}");
    EXPECT_EQ(NumberMember(info, "connections"), "1") << info;
    EXPECT_EQ(NumberMember(info, "syncpeers"), "0") << info;
    EXPECT_NE(info.find("\"miningready\":false,\"syncstatus\":\"waiting for a first peer connection\""),
              std::string::npos)
        << info;

    const std::string on =
        "{\"result\":{\"enabled\":true,\"supported\":false,"
        "\"status\":\"unavailable (built without UPnP)\"}}";
    const std::string off = "{\"result\":{\"enabled\":false,\"supported\":false,\"status\":\"off\"}}";
    EXPECT_EQ(node->Call("{\"method\":\"setupnp\",\"enable\": true}"), on);
    EXPECT_EQ(StringMember(node->Call("{\"method\":\"getblockchaininfo\"}"), "upnp"),
              "unavailable (built without UPnP)");
    EXPECT_EQ(node->Call("{\"method\":\"setupnp\",\"enable\":1}"), off);
    EXPECT_EQ(node->Call("{\"method\":\"setupnp\",\"enable\":true}"), on);
    EXPECT_EQ(node->Call("{\"method\":\"setupnp\"}"), off);
    EXPECT_EQ(StringMember(node->Call("{\"method\":\"getblockchaininfo\"}"), "upnp"), "off");
    // The node prints the line beside its answer; the test's reader may take it up a moment later.
    EXPECT_TRUE(node->Process().WaitForOutput("UPnP: requested, but this build has no UPnP support; forward TCP " +
                                                  std::to_string(node->P2PPort()) + " on your router by hand\n",
                                              10s))
        << node->Process().Stdout();
}

TEST(TovudNetwork, TwoNodesJoinedWithConnectGreetEachOtherAndAgreeOnTheGenesisTip) {
    TempDir tmp;
    auto first = TovudProcess::StartServing(tmp.Sub("first"));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->WaitUntilServing(0ms)) << first->Process().Stderr();
    auto second = TovudProcess::StartServing(tmp.Sub("second"), {"--connect=" + Loopback(first->P2PPort())});
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(second->WaitUntilServing(0ms)) << second->Process().Stderr();
    ASSERT_TRUE(
        second->Process().WaitForOutput("dialled " + Loopback(first->P2PPort()) + "; waiting for the handshake\n", 30s))
        << second->Process().Stderr();

    // The dialling node lists the listener by its address; the listener lists the dialler by its source port.
    const std::string dialler = WaitForGreetedPeer(*second);
    EXPECT_TRUE(dialler.starts_with("{\"result\":[{\"addr\":\"" + Loopback(first->P2PPort()) +
                                    "\",\"inbound\":false,\"handshaken\":true,\"startheight\":0,\"height\":0,"))
        << dialler;
    const std::string listener = WaitForGreetedPeer(*first);
    EXPECT_TRUE(listener.starts_with("{\"result\":[{\"addr\":\"127.0.0.1:")) << listener;
    EXPECT_NE(listener.find("\"inbound\":true,\"handshaken\":true,\"startheight\":0,"), std::string::npos) << listener;
    for (const std::string& reply : {dialler, listener}) {
        EXPECT_EQ(reply.find("},{"), std::string::npos) << "one peer each: " << reply;
    }

    const std::string genesis(kMainnetGenesisHex);
    for (const TovudProcess* node : {first.get(), second.get()}) {
        const std::string info = node->Call("{\"method\":\"getblockchaininfo\"}");
        EXPECT_EQ(StringMember(info, "bestblockhash"), genesis) << info;
        EXPECT_EQ(NumberMember(info, "height"), "0") << info;
        EXPECT_EQ(NumberMember(info, "connections"), "1") << info;
        EXPECT_EQ(NumberMember(info, "syncpeers"), "1") << info;
        EXPECT_EQ(NumberMember(info, "behind"), "0") << info;
        for (const std::string key : {"\"peerheightknown\":", "\"synced\":", "\"miningready\":", "\"syncstatus\":\"",
                                      "\"syncstage\":\"", "\"headerstotal\":"}) {
            EXPECT_NE(info.find(key), std::string::npos) << key << " not in " << info;
        }
    }
    // The dialler's gate needs peers; the greeting confirmed its tip.
    const std::string work =
        second->Call("{\"method\":\"getblocktemplate\",\"payoutcommitment\":\"" + std::string(64, 'a') + "\"}");
    EXPECT_TRUE(work.starts_with("{\"result\":{\"version\":1,\"previousblockhash\":\"" + genesis + "\",")) << work;
    EXPECT_EQ(second->Process().Stderr(), "");
}

}  // namespace
}  // namespace tovu::test
