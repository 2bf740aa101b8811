#pragma once
// One RPC exchange over a real loopback connection, as a client sees it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform/socket.h"
#include "tests/support/loopback.h"

namespace tovu::test {

inline std::string ExpectedReplyHeader(size_t bodyLength) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(bodyLength) +
           "\r\nConnection: close\r\n\r\n";
}

inline ByteSpan TextBytes(std::string_view text) {
    return ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Sends the request without closing the sending side, so a reply proves the server found the request complete
// on its own, and collects everything until the server closes.
inline ReceivedBytes SendRequest(uint16_t port, std::string_view request, int32_t timeoutMs = 10000) {
    UniqueSocket client = ConnectToLoopbackPort(port);
    EXPECT_TRUE(client.IsOpen());
    SendAll(client.Get(), TextBytes(request));
    return ReceiveUntilClosed(client.Get(), timeoutMs);
}

// The body of an HTTP 200 reply with the server's exact header; a test failure otherwise.
inline std::string ReplyBody(const ReceivedBytes& received) {
    EXPECT_TRUE(received.closed);
    const size_t end = received.bytes.find("\r\n\r\n");
    if (end == std::string::npos) {
        ADD_FAILURE() << "no reply header in: " << received.bytes;
        return "";
    }
    std::string body = received.bytes.substr(end + 4);
    EXPECT_EQ(received.bytes.substr(0, end + 4), ExpectedReplyHeader(body.size()));
    return body;
}

}  // namespace tovu::test
