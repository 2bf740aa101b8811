/*
 * Carries one framed request and one framed reply per connection over a local socket. Start opens
 * the listener and the stop event; the caller then loops on ServeOnce, which accepts a client,
 * checks its user and leaves the exchange to ServeClient. The mutex covers only the state changes,
 * while waits and transfers run without it, so Stop can interrupt them from another thread. Stop
 * closes the descriptors itself when nothing is being served, else the running ServeOnce does it
 * on its way out.
 */
#include "agent/ipc/pipe_server.h"

#include <sys/socket.h>

#include <algorithm>

#include "agent/ipc/ipc_reply.h"
#include "core/platform/steady_clock.h"
#include "core/secure_bytes.h"

namespace tovu {
namespace {

int64_t DeadlineAfterMs(uint64_t ms) {
    // The cap of one day keeps the arithmetic in range: 86400000 ms times 1000000 is 8.64e13 ns,
    // while a huge uint64_t could turn negative in the cast or overflow the product.
    const uint64_t capped = std::min<uint64_t>(ms, 86400000ULL);
    return SteadyNowNs() + static_cast<int64_t>(capped) * 1000000;
}

}  // namespace

bool IsSafePipeName(std::string_view name) {
    if (name.size() > 200 || name.size() <= kLocalPipePrefix.size()) return false;
    if (name.substr(0, kLocalPipePrefix.size()) != kLocalPipePrefix) return false;
    // Slashes, backslashes and NUL are outside the set, so a name cannot bring a further path
    // separator into the socket path.
    for (char c : name.substr(kLocalPipePrefix.size())) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string MakeFrame(std::string_view payload) {
    // The length is narrowed to 32 bits, so the caller must bound the payload first, as
    // ServeClient does with kMaxReplyFrameBytes. A payload of 258 bytes gets the header 00 00 01
    // 02.
    const auto n = static_cast<uint32_t>(payload.size());
    std::string frame;
    frame.reserve(4 + payload.size());
    frame.push_back(static_cast<char>(n >> 24));
    frame.push_back(static_cast<char>(n >> 16));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n));
    frame.append(payload);
    return frame;
}

IpcPipeServer::IpcPipeServer(IpcServerOptions options, RequestHandler handler)
    : options_(options), handler_(std::move(handler)) {}

IpcPipeServer::~IpcPipeServer() { Stop(); }

bool IpcPipeServer::Start(const std::string& pipeName, std::string& error) {
    if (!IsSafePipeName(pipeName)) {
        error = "unsafe pipe name";
        return false;
    }
    if (!LocalPipeNameFits(pipeName)) {
        error = LocalPipeNameTooLongText();
        return false;
    }
    std::string path;
    if (!LocalPipePath(pipeName, path) || !EnsureOwnerOnlySocketFolder(path)) {
        error = "pipe security setup failed";
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener_.IsOpen()) {
        error = "server already started";
        return false;
    }
    switch (listener_.Open(path)) {
        case LocalListenResult::Ok:
            break;
        case LocalListenResult::InUse:
            error = "pipe name already in use";
            return false;
        case LocalListenResult::Insecure:
            error = "pipe security check failed";
            return false;
        default:
            error = "pipe create failed";
            return false;
    }
    if (!stopEvent_.Create()) {
        // An open listener is what marks the server as started, so it must not outlive a failed
        // Start; a later attempt would be refused.
        listener_.Close();
        error = "event create failed";
        return false;
    }
    stopping_ = false;
    pipeName_ = pipeName;
    return true;
}

void IpcPipeServer::CloseLocked() {
    listener_.Close();
    stopEvent_.Close();
    pipeName_.clear();
}

void IpcPipeServer::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    stopEvent_.Signal();
    // A running ServeOnce still waits on the descriptor number it copied. Closing it here could
    // leave that wait on a closed or reused number, so serving_ hands the close over to that call.
    if (!serving_) CloseLocked();
}

bool IpcPipeServer::ServeOnce(std::string& error) {
    int stopFd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!listener_.IsOpen()) {
            error = "server not started";
            return false;
        }
        if (stopping_) return true;
        serving_ = true;
        stopFd = stopEvent_.Fd();
    }
    bool result = true;
    int client = -1;
    const int accepted = AcceptLocalClient(listener_, stopFd, kIdleWaitMs, client);
    if (accepted < 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once a stop was asked for, a failed accept is an expected end and not an error.
        if (!stopping_) {
            error = "pipe connect failed";
            result = false;
        }
    } else if (accepted > 0) {
        // The peer's user is known from the moment it connected, so it is checked before a byte of it is read.
        if (!LocalPeerIsCurrentUser(client)) {
            error = "peer denied";
            result = false;
        } else {
            const int buffer = std::max<int32_t>(options_.pipeBufferBytes, 65536);
            ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
            if (!ServeClient(client, stopFd)) {
                error = "response framing failed";
                result = false;
            }
        }
        CloseLocalSocket(client);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    serving_ = false;
    if (stopping_) CloseLocked();
    return result;
}

bool IpcPipeServer::ServeClient(int client, int stopFd) {
    // One deadline spans header and payload together, so a slow sender gets no fresh time after
    // its first 4 bytes.
    const int64_t readDeadline = DeadlineAfterMs(options_.readTimeoutMs);
    uint8_t header[4];
    if (!LocalTransferWithStop(client, stopFd, header, sizeof(header), false, readDeadline)) return true;
    const uint32_t length =
        (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) | uint32_t{header[3]};
    std::string reply;
    // Checked before the allocation, so the peer's number cannot demand more than 65536 bytes: 00
    // 01 00 00 passes, 00 01 00 01 gets the error reply and its payload is not read as a request.
    if (length == 0 || length > kMaxRequestFrameBytes) {
        reply = MakeErrorResponse("", "frame", "invalid frame");
    } else {
        std::string request(length, '\0');
        // A request may carry a token and the wallet password, also the part of one whose sender gave up.
        struct Wipe {
            std::string& text;
            ~Wipe() { WipeString(text); }
        } wipe{request};
        if (!LocalTransferWithStop(client, stopFd, request.data(), request.size(), false, readDeadline)) return true;
        reply = handler_(request);
    }
    if (reply.empty() || reply.size() > kMaxReplyFrameBytes) return false;
    std::string frame = MakeFrame(reply);
    // This deadline also bounds the wait for the hang-up below, so a client that stays connected
    // cannot hold up the next one for longer.
    const int64_t writeDeadline = DeadlineAfterMs(options_.writeTimeoutMs);
    if (!LocalTransferWithStop(client, stopFd, frame.data(), frame.size(), true, writeDeadline)) return true;
    // Wait for the client to hang up; whatever else it sends is discarded and never read as a request.
    uint8_t discard;
    while (LocalTransferWithStop(client, stopFd, &discard, 1, false, writeDeadline)) {
    }
    return true;
}

}  // namespace tovu
