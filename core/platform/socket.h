#pragma once
// The thin socket layer every program uses: process-wide socket start-up, error names, and single BSD socket
// calls that report failures through errno with the names the rest of the code tests (EINTR, EINPROGRESS, ...).
#include <poll.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

namespace tovu {

// Ignores SIGPIPE for the whole process, so that writing to a connection the other side has closed fails with
// EPIPE instead of ending the program. Safe to call more than once.
void IgnoreBrokenPipe();

// Starts the process's socket support once, before main. On Linux there is nothing to start beyond making a
// peer that hangs up harmless; `started` tells whether start-up succeeded.
class WinsockGuard {
  public:
    WinsockGuard();
    ~WinsockGuard();
    WinsockGuard(const WinsockGuard&) = delete;
    WinsockGuard& operator=(const WinsockGuard&) = delete;

    bool started = false;
};

// One instance per process, shared by every unit that includes this header.
inline WinsockGuard winsockGuard;

// The error name that callers test for a failed socket call's platform error. `connecting` is true only for a
// failed non-blocking connect.
int MapSocketError(int platformError, bool connecting);

// Replaces errno with its mapped name; call right after the failing socket call.
void SetErrnoFromWsaError(bool connecting);

// Single socket calls. Each returns what the platform returns and, on failure, leaves the mapped errno.
// Sockets are plain signed values; -1 means no socket.

// A TCP stream socket of `family` (AF_INET or AF_INET6), not inherited by child processes; repeats on EINTR.
int OpenTcpSocket(int family);
// A socket of exactly the family, type and protocol a resolver gave, not inherited; repeats on EINTR.
int OpenSocket(int family, int type, int protocol);

// One address the resolver returned for a stream connection.
struct ResolvedStreamAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = 0;
    int socketType = 0;
    int protocol = 0;
};

// getaddrinfo of the host with the port as decimal text (any family, stream sockets, protocol 0, no flags); the
// addresses in the resolver's order. False on a resolver error or an empty list.
bool ResolveStreamAddresses(const std::string& host, uint16_t port, std::vector<ResolvedStreamAddress>& out);
bool SetSocketBlocking(int socket, bool blocking);
// SO_REUSEADDR: a restarted listener can bind at once, while Linux still refuses a second listener.
bool SetExclusiveAddressUse(int socket);
bool SetIpv6Only(int socket);
bool SetKeepAlive(int socket);
// TCP_NODELAY: small messages go out at once instead of waiting for the acknowledgement of earlier ones.
bool SetNoDelay(int socket);
bool SetSendTimeoutMs(int socket, int32_t timeoutMs);
bool SetReceiveTimeoutMs(int socket, int32_t timeoutMs);
// bind then listen, each repeated on EINTR.
bool BindAndListen(int socket, const sockaddr* address, socklen_t length, int backlog);
// The socket's pending error (SO_ERROR) into `error`; false when it cannot be read.
bool ReadPendingError(int socket, int& error);
// The socket's local address; false on failure.
bool LocalAddress(int socket, sockaddr_storage& address, socklen_t& length);

// One accept; the remote address lands in `address`. Returns the new socket or -1.
int AcceptConnection(int listenSocket, sockaddr_storage& address, socklen_t& length);

// One connect call: 1 connected at once, 0 under way (the socket must be non-blocking; errno is EINPROGRESS,
// EALREADY or EINTR), -1 failed.
int StartConnect(int socket, const sockaddr* address, socklen_t length);

// One poll of one socket. A negative socket fails with EBADF rather than being skipped silently.
int PollOnce(pollfd& descriptor, int timeoutMs);

// One send (never raises SIGPIPE) and one receive; the platform's byte count or -1.
ptrdiff_t SendSome(int socket, const void* data, size_t length);
ptrdiff_t ReceiveSome(int socket, void* data, size_t length);

// Largest single transfer handed to the platform.
inline constexpr size_t kMaxSocketTransfer = 0x40000000;

// Sends every byte on a blocking socket; a send time-out set on the socket bounds each call. False on the first
// error other than EINTR, or when the platform accepts no byte.
bool SendAll(int socket, ByteSpan bytes);
// The same with one steady-clock deadline (nanoseconds) for all of it: each send is bounded by the time left, so
// a peer that stops reading, or reads a byte at a time, cannot hold the sender past it. False once it passed.
bool SendAllBefore(int socket, ByteSpan bytes, int64_t deadlineNs);

}  // namespace tovu
