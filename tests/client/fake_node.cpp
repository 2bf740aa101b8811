/*
 * Serves one request per connection on a thread of its own: accept, read the body, record it, ask
 * the handler, send the reply, close. The handler runs on that thread, while tests fetch the
 * recorded bodies from theirs, so `mutex_` guards the list. The atomic `stop_` ends the loops
 * between short polls.
 */
#include "tests/client/fake_node.h"

#include <poll.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "tests/client/scripted_server.h"

namespace tovu::test {

// `thread_` is declared last in the class, so the members Run() uses exist before it starts.
FakeNode::FakeNode(Handler handler)
    : listener_(ListenOnLoopback()), handler_(std::move(handler)), thread_([this] { Run(); }) {}

FakeNode::~FakeNode() {
    stop_ = true;
    thread_.join();
}

std::vector<std::string> FakeNode::Bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
}

bool FakeNode::WaitReadable(int socket) {
    // At most 200 polls per wait; an interrupted poll uses up one of them.
    for (int slices = 0; !stop_ && slices < 200; ++slices) {
        pollfd d{socket, POLLIN, 0};
        const int r = PollOnce(d, 50);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
    return false;
}

std::string FakeNode::ReadBody(int socket) {
    std::string request;
    char buffer[65536];
    for (;;) {
        const size_t headerEnd = request.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
            const size_t key = request.find("Content-Length: ");
            // Without the header `key` is npos, the largest value, so the length becomes 0. The 16
            // skips "Content-Length: ".
            const size_t length = key < headerEnd ? std::stoull(request.substr(key + 16)) : 0;
            if (request.size() >= headerEnd + 4 + length) return request.substr(headerEnd + 4, length);
        }
        if (!WaitReadable(socket)) return "";
        const ptrdiff_t n = ReceiveSome(socket, buffer, sizeof(buffer));
        if (n <= 0) return "";
        request.append(buffer, static_cast<size_t>(n));
    }
}

void FakeNode::Run() {
    while (!stop_) {
        pollfd d{listener_.socket.Get(), POLLIN, 0};
        if (PollOnce(d, 50) <= 0) continue;
        sockaddr_storage remote{};
        socklen_t length = sizeof(remote);
        UniqueSocket connection(AcceptConnection(listener_.socket.Get(), remote, length));
        if (!connection.IsOpen()) continue;
        const std::string body = ReadBody(connection.Get());
        {
            // Recorded before the reply, so a client that has its answer finds the body in
            // Bodies().
            std::lock_guard lock(mutex_);
            bodies_.push_back(body);
        }
        const std::string reply = handler_(body);
        if (!reply.empty()) {
            SendAll(connection.Get(), ByteSpan(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()));
        }
    }
}

FakeNode::Handler ScriptedReplies(std::vector<std::string> bodies) {
    // Shared, so copies of the handler continue one sequence.
    auto next = std::make_shared<size_t>(0);
    return [bodies = std::move(bodies), next](const std::string&) -> std::string {
        if (*next >= bodies.size()) return "";
        return NodeReply(bodies[(*next)++]);
    };
}

}  // namespace tovu::test
