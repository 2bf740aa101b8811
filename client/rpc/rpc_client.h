#pragma once
// The one client through which every client program reaches the node's RPC port: one fresh TCP connection and
// one HTTP/1.1 POST per call, a time-out per call, and an optional cancel flag. It knows nothing of JSON.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tovu {

enum class RPCCallStatus : uint8_t {
    Ok = 0,            // the reply string holds exactly the body
    NotSent = 1,       // nothing of the request left the client
    NoValidReply = 2,  // some of the request was sent (the node may have acted), but no acceptable reply came
};

// Largest request body sent, and largest reply (header included) accepted, unless a client sets its own.
inline constexpr size_t kRpcMaxRequestBody = 2097152;
inline constexpr size_t kRpcMaxReply = 2621440;
inline constexpr int32_t kRpcDefaultTimeoutMs = 5000;

class RPCClient {
  public:
    // A time-out of 0 or less becomes kRpcDefaultTimeoutMs.
    RPCClient(std::string host, uint16_t port, int32_t timeoutMs);

    // One request and reply exchange; the client itself is not changed. On Ok `reply` holds exactly the body; on
    // NotSent, and on a failure while sending, it is untouched; on other failures it holds the raw bytes received.
    // `callError` (when given) receives the errno of the step that failed: ECONNREFUSED, ETIMEDOUT, EINTR after a
    // cancel and so on; 0 on Ok, and for a refusal before connecting or a reply that arrived but is not acceptable.
    RPCCallStatus Post(const std::string& body, std::string& reply, int* callError = nullptr) const;
    // Post reduced to true exactly when the status is Ok.
    bool Call(const std::string& body, std::string& reply) const;

    std::string host;  // handed to the resolver and written unchanged into the Host header
    uint16_t port;
    int32_t timeoutMs;
    // Caller-owned; when it is raised from another thread a call ends within about 100 ms.
    const std::atomic<bool>* cancelFlag = nullptr;
    // The miner raises both: a full block's template reply and its submission are larger than a wallet's calls.
    size_t maxRequestBody = kRpcMaxRequestBody;
    size_t maxReply = kRpcMaxReply;
};

// A node's address as a user writes it: HOST:PORT, an IPv6 host in brackets.
std::string HostPortText(const std::string& host, uint16_t port);

// Waits until the socket is ready for `events` (any reported event counts, errors and hang-up included), in
// slices of at most 100 ms so that a raised cancel flag is seen promptly. False with errno EINTR on cancel,
// ETIMEDOUT when the time-out passed, or the poll's mapped error.
bool WaitSocket(int socket, short events, int32_t timeoutMs, const std::atomic<bool>* cancel);

}  // namespace tovu
