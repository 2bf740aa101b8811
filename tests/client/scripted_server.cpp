/*
 * Serves one loopback connection on a background thread: accepts it, reads the request, sends the
 * prepared bytes and then closes or holds. Waiting is cut into 50 ms slices so that the stop flag
 * is noticed soon, and the request text passes to the test's thread under a mutex.
 */
#include "tests/client/scripted_server.h"

#include <poll.h>

#include <cerrno>
#include <utility>

#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"

namespace tovu::test {

// The thread is the last member declared, so everything Run uses exists before it starts.
ScriptedServer::ScriptedServer(Act act, std::string reply)
    : listener_(ListenOnLoopback()), act_(act), reply_(std::move(reply)), thread_([this] { Run(); }) {}

ScriptedServer::~ScriptedServer() {
    // The flag must be raised before the join, or a server still waiting for a client would never
    // end.
    stop_ = true;
    thread_.join();
}

std::string ScriptedServer::Request() {
    std::lock_guard lock(mutex_);
    return request_;
}

bool ScriptedServer::WaitReadable(int socket) {
    while (!stop_) {
        pollfd d{socket, POLLIN, 0};
        const int r = PollOnce(d, 50);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
    return false;
}

std::string ScriptedServer::ReadRequest(int socket) {
    std::string request;
    char buffer[65536];
    for (;;) {
        const size_t headerEnd = request.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
            const size_t key = request.find("Content-Length: ");
            // A missing header gives npos, the largest value, which fails the comparison and
            // counts as length 0. The 16 skips the key with its colon and space.
            const size_t length = key < headerEnd ? std::stoull(request.substr(key + 16)) : 0;
            if (request.size() >= headerEnd + 4 + length) return request;
        }
        if (!WaitReadable(socket)) return request;
        const ptrdiff_t n = ReceiveSome(socket, buffer, sizeof(buffer));
        if (n <= 0) return request;
        request.append(buffer, static_cast<size_t>(n));
    }
}

void ScriptedServer::Run() {
    if (!WaitReadable(listener_.socket.Get())) return;
    sockaddr_storage remote{};
    socklen_t length = 0;
    UniqueSocket connection(AcceptConnection(listener_.socket.Get(), remote, length));
    if (!connection.IsOpen() || act_ == Act::CloseAtOnce) return;
    // Read without the lock, so that Request() does not block meanwhile.
    const std::string request = ReadRequest(connection.Get());
    {
        std::lock_guard lock(mutex_);
        request_ = request;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(reply_.data());
    SendAll(connection.Get(), ByteSpan(bytes, reply_.size()));
    if (act_ != Act::ReplyThenHold) return;
    char sink[4096];
    // Incoming bytes are thrown away until the client closes or the server is stopped.
    while (WaitReadable(connection.Get()) && ReceiveSome(connection.Get(), sink, sizeof(sink)) > 0) {
    }
}

std::string NodeReply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace tovu::test
