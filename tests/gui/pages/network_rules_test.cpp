/*
 * Checks the rules that turn typed peer text into a node request and the node's reply into a
 * sentence for the user, by direct calls with no node or window. A peer text first gets its port,
 * then goes into an addnode request as a JSON string. The message functions take whether an answer
 * came, then its body.
 */
#include "gui/pages/network_rules.h"

#include <gtest/gtest.h>

namespace tovu::gui {
namespace {

TEST(AddPeer, PortIsAppendedOnlyWhenNoneIsNamed) {
    struct Case {
        const char* typed;
        const char* sent;
    };
    // Spaces go even from inside the address, and the colons within [::1] do not count as naming a
    // port. Blank text still gets the port, giving ":51212" and not an empty string.
    const Case cases[] = {
        {"1.2.3.4", "1.2.3.4:51212"},
        {"1.2.3.4:9000", "1.2.3.4:9000"},
        {"[::1]:9000", "[::1]:9000"},
        {"[::1]", "[::1]:51212"},
        {" 1 .2.3.4 : 7 ", "1.2.3.4:7"},
        {"   ", ":51212"},
        {"", ":51212"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizePeerText(c.typed, 51212), c.sent) << c.typed;
}

TEST(AddPeer, RequestKeepsTheTypedTextInsideItsString) {
    EXPECT_EQ(MakeAddNodeRequest("1.2.3.4:51212"), R"({"method":"addnode","node":"1.2.3.4:51212"})");
    // Typed quotes come out escaped, so the text cannot end its string early and add a second
    // method member.
    EXPECT_EQ(MakeAddNodeRequest(R"(x","method":"stop)"), R"({"method":"addnode","node":"x\",\"method\":\"stop"})");
    EXPECT_EQ(MakeAddNodeRequest("a\\b\tc"), R"({"method":"addnode","node":"a\\b\u0009c"})");
    EXPECT_EQ(MakeSetUpnpRequest(true), R"({"method":"setupnp","enable":true})");
}

TEST(AddPeer, MessagesFromTheNodesAnswer) {
    // Starts true so that the first failed call has to clear it.
    bool accepted = true;
    EXPECT_EQ(AddPeerMessage(false, "", "p", accepted), "The node did not answer.");
    EXPECT_FALSE(accepted);
    EXPECT_EQ(AddPeerMessage(true, R"({"error":"method-not-found"})", "p", accepted),
              "This node is too old for Add peer; add it to tovu.conf instead.");
    EXPECT_FALSE(accepted);
    EXPECT_EQ(AddPeerMessage(true, R"({"error":"invalid-node"})", "p", accepted), "Use IP:PORT, for example IP:51212.");
    EXPECT_EQ(AddPeerMessage(true, R"({"error":"busy"})", "p", accepted), "The node said: busy");
    EXPECT_EQ(AddPeerMessage(true, R"({"result":{"connected":true}})", "p", accepted), "Connected to p.");
    EXPECT_TRUE(accepted);
    EXPECT_EQ(AddPeerMessage(true, R"({"result":{"connected":false}})", "p", accepted),
              "Added p; the node keeps retrying it.");

    EXPECT_EQ(UpnpMessage(false, "", true),
              "The node did not answer; the setting applies the next time the node starts.");
    EXPECT_EQ(UpnpMessage(true, R"({"error":"method-not-found"})", true), "This node is too old for UPnP.");
    EXPECT_EQ(UpnpMessage(true, R"({"result":{"supported":false}})", true),
              "This build has no UPnP support; forward the port by hand (see README).");
    EXPECT_EQ(UpnpMessage(true, R"({"result":{"supported":true}})", true), "Asking the router...");
    // With false asked for, a result without a "supported" member still reads as removal.
    EXPECT_EQ(UpnpMessage(true, R"({"result":{}})", false), "Port mapping removed.");
}

}  // namespace
}  // namespace tovu::gui
