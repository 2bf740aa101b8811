/*
 * Speaks the length-prefixed pipe protocol from the client side. An exchange connects, sends all
 * its bytes, reads a 4-byte header and then as many payload bytes as the header announces. One
 * deadline, taken before connecting, covers both reads, and the reply's flags show how far the
 * exchange came.
 */
#include "tests/support/pipe_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/platform/local_socket.h"

namespace tovu::test {
namespace {

// Reads up to `want` bytes into `out` until the deadline; false when the peer closed or the time ran out first.
bool ReadSome(int fd, size_t want, std::string& out, std::chrono::steady_clock::time_point deadline, bool& closed) {
    while (out.size() < want) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check instead of failing at
        // once.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[65536];
        // Capping the chunk keeps bytes past `want` in the socket, so reading the header never
        // swallows payload.
        const size_t chunk = std::min(sizeof(buffer), want - out.size());
        const ssize_t n = ::recv(fd, buffer, chunk, 0);
        if (n <= 0) {
            closed = true;
            return false;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

// The length goes most significant byte first: 258 payload bytes give the prefix 00 00 01 02.
std::string FrameOf(std::string_view payload) {
    const auto n = static_cast<uint32_t>(payload.size());
    std::string frame = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                         static_cast<char>(n)};
    frame.append(payload);
    return frame;
}

PipeReply ExchangeRaw(std::string_view pipeName, std::string_view bytes, std::chrono::milliseconds timeout) {
    PipeReply reply;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int fd = ConnectLocalPipe(pipeName, static_cast<int32_t>(timeout.count()));
    if (fd < 0) return reply;
    reply.connected = true;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string header;
    if (ReadSome(fd, 4, header, deadline, reply.closed)) {
        // Each char becomes unsigned before widening; otherwise a byte such as 0x80 could
        // sign-extend and spoil the upper bits.
        const uint32_t n = (uint32_t{static_cast<uint8_t>(header[0])} << 24) |
                           (uint32_t{static_cast<uint8_t>(header[1])} << 16) |
                           (uint32_t{static_cast<uint8_t>(header[2])} << 8) | uint32_t{static_cast<uint8_t>(header[3])};
        // A length of 0 succeeds without reading, giving a framed reply with an empty payload.
        if (ReadSome(fd, n, reply.payload, deadline, reply.closed)) reply.framed = true;
    }
    CloseLocalSocket(fd);
    return reply;
}

}  // namespace tovu::test
