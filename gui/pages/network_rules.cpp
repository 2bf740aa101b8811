/*
 * Builds the node requests behind the Network page and words the node's replies for the user. A
 * typed peer goes through NormalizePeerText first, then MakeAddNodeRequest, and AddPeerMessage
 * later names that same normalized text. The functions keep no state: the caller does the RPC call
 * and passes in whether an answer came.
 */
#include "gui/pages/network_rules.h"

#include <cstdio>

#include "gui/shell/text_util.h"

namespace tovu::gui {

std::string NormalizePeerText(std::string_view text, uint16_t p2pPort) {
    std::string peer;
    for (char c : text)
        if (c != ' ') peer.push_back(c);
    // In a bracketed IPv6 address the inner colons say nothing about a port, so "]:" is looked for
    // instead. With p2pPort 51212, "[::1]" becomes "[::1]:51212", while "host:9000" stays as
    // typed.
    const bool hasPort =
        !peer.empty() && (peer[0] == '[' ? peer.find("]:") != std::string::npos : peer.find(':') != std::string::npos);
    if (!hasPort) peer += ":" + std::to_string(p2pPort);
    return peer;
}

std::string MakeAddNodeRequest(const std::string& peer) {
    // The peer is typed by the user: a quote or backslash left as it is would end the string and let the
    // rest of the text become members of the request.
    std::string escaped;
    for (char c : peer) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test
        // below 0x20 without this cast.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            escaped += '\\';
            escaped += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            escaped += buf;
        } else {
            escaped += c;
        }
    }
    return "{\"method\":\"addnode\",\"node\":\"" + escaped + "\"}";
}

std::string MakeSetUpnpRequest(bool enable) {
    return std::string("{\"method\":\"setupnp\",\"enable\":") + (enable ? "true" : "false") + "}";
}

std::string AddPeerMessage(bool answered, const std::string& reply, const std::string& peer, bool& accepted) {
    accepted = false;
    if (!answered) return "The node did not answer.";
    if (reply.find("\"error\"") != std::string::npos) {
        const std::string error = JsonFindField(reply, "error");
        if (error == "method-not-found") return "This node is too old for Add peer; add it to tovu.conf instead.";
        if (error == "invalid-node") return "Use IP:PORT, for example IP:51212.";
        return "The node said: " + error;
    }
    accepted = true;
    // A reply without "connected" true still counts as accepted, so the caller may save the peer.
    if (JsonFindField(reply, "connected") == "true") return "Connected to " + peer + ".";
    return "Added " + peer + "; the node keeps retrying it.";
}

std::string UpnpMessage(bool answered, const std::string& reply, bool enable) {
    if (!answered) return "The node did not answer; the setting applies the next time the node starts.";
    if (reply.find("\"error\"") != std::string::npos) {
        const std::string error = JsonFindField(reply, "error");
        if (error == "method-not-found") return "This node is too old for UPnP.";
        return "The node said: " + error;
    }
    if (JsonFindField(reply, "supported") == "false")
        return "This build has no UPnP support; forward the port by hand (see README).";
    return enable ? "Asking the router..." : "Port mapping removed.";
}

}  // namespace tovu::gui
