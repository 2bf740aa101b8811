/*
 * Opens, connects and reads TCP sockets with poll-based waits, so that no step depends on the
 * platform's own time limits. Time limits are turned into steady-clock deadlines, and each new
 * round of a loop computes what is left, so partial progress does not extend them. Functions
 * report failure by false or -1; ConnectWithTimeout leaves the socket open for its caller to
 * close, while OpenListenSocket closes the one it made.
 */
#include "node/p2p/socket_io.h"

#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "core/platform/steady_clock.h"

namespace tovu {

namespace {

constexpr int64_t kConnectLimitNs = 3000000000;
constexpr int kListenBacklog = 32;

// Rounded up: a wait of the truncated value would end before the deadline and fail early.
int32_t RemainingMs(int64_t deadlineNs, int64_t nowNs) {
    // With 1500000 ns left this gives 2 ms, and with 1 ns left 1 ms; a deadline already passed is
    // clamped to 0.
    const int64_t ms = (deadlineNs - nowNs + 999999) / 1000000;
    return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// The socket is made non-blocking so that the connect can be waited for with a limit. StartConnect
// returns a negative value on failure, 0 while the connect is in progress and a positive value
// when it is already done, in which case the wait is skipped.
bool ConnectWithTimeout(int socket, const sockaddr* address, socklen_t length) {
    if (!SetSocketBlocking(socket, false)) return false;
    const int started = StartConnect(socket, address, length);
    if (started < 0) return false;
    if (started == 0) {
        const int64_t deadlineNs = SteadyNowNs() + kConnectLimitNs;
        for (;;) {
            const int64_t nowNs = SteadyNowNs();
            if (nowNs >= deadlineNs) return false;
            pollfd d{socket, POLLWRNORM, 0};
            const int r = PollOnce(d, RemainingMs(deadlineNs, nowNs));
            if (r < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (r == 0) return false;
            break;
        }
        // Becoming writable says only that the attempt has finished; the pending error tells
        // whether it succeeded.
        int pending = 0;
        if (!ReadPendingError(socket, pending) || pending != 0) return false;
    }
    return SetSocketBlocking(socket, true);
}

bool ReceiveExact(int socket, std::span<uint8_t> buffer, int32_t firstWaitMs, int32_t completionMs,
                  std::optional<int64_t> deadlineNs) {
    size_t received = 0;
    std::optional<int64_t> localDeadlineNs;
    while (received < buffer.size()) {
        int32_t timeoutMs = firstWaitMs;
        const std::optional<int64_t>& deadline = deadlineNs ? deadlineNs : localDeadlineNs;
        if (deadline) {
            const int64_t nowNs = SteadyNowNs();
            if (nowNs >= *deadline) return false;
            timeoutMs = std::max<int32_t>(RemainingMs(*deadline, nowNs), 1);
        }
        pollfd d{socket, POLLRDNORM | POLLRDBAND, 0};
        int r;
        do {
            r = PollSocket(d, timeoutMs);
        } while (r < 0 && errno == EINTR);
        if (r <= 0) return false;
        if (d.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;

        const ptrdiff_t got = ReceiveSome(socket, buffer.data() + received, buffer.size() - received);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false;
        if (!deadlineNs && received == 0) {
            // Set once, when the first bytes arrive. With completionMs at 5000 and first bytes
            // after 2 s, the rest must be in by 7 s, however many small pieces it comes in.
            localDeadlineNs = SteadyNowNs() + static_cast<int64_t>(completionMs) * 1000000;
        }
        received += static_cast<size_t>(got);
    }
    return true;
}

int OpenListenSocket(int family, uint16_t port) {
    if (family != AF_INET && family != AF_INET6) return -1;
    int s = OpenTcpSocket(family);
    if (s < 0) return -1;
    bool ok = SetExclusiveAddressUse(s);
    sockaddr_storage any{};
    socklen_t anyLength = 0;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&any);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        v4->sin_port = htons(port);
        anyLength = sizeof(sockaddr_in);
    } else {
        // Keeps the IPv6 socket off IPv4 traffic, so that a separate IPv4 socket can listen on the
        // same port.
        ok = ok && SetIpv6Only(s);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&any);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_any;
        v6->sin6_port = htons(port);
        anyLength = sizeof(sockaddr_in6);
    }
    ok = ok && BindAndListen(s, reinterpret_cast<const sockaddr*>(&any), anyLength, kListenBacklog);
    if (!ok) {
        // Closing may overwrite errno, and the caller needs the error that made the set-up fail.
        const int saved = errno;
        CloseSocket(s);
        errno = saved;
        return -1;
    }
    return s;
}

}  // namespace tovu
