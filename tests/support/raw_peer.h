#pragma once
// A peer that speaks the node's wire protocol by hand over loopback: frames written and read one at a time, for
// tests that play the other side of a node's peer connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chain_params.h"
#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "core/platform/steady_clock.h"
#include "node/p2p/frame_header.h"
#include "node/p2p/handshake_payloads.h"
#include "node/p2p/socket_io.h"
#include "tests/support/loopback.h"

namespace tovu::test {

// A TCP peer driven by hand, framing with one network's wire magic (the regression-test network's unless told
// otherwise).
class RawPeer {
  public:
    // Takes over an accepted connection.
    static RawPeer Adopt(UniqueSocket socket, uint32_t magic = RegtestParams().wireMagic) {
        RawPeer peer;
        peer.socket_ = std::move(socket);
        peer.magic_ = magic;
        return peer;
    }

    // Connects to 127.0.0.1:port from `sourceIp` (any 127.0.0.0/8 address).
    static RawPeer Connect(uint16_t port, const char* sourceIp = "127.0.0.1",
                           uint32_t magic = RegtestParams().wireMagic) {
        RawPeer peer;
        peer.magic_ = magic;
        peer.socket_.Reset(OpenTcpSocket(AF_INET));
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, sourceIp, &source.sin_addr);
        EXPECT_EQ(::bind(peer.socket_.Get(), reinterpret_cast<const sockaddr*>(&source), sizeof(source)), 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(port);
        EXPECT_EQ(::connect(peer.socket_.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof(target)), 0);
        sockaddr_storage local{};
        socklen_t length = 0;
        if (LocalAddress(peer.socket_.Get(), local, length)) {
            peer.localPort_ = ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
        }
        peer.name_ = std::string(sourceIp) + ":" + std::to_string(peer.localPort_);
        return peer;
    }

    // How the server names this connection.
    const std::string& Name() const { return name_; }

    bool SendBytes(ByteSpan bytes) { return SendAll(socket_.Get(), bytes); }
    // A frame with the given header fields; the magic defaults to the peer's own.
    bool SendFrame(std::string_view command, ByteSpan payload, std::optional<uint32_t> declaredLength = {},
                   std::optional<uint32_t> frameMagic = {}) {
        const uint32_t magic = frameMagic.value_or(magic_);
        Bytes frame = {static_cast<uint8_t>(magic >> 24), static_cast<uint8_t>(magic >> 16),
                       static_cast<uint8_t>(magic >> 8), static_cast<uint8_t>(magic)};
        for (size_t i = 0; i < kCommandFieldBytes; ++i) {
            frame.push_back(i < command.size() ? static_cast<uint8_t>(command[i]) : 0);
        }
        const uint32_t length = declaredLength.value_or(static_cast<uint32_t>(payload.size()));
        for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<uint8_t>(length >> shift));
        frame.insert(frame.end(), payload.begin(), payload.end());
        return SendBytes(frame);
    }
    bool SendHello(const HelloPayload& hello) {
        Bytes payload;
        for (uint32_t v : {hello.version, hello.networkId}) {
            for (int i = 0; i < 4; ++i) payload.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
        payload.insert(payload.end(), hello.genesisHash.begin(), hello.genesisHash.end());
        payload.insert(payload.end(), hello.tipHash.begin(), hello.tipHash.end());
        for (int i = 0; i < 8; ++i) payload.push_back(static_cast<uint8_t>(hello.tipHeight >> (8 * i)));
        return SendFrame(kCommandHello, payload);
    }

    // The next frame within `timeoutMs`.
    bool ReadFrame(FrameHeader& header, Bytes& payload, int32_t timeoutMs = 5000) {
        const int64_t deadline = SteadyNowNs() + int64_t{timeoutMs} * 1000000;
        Bytes raw(kFrameHeaderBytes);
        if (!ReceiveExact(socket_.Get(), raw, timeoutMs, timeoutMs, deadline)) return false;
        if (!ReadFrameHeader(raw, magic_, header)) return false;
        payload.assign(header.payloadLength, 0);
        return payload.empty() || ReceiveExact(socket_.Get(), payload, timeoutMs, timeoutMs, deadline);
    }
    // Skips other frames until one of `command` arrives within `timeoutMs`; false when none does.
    bool ReadCommand(std::string_view command, Bytes& payload, int32_t timeoutMs = 5000) {
        const int64_t deadline = SteadyNowMs() + timeoutMs;
        FrameHeader header;
        for (;;) {
            const int64_t left = deadline - SteadyNowMs();
            if (left <= 0 || !ReadFrame(header, payload, static_cast<int32_t>(left))) return false;
            if (header.command == command) return true;
        }
    }
    // Commands of the frames that arrive until `last` has been read.
    std::vector<std::string> ReadCommandsUntil(std::string_view last, int32_t timeoutMs = 5000) {
        std::vector<std::string> commands;
        FrameHeader header;
        Bytes payload;
        while (ReadFrame(header, payload, timeoutMs)) {
            commands.push_back(header.command);
            if (header.command == last) break;
        }
        return commands;
    }
    // The server closed the connection within `timeoutMs` (anything it sent first is discarded).
    bool ClosedWithin(int32_t timeoutMs) { return ReceiveUntilClosed(socket_.Get(), timeoutMs).closed; }

  private:
    UniqueSocket socket_;
    uint32_t magic_ = 0;
    uint16_t localPort_ = 0;
    std::string name_;
};

// Reads the server's hello, answers with `hello` and returns the commands the server sends up to its subver.
inline std::vector<std::string> ShakeHands(RawPeer& peer, const HelloPayload& hello) {
    FrameHeader header;
    Bytes payload;
    if (!peer.ReadFrame(header, payload) || header.command != "hello") return {};
    if (!peer.SendHello(hello)) return {};
    return peer.ReadCommandsUntil("subver");
}

}  // namespace tovu::test
