/*
 * Wraps the Linux socket calls so that a failure reaches the caller as a return value plus an
 * errno narrowed by MapSocketError to a fixed set. Calls that open, configure, bind or listen
 * repeat on EINTR, while accept, connect, poll, send and receive make one attempt and leave any
 * retry to their caller. A non-blocking client resolves, opens, starts the connect, polls for
 * writability and then reads the pending error. Apart from errno and the process's SIGPIPE
 * setting, the calls share no state.
 */
#include "core/platform/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "core/platform/steady_clock.h"

namespace tovu {

void IgnoreBrokenPipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

WinsockGuard::WinsockGuard() {
    IgnoreBrokenPipe();
    started = true;
}

WinsockGuard::~WinsockGuard() = default;

// Linux already reports a connect that is under way as EINPROGRESS, so `connecting` changes nothing here: a
// would-block from connect means no local port was free, a real failure that must not be waited on.
int MapSocketError(int platformError, [[maybe_unused]] bool connecting) {
    switch (platformError) {
        case EINTR:
        case EBADF:
        case EACCES:
        case EINVAL:
        case EMFILE:
        case EINPROGRESS:
        case EALREADY:
        case EMSGSIZE:
        case ENOPROTOOPT:
        case EPROTONOSUPPORT:
        case EAFNOSUPPORT:
        case EADDRINUSE:
        case EADDRNOTAVAIL:
        case ENETUNREACH:
        case ECONNABORTED:
        case ECONNRESET:
        case ENOBUFS:
        case ENOTCONN:
        case ETIMEDOUT:
        case ECONNREFUSED:
        case EHOSTUNREACH:
            return platformError;
        // On Linux EWOULDBLOCK and EAGAIN are the same number, so this label covers both; adding a
        // case for EAGAIN would be a duplicate label.
        case EWOULDBLOCK:
            return EWOULDBLOCK;
        case ENOTSOCK:
            return EBADF;
        case ESOCKTNOSUPPORT:
        case EPFNOSUPPORT:
            return EAFNOSUPPORT;
        // Anything not listed, ENOMEM for instance, becomes EIO, so callers only have to test the
        // names above.
        default:
            return EIO;
    }
}

// Reads the errno it replaces, so no other library call may come between the failure and this one.
// Mapping twice is harmless, since each result maps to itself.
void SetErrnoFromWsaError(bool connecting) { errno = MapSocketError(errno, connecting); }

namespace {

// Returns false with the mapped errno on the first failure other than EINTR; an interrupted call
// is simply made again with the same value.
bool SetOption(int socket, int level, int name, const void* value, socklen_t length) {
    for (;;) {
        if (setsockopt(socket, level, name, value, length) == 0) return true;
        SetErrnoFromWsaError(false);
        if (errno != EINTR) return false;
    }
}

bool SetIntOption(int socket, int level, int name, int value) {
    return SetOption(socket, level, name, &value, sizeof(value));
}

bool SetTimeoutOption(int socket, int name, int32_t timeoutMs) {
    timeval tv{};
    // Negative values are raised to 0, which the kernel takes as no time-out at all, so 0 and
    // below both mean waiting without limit.
    const int32_t ms = std::max<int32_t>(timeoutMs, 0);
    tv.tv_sec = ms / 1000;
    // The remainder goes into microseconds: 1500 ms becomes 1 s and 500000 us, which keeps tv_usec
    // below the 1000000 the kernel requires.
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return SetOption(socket, SOL_SOCKET, name, &tv, sizeof(tv));
}

}  // namespace

int OpenTcpSocket(int family) {
    for (;;) {
        // SOCK_CLOEXEC sets the flag in the same call, so a fork and exec in another thread cannot
        // slip in between and inherit the socket.
        const int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (s >= 0) return s;
        SetErrnoFromWsaError(false);
        if (errno != EINTR) return -1;
    }
}

int OpenSocket(int family, int type, int protocol) {
    for (;;) {
        const int s = ::socket(family, type | SOCK_CLOEXEC, protocol);
        if (s >= 0) return s;
        SetErrnoFromWsaError(false);
        if (errno != EINTR) return -1;
    }
}

namespace {
// Lets unique_ptr release the resolver's list, so it is freed on every way out, including a
// push_back that throws.
struct AddrinfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
}  // namespace

bool ResolveStreamAddresses(const std::string& host, uint16_t port, std::vector<ResolvedStreamAddress>& out) {
    out.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    // On failure there is no list to free, which is why ownership is taken only after this check.
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw) != 0) return false;
    const std::unique_ptr<addrinfo, AddrinfoFree> list(raw);
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        // The length check keeps the copy below inside the sockaddr_storage; an entry without an
        // address or too long for it is skipped, not treated as an error.
        if (ai->ai_addr == nullptr || ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        ResolvedStreamAddress a;
        std::memcpy(&a.address, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        a.family = ai->ai_family;
        a.socketType = ai->ai_socktype;
        a.protocol = ai->ai_protocol;
        out.push_back(a);
    }
    return !out.empty();
}

bool SetSocketBlocking(int socket, bool blocking) {
    for (;;) {
        const int flags = fcntl(socket, F_GETFL);
        if (flags >= 0) {
            const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
            // Changes only O_NONBLOCK and keeps the other status flags; when the mode is already
            // right the second system call is left out.
            if (wanted == flags || fcntl(socket, F_SETFL, wanted) == 0) return true;
        }
        SetErrnoFromWsaError(false);
        if (errno != EINTR) return false;
    }
}

bool SetExclusiveAddressUse(int socket) { return SetIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1); }

bool SetIpv6Only(int socket) { return SetIntOption(socket, IPPROTO_IPV6, IPV6_V6ONLY, 1); }

bool SetKeepAlive(int socket) { return SetIntOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1); }

bool SetNoDelay(int socket) { return SetIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1); }

bool SetSendTimeoutMs(int socket, int32_t timeoutMs) { return SetTimeoutOption(socket, SO_SNDTIMEO, timeoutMs); }

bool SetReceiveTimeoutMs(int socket, int32_t timeoutMs) { return SetTimeoutOption(socket, SO_RCVTIMEO, timeoutMs); }

bool BindAndListen(int socket, const sockaddr* address, socklen_t length, int backlog) {
    // Errors from bind and listen look the same to the caller, apart from errno; the socket stays
    // open either way and is still the caller's to close.
    while (::bind(socket, address, length) != 0) {
        SetErrnoFromWsaError(false);
        if (errno != EINTR) return false;
    }
    while (::listen(socket, backlog) != 0) {
        SetErrnoFromWsaError(false);
        if (errno != EINTR) return false;
    }
    return true;
}

bool ReadPendingError(int socket, int& error) {
    for (;;) {
        int value = 0;
        socklen_t length = sizeof(value);
        // Reading SO_ERROR also clears it, so a second call reports 0 unless a new error has come
        // in; `error` is written only on success.
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &value, &length) == 0) {
            error = value;
            return true;
        }
        SetErrnoFromWsaError(false);
        if (errno != EINTR) return false;
    }
}

bool LocalAddress(int socket, sockaddr_storage& address, socklen_t& length) {
    address = {};
    // Goes in as the room available and comes back as the address's real size, so it must be set
    // before each call.
    length = sizeof(address);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) return true;
    SetErrnoFromWsaError(false);
    return false;
}

int AcceptConnection(int listenSocket, sockaddr_storage& address, socklen_t& length) {
    address = {};
    length = sizeof(address);
    // accept4 marks the new socket close-on-exec at once; blocking mode is not taken over from the
    // listener, so the caller sets it if needed.
    const int s = accept4(listenSocket, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (s < 0) SetErrnoFromWsaError(false);
    return s;
}

int StartConnect(int socket, const sockaddr* address, socklen_t length) {
    if (::connect(socket, address, length) == 0) return 1;
    SetErrnoFromWsaError(true);
    // An interrupted connect carries on in the kernel, so EINTR counts as under way: the caller
    // waits for writability and asks ReadPendingError for the outcome.
    return (errno == EINPROGRESS || errno == EALREADY || errno == EINTR) ? 0 : -1;
}

int PollOnce(pollfd& descriptor, int timeoutMs) {
    // poll ignores negative descriptors and would just sit out the time-out, hiding the mistake.
    if (descriptor.fd < 0) {
        errno = EBADF;
        return -1;
    }
    const int r = ::poll(&descriptor, 1, timeoutMs);
    if (r < 0) SetErrnoFromWsaError(false);
    return r;
}

ptrdiff_t SendSome(int socket, const void* data, size_t length) {
    // The cap means one call may take less than was asked even when there is room, so callers must
    // go by the returned count, as SendEvery does.
    const ptrdiff_t r = ::send(socket, data, std::min(length, kMaxSocketTransfer), MSG_NOSIGNAL);
    if (r < 0) SetErrnoFromWsaError(false);
    return r;
}

ptrdiff_t ReceiveSome(int socket, void* data, size_t length) {
    const ptrdiff_t r = ::recv(socket, data, std::min(length, kMaxSocketTransfer), 0);
    if (r < 0) SetErrnoFromWsaError(false);
    return r;
}

namespace {

// Without a deadline each send keeps the socket's own time-out.
bool SendEvery(int socket, ByteSpan bytes, const int64_t* deadlineNs) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        if (deadlineNs != nullptr) {
            // Rounds down, so with 999999 ns left the result is 0 and the send is given up;
            // passing that 0 on would switch the time-out off instead.
            const int64_t remainingMs = (*deadlineNs - SteadyNowNs()) / 1000000;
            if (remainingMs <= 0) return false;
            if (!SetSendTimeoutMs(socket, static_cast<int32_t>(std::min<int64_t>(remainingMs, INT32_MAX)))) {
                return false;
            }
        }
        const ptrdiff_t r = SendSome(socket, bytes.data() + sent, bytes.size() - sent);
        if (r < 0) {
            // Going back to the top works out the time left again, so repeated signals cannot
            // stretch the deadline.
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

bool SendAll(int socket, ByteSpan bytes) { return SendEvery(socket, bytes, nullptr); }

bool SendAllBefore(int socket, ByteSpan bytes, int64_t deadlineNs) { return SendEvery(socket, bytes, &deadlineNs); }

}  // namespace tovu
