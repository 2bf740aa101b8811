/*
 * Converts a peer address between its text form and a host and port pair. Parse splits the text,
 * then checks both halves before it writes anything; ToString puts back the brackets that an IPv6
 * host needs.
 */
#include "node/rpc/peer_endpoint.h"

namespace tovu {

namespace {

bool IsValidHost(std::string_view host) {
    if (host.empty() || host.size() > 255) return false;
    for (const char c : host) {
        if (c == '[' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            return false;
        }
    }
    return true;
}

}  // namespace

bool PeerEndpoint::ParsePort(std::string_view text, uint16_t& out) {
    if (text.empty()) return false;
    uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Checked after each digit, so the value never exceeds 655359 and cannot wrap however long
        // the text is; "65536" fails here, while "00080" gives 80.
        if (value > 65535) return false;
    }
    if (value == 0) return false;
    out = static_cast<uint16_t>(value);
    return true;
}

bool PeerEndpoint::Parse(std::string_view text, PeerEndpoint& out) {
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        // For "[::1]:80" the bracket closes at index 4, so the host is the three characters from
        // index 1 and the port starts at index 6.
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        // The last colon splits, so "::1:80" without brackets gives host "::1" and port 80, which
        // ToString writes as "[::1]:80".
        const size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    uint16_t portValue = 0;
    if (!IsValidHost(host) || !ParsePort(port, portValue)) return false;
    out.host = std::string(host);
    out.port = portValue;
    return true;
}

std::string PeerEndpoint::ToString() const {
    const std::string portText = std::to_string(port);
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + portText;
    return host + ":" + portText;
}

}  // namespace tovu
