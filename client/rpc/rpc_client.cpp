#include "client/rpc/rpc_client.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decimal_text.h"
#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "core/platform/steady_clock.h"

namespace tovu {

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int32_t kWaitSliceMs = 100;
constexpr size_t kReceiveChunk = 4096;
constexpr std::string_view kStatusLine = "HTTP/1.1 200 ";
constexpr std::string_view kLengthHeader = "Content-Length: ";
constexpr std::string_view kBlankLine = "\r\n\r\n";

bool Cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

bool RetryableTransferError() { return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK; }

std::string BuildRequest(const std::string& host, const std::string& body) {
    std::string request;
    request.reserve(host.size() + body.size() + 128);
    request += "POST / HTTP/1.1\r\nHost: ";
    request += host;
    request += "\r\nContent-Type: application/json\r\nContent-Length: ";
    request += std::to_string(body.size());
    request += "\r\nConnection: close\r\n\r\n";
    request += body;
    return request;
}

// Connects to the first of the host's addresses that accepts within the time-out; each address gets the whole
// time-out. Returns a blocking socket, or none with the errno of the last address's failure in `error` (read
// before its socket is closed, which sets errno again).
UniqueSocket Connect(const std::vector<ResolvedStreamAddress>& addresses, int32_t timeoutMs,
                     const std::atomic<bool>* cancel, int& error) {
    for (const ResolvedStreamAddress& a : addresses) {
        if (Cancelled(cancel)) {
            error = EINTR;
            return UniqueSocket();
        }
        UniqueSocket s(OpenSocket(a.family, a.socketType, a.protocol));
        if (!s.IsOpen() || !SetSocketBlocking(s.Get(), false)) {
            error = errno;
            continue;
        }
        const int started = StartConnect(s.Get(), reinterpret_cast<const sockaddr*>(&a.address), a.length);
        if (started < 0) {
            error = errno;
            continue;
        }
        if (started == 0) {
            int pending = 0;
            if (!WaitSocket(s.Get(), POLLWRNORM, timeoutMs, cancel) || !ReadPendingError(s.Get(), pending)) {
                error = errno;
                continue;
            }
            if (pending != 0) {
                error = errno = MapSocketError(pending, false);
                continue;
            }
        }
        if (!SetSocketBlocking(s.Get(), true)) {
            error = errno;
            continue;
        }
        error = 0;
        return s;
    }
    return UniqueSocket();
}

// The reply's framing checks; on success `reply` is cut down to the body.
bool AcceptReply(std::string& reply, size_t maxReply) {
    const size_t headerEnd = reply.find(kBlankLine);
    if (headerEnd == std::string::npos) return false;
    if (reply.size() < kStatusLine.size() || reply.size() > maxReply) return false;
    if (reply.compare(0, kStatusLine.size(), kStatusLine) != 0) return false;
    // The first occurrence anywhere, even inside a longer header name such as X-Content-Length, supplies the
    // length; it has to lie in the header.
    const size_t key = reply.find(kLengthHeader);
    if (key == std::string::npos || key >= headerEnd) return false;
    size_t pos = key + kLengthHeader.size();
    uint64_t length = 0;
    // The digits stop at the header's end at the latest, where a CR stands.
    if (!ReadDecimalDigits(reply, pos, length)) return false;
    // Either the end of a header line or the start of the blank line: pos is at most headerEnd here.
    if (reply.compare(pos, 2, "\r\n") != 0) return false;
    const size_t bodyStart = headerEnd + kBlankLine.size();
    if (length == 0 || reply.size() - bodyStart != length) return false;
    reply.erase(0, bodyStart);
    return true;
}

}  // namespace

bool WaitSocket(int socket, short events, int32_t timeoutMs, const std::atomic<bool>* cancel) {
    const int64_t deadline = SteadyNowNs() + static_cast<int64_t>(timeoutMs) * kNsPerMs;
    for (;;) {
        if (Cancelled(cancel)) {
            errno = EINTR;
            return false;
        }
        const int64_t remaining = deadline - SteadyNowNs();
        if (remaining < kNsPerMs) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd descriptor{socket, events, 0};
        const int ready = PollOnce(descriptor, static_cast<int>(std::min<int64_t>(kWaitSliceMs, remaining / kNsPerMs)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

RPCClient::RPCClient(std::string host_, uint16_t port_, int32_t timeoutMs_)
    : host(std::move(host_)), port(port_), timeoutMs(timeoutMs_ > 0 ? timeoutMs_ : kRpcDefaultTimeoutMs) {}

RPCCallStatus RPCClient::Post(const std::string& body, std::string& reply, int* callError) const {
    int ignored = 0;
    int& error = callError != nullptr ? *callError : ignored;
    error = 0;
    if (Cancelled(cancelFlag) || body.empty() || body.size() > maxRequestBody) return RPCCallStatus::NotSent;
    // The resolver reads a C string, so a NUL would resolve only the start of the host; CR and LF would let the
    // host text add lines to the request header.
    if (host.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) return RPCCallStatus::NotSent;

    std::vector<ResolvedStreamAddress> addresses;
    if (!ResolveStreamAddresses(host, port, addresses)) return RPCCallStatus::NotSent;
    UniqueSocket socket = Connect(addresses, timeoutMs, cancelFlag, error);
    addresses.clear();
    if (!socket.IsOpen()) return RPCCallStatus::NotSent;
    if (SetReceiveTimeoutMs(socket.Get(), timeoutMs)) SetSendTimeoutMs(socket.Get(), timeoutMs);

    const std::string request = BuildRequest(host, body);
    size_t sent = 0;
    while (sent < request.size()) {
        if (!WaitSocket(socket.Get(), POLLWRNORM, timeoutMs, cancelFlag)) {
            error = errno;
            break;
        }
        const ptrdiff_t n = SendSome(socket.Get(), request.data() + sent, request.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n == 0 || !RetryableTransferError()) {
            error = n == 0 ? ECONNRESET : errno;
            break;
        }
    }
    if (sent < request.size()) return sent == 0 ? RPCCallStatus::NotSent : RPCCallStatus::NoValidReply;

    reply.clear();
    const int64_t deadline = SteadyNowNs() + static_cast<int64_t>(timeoutMs) * kNsPerMs;
    std::array<char, kReceiveChunk> buffer{};
    while (reply.size() <= maxReply) {
        const int64_t remaining = deadline - SteadyNowNs();
        if (Cancelled(cancelFlag) || remaining < kNsPerMs) {
            error = Cancelled(cancelFlag) ? EINTR : ETIMEDOUT;
            return RPCCallStatus::NoValidReply;
        }
        if (!WaitSocket(socket.Get(), POLLRDNORM | POLLRDBAND, static_cast<int32_t>(remaining / kNsPerMs),
                        cancelFlag)) {
            error = errno;
            return RPCCallStatus::NoValidReply;
        }
        const ptrdiff_t n = ReceiveSome(socket.Get(), buffer.data(), buffer.size());
        if (n == 0) break;
        if (n > 0) {
            reply.append(buffer.data(), static_cast<size_t>(n));
        } else if (!RetryableTransferError()) {
            error = errno;
            return RPCCallStatus::NoValidReply;
        }
    }
    socket.Reset();
    return AcceptReply(reply, maxReply) ? RPCCallStatus::Ok : RPCCallStatus::NoValidReply;
}

bool RPCClient::Call(const std::string& body, std::string& reply) const {
    return Post(body, reply) == RPCCallStatus::Ok;
}

std::string HostPortText(const std::string& host, uint16_t port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace tovu
