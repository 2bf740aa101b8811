// The peer and network control methods on a regression-test node: getpeerinfo's members in order for
// handshaken and half-open peers, addnode's registration, dial and refusals, and setupnp's byte search of the
// request text with the port-mapping manager's replies.
#include "node/rpc/peer_methods.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/p2p/upnp_manager.h"
#include "tests/node/rpc/regtest_node.h"

namespace tovu {
namespace {

using test::RegtestNode;

// The code is inserted without escaping, so it must hold no quote or backslash.
std::string Error(const std::string& code) { return "{\"error\":\"" + code + "\"}"; }

// The params member is ignored. The headers total is fetched while a peer's entry is written, so
// with no peers the progress callback must not run at all.
TEST(GetPeerInfo, AnswersAnEmptyArrayWithoutPeers) {
    RegtestNode node;
    EXPECT_EQ(node.Call("getpeerinfo", "\"params\":[1]"), "{\"result\":[]}");
    EXPECT_EQ(node.Network().progressReads, 0);
}

TEST(GetPeerInfo, ListsEveryOpenConnectionInTableOrderWithTheNodeWideHeadersTotal) {
    RegtestNode node;
    test::ScriptedNetwork& net = node.Network();
    // The total is set on the node's progress rather than on a peer, so the same 321 has to appear
    // in both entries below.
    net.progress.headersTotal = 321;
    net.peers = {
        PeerSyncInfo{.addr = "203.0.113.7:51212",
                     .inbound = false,
                     .handshaken = true,
                     .startHeight = 300,
                     .height = 310,
                     .lastRecvSeconds = 4,
                     .syncStage = "blocks",
                     .headersHeight = 305,
                     .subver = "Tovu \"v1.0.5\"\\x"},
        // Connected but not yet greeted: nothing announced, a clock reading that went backwards.
        PeerSyncInfo{.addr = "[2001:db8::1]:40000",
                     .inbound = true,
                     .handshaken = false,
                     .lastRecvSeconds = -1,
                     .syncStage = "idle",
                     .subver = ""},
    };
    // The comparison is on the whole text, so it fixes member order as well as values. The first
    // peer's subver has its quotes and backslash escaped. The second peer leaves its heights unset
    // and gets zeros, its -1 passes through unclamped, and its empty subver is replaced by
    // "<=1.0.2".
    EXPECT_EQ(node.Call("getpeerinfo", ""),
              "{\"result\":[{\"addr\":\"203.0.113.7:51212\",\"inbound\":false,\"handshaken\":true,\"startheight\":300,"
              "\"height\":310,\"lastrecv\":4,\"syncstage\":\"blocks\",\"headersverified\":305,\"headerstotal\":321,"
              "\"subver\":\"Tovu \\\"v1.0.5\\\"\\\\x\"},"
              "{\"addr\":\"[2001:db8::1]:40000\",\"inbound\":true,\"handshaken\":false,\"startheight\":0,"
              "\"height\":0,\"lastrecv\":-1,\"syncstage\":\"idle\",\"headersverified\":0,\"headerstotal\":321,"
              "\"subver\":\"<=1.0.2\"}]}");
    // The total is read once for each peer.
    EXPECT_EQ(net.progressReads, 2);
}

// Each accepted request must both register and dial, and the reply's connected member carries only
// the dial's outcome. A refused request must do neither.
TEST(AddNode, RegistersAndDialsTheCanonicalEndpointOrRefusesWithoutChangingAnything) {
    struct Case {
        std::string members;
        bool connects;
        std::string reply;
        // The endpoint's text as registered; empty marks a case that must be refused.
        std::string registered;
    };
    // The first three cases are accepted, and the port is rewritten as a plain number, so 0051212
    // comes back as 51212. Then come the two kinds of refusal. A key that is absent, not a string
    // or given twice counts as missing-node. A string that does not parse is invalid-node: no
    // port, port 0, port 65536 (one above the 16-bit range), a space in the host, or nothing at
    // all.
    const Case cases[] = {
        {"\"node\":\"198.51.100.2:51212\"", true, "{\"result\":{\"node\":\"198.51.100.2:51212\",\"connected\":true}}",
         "198.51.100.2:51212"},
        // A failed dial still registers the peer for later redials.
        {"\"node\":\"seed.example:0051212\"", false,
         "{\"result\":{\"node\":\"seed.example:51212\",\"connected\":false}}", "seed.example:51212"},
        {"\"node\":\"[::1]:51212\"", false, "{\"result\":{\"node\":\"[::1]:51212\",\"connected\":false}}",
         "[::1]:51212"},
        {"", false, Error("missing-node"), ""},
        {"\"node\":51212", false, Error("missing-node"), ""},
        {"\"node\":\"a:1\",\"node\":\"b:2\"", false, Error("missing-node"), ""},
        {"\"node\":\"198.51.100.2\"", false, Error("invalid-node"), ""},
        {"\"node\":\"198.51.100.2:0\"", false, Error("invalid-node"), ""},
        {"\"node\":\"198.51.100.2:65536\"", false, Error("invalid-node"), ""},
        {"\"node\":\"bad host:51212\"", false, Error("invalid-node"), ""},
        {"\"node\":\"\"", false, Error("invalid-node"), ""},
    };
    for (const Case& c : cases) {
        // A fresh node for each case starts with empty recordings, so the counts below belong to
        // this request alone.
        RegtestNode node;
        test::ScriptedNetwork& net = node.Network();
        net.connectSucceeds = c.connects;
        EXPECT_EQ(node.Call("addnode", c.members), c.reply) << c.members;
        if (c.registered.empty()) {
            EXPECT_TRUE(net.manualPeers.empty()) << c.members;
            EXPECT_TRUE(net.dialled.empty()) << c.members;
            continue;
        }
        // Asserted rather than expected, because the next line indexes the vector and must not run
        // when it is empty.
        ASSERT_EQ(net.manualPeers.size(), 1u) << c.members;
        EXPECT_EQ(net.manualPeers[0].ToString(), c.registered);
        ASSERT_EQ(net.dialled.size(), 1u) << c.members;
        // The dial must use the very endpoint that was registered, not a second reading of the
        // request text.
        EXPECT_EQ(net.dialled[0], net.manualPeers[0]);
    }
}

TEST(SetUpnp, SwitchesOnOnlyForTheExactTrueBytesAndReportsTheManagersState) {
    struct Case {
        std::string request;
        bool on;
    };
    // The match allows no space or one space after the colon, and none before it. Two spaces, a
    // space before the colon, or a quoted "true" therefore leave the mapping off. The third case
    // shows that a nested match wins even though the top-level member says false.
    const Case cases[] = {
        {"{\"method\":\"setupnp\",\"enable\":true}", true},
        {"{\"method\":\"setupnp\",\"enable\": true}", true},
        // Found anywhere in the text: inside another member's value, or in the HTTP head.
        {"{\"method\":\"setupnp\",\"x\":{\"enable\":true},\"enable\":false}", true},
        {"POST / HTTP/1.1\r\nX-Note: \"enable\":true\r\n\r\n{\"method\":\"setupnp\"}", true},
        // An escaped quote breaks the bytes.
        {"{\"method\":\"setupnp\",\"note\":\"\\\"enable\\\":true\"}", false},
        {"{\"method\":\"setupnp\",\"enable\":false}", false},
        {"{\"method\":\"setupnp\"}", false},
        {"{\"method\":\"setupnp\",\"enable\":1}", false},
        {"{\"method\":\"setupnp\",\"enable\" : true}", false},
        {"{\"method\":\"setupnp\",\"enable\":  true}", false},
        {"{\"method\":\"setupnp\",\"enable\":\"true\"}", false},
    };
    // One node and one manager serve all cases, so state carries over. The first refused text
    // follows four that switched on, which proves that a request without the match switches the
    // manager off rather than leaving it as it was.
    RegtestNode node;
    UPnPManager upnp(51212);
    // The methods were installed when the node was constructed, so this works only because they
    // look up the manager in the context at call time.
    node.Context().upnp = &upnp;
    for (const Case& c : cases) {
        // These texts hold for a build without UPnP support. There enabled still follows the
        // request, while supported stays false and the status says why nothing is mapped.
        const std::string status = c.on ? "unavailable (built without UPnP)" : "off";
        // The one-argument Call passes the text through untouched, which the case with an HTTP
        // head needs.
        EXPECT_EQ(node.Call(c.request), std::string("{\"result\":{\"enabled\":") + (c.on ? "true" : "false") +
                                            ",\"supported\":false,\"status\":\"" + status + "\"}}")
            << c.request;
        EXPECT_EQ(upnp.Status(), status);
    }
    // The manager is declared after the node and so is destroyed first; clearing the pointer keeps
    // the context from holding a dead address during the node's teardown.
    node.Context().upnp = nullptr;
}

// The context is left without a manager here. The request itself is one that would switch mapping
// on, so the error can come only from the absent manager.
TEST(SetUpnp, RefusesWithoutAPortMappingManager) {
    RegtestNode node;
    EXPECT_EQ(node.Call("{\"method\":\"setupnp\",\"enable\":true}"), Error("upnp-not-available"));
}

}  // namespace
}  // namespace tovu
