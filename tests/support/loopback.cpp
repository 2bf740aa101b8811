/*
 * Makes IPv4 loopback sockets for tests and reads from them under a deadline. Listeners and
 * refusing ports bind to port 0 and then ask the socket which port the kernel chose. Setup
 * failures are mostly recorded as non-fatal test failures, so callers still get an object back and
 * should expect it may hold no open socket.
 */
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/platform/socket.h"
#include "core/platform/steady_clock.h"

namespace tovu::test {

LoopbackListener ListenOnLoopback(int backlog) {
    LoopbackListener l;
    l.socket.Reset(OpenTcpSocket(AF_INET));
    EXPECT_TRUE(l.socket.IsOpen());
    l.address.sin_family = AF_INET;
    l.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(
        BindAndListen(l.socket.Get(), reinterpret_cast<const sockaddr*>(&l.address), sizeof(l.address), backlog));
    // The zeroed sin_port asked for a free port; the number is known only after the bind, and it
    // goes back into `address` so callers can connect with it directly.
    sockaddr_storage bound{};
    socklen_t length = 0;
    EXPECT_TRUE(LocalAddress(l.socket.Get(), bound, length));
    l.port = ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    l.address.sin_port = htons(l.port);
    return l;
}

// The temporary listener lives until the port has been copied out, then its socket goes with it.
uint16_t ClosedLoopbackPort() { return ListenOnLoopback().port; }

RefusingLoopbackPort HoldRefusingLoopbackPort(const char* ip) {
    RefusingLoopbackPort held;
    held.socket.Reset(OpenTcpSocket(AF_INET));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &address.sin_addr);
    // Without a listen call the kernel refuses connections here, while the bind keeps the port
    // reserved.
    EXPECT_EQ(::bind(held.socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    sockaddr_storage bound{};
    socklen_t length = 0;
    EXPECT_TRUE(LocalAddress(held.socket.Get(), bound, length));
    held.port = ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return held;
}

LoopbackPair ConnectLoopbackPair() {
    LoopbackListener l = ListenOnLoopback();
    LoopbackPair pair;
    pair.client.Reset(OpenTcpSocket(AF_INET));
    // The kernel completes the handshake from the listener's backlog, so one thread can connect
    // first and accept afterwards.
    EXPECT_EQ(::connect(pair.client.Get(), reinterpret_cast<const sockaddr*>(&l.address), sizeof(l.address)), 0);
    sockaddr_storage remote{};
    socklen_t length = 0;
    pair.server.Reset(AcceptConnection(l.socket.Get(), remote, length));
    EXPECT_TRUE(pair.server.IsOpen());
    return pair;
}

UniqueSocket ConnectToLoopbackPort(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    UniqueSocket s(OpenTcpSocket(AF_INET));
    if (s.IsOpen() && ::connect(s.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        s.Reset();
    }
    return s;
}

ReceivedBytes ReceiveUntilClosed(int socket, int32_t timeoutMs) {
    ReceivedBytes result;
    const int64_t deadlineMs = SteadyNowMs() + timeoutMs;
    char buffer[4096];
    for (int64_t now = SteadyNowMs(); now < deadlineMs; now = SteadyNowMs()) {
        pollfd descriptor{socket, POLLIN, 0};
        // Only the time left is waited for, so a peer that trickles bytes cannot extend the
        // deadline.
        const int ready = PollOnce(descriptor, static_cast<int>(deadlineMs - now));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ptrdiff_t n = ReceiveSome(socket, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        // Zero is an orderly close and a negative result an error such as a reset; both count as
        // closed.
        if (n <= 0) {
            result.closed = true;
            break;
        }
        result.bytes.append(buffer, static_cast<size_t>(n));
    }
    return result;
}

}  // namespace tovu::test
