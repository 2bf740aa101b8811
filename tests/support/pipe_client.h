#pragma once
// A test's client of the agent's local pipe: one connection, raw bytes or one framed request, and the framed reply.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovu::test {

struct PipeReply {
    bool connected = false;
    bool framed = false;  // a complete reply frame arrived
    std::string payload;  // the reply's payload when framed
    bool closed = false;  // the server hung up before a whole reply frame came
};

// The 4-byte big-endian length and the payload.
std::string FrameOf(std::string_view payload);

// Connects to the pipe name, sends `bytes` as they are and reads one reply frame (at most `timeout` in all), then
// hangs up.
PipeReply ExchangeRaw(std::string_view pipeName, std::string_view bytes,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

// ExchangeRaw of the framed request.
inline PipeReply Exchange(std::string_view pipeName, std::string_view request,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return ExchangeRaw(pipeName, FrameOf(request), timeout);
}

}  // namespace tovu::test
