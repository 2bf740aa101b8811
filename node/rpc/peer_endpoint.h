#pragma once
// A peer address as the node's options name it. This mirrors the peer-to-peer layer's endpoint and is
// replaced by it once the node library links that layer.
#include <cstdint>
#include <string>
#include <string_view>

namespace tovu {

struct PeerEndpoint {
    std::string host;
    uint16_t port = 0;

    // "HOST:PORT" or "[IPv6]:PORT"; the host is 1 to 255 characters without whitespace or square brackets.
    // Fills `out` only on success.
    static bool Parse(std::string_view text, PeerEndpoint& out);
    // One or more decimal digits, value 1 to 65535, leading zeros allowed. Writes `out` only on success.
    static bool ParsePort(std::string_view text, uint16_t& out);
    // Host, colon, decimal port; an IPv6 host in square brackets.
    std::string ToString() const;
};

}  // namespace tovu
