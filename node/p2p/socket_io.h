#pragma once
// The peer connection's socket operations: dialling with a fixed limit, exact reads under time limits, and the
// listening sockets. Waits notice within about 100 ms when another thread shuts the socket down
// (core/platform/socket_registry.h); failures leave errno set.
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>

namespace tovu {

// Connects within 3 seconds, whatever the platform's own limit; the socket is left blocking on success. On
// failure the caller closes the socket.
bool ConnectWithTimeout(int socket, const sockaddr* address, socklen_t length);

// A new TCP socket of `family` connected with ConnectWithTimeout, or -1 with nothing left open.
int ConnectNewSocket(int family, const sockaddr* address, socklen_t length);

// Receives exactly buffer.size() bytes. Without a deadline the first bytes may take `firstWaitMs` (negative: no
// limit) and the rest `completionMs` after the first ones arrived; with `deadlineNs` (steady-clock nanoseconds)
// every wait ends at that deadline instead. A closed, reset or shut-down connection fails.
bool ReceiveExact(int socket, std::span<uint8_t> buffer, int32_t firstWaitMs, int32_t completionMs,
                  std::optional<int64_t> deadlineNs = std::nullopt);

// A socket listening on the any-address of AF_INET or AF_INET6 (IPv6 only) with a backlog of 32, or -1.
int OpenListenSocket(int family, uint16_t port);

}  // namespace tovu
