/*
 * Answers loopback HTTP requests one after another on a thread of its own: accept, read the whole
 * body, find its method, send the scripted answer and close. The test's thread scripts answers and
 * reads the record while the server runs, so one mutex guards all three containers. The destructor
 * raises a stop flag that every wait looks at between short polls, then joins the thread.
 */
#include "tests/gui/pages/fake_node.h"

#include <poll.h>

#include <cerrno>

#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"

namespace tovu::test {
namespace {

bool WaitReadable(int socket, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd d{socket, POLLIN, 0};
        const int r = PollOnce(d, 20);
        if (r > 0) return true;
        // A timeout (0) and an interrupted poll both go round again, which is where the stop flag
        // is read.
        if (r < 0 && errno != EINTR) return false;
    }
    return false;
}

std::string ReadRequest(int socket, const std::atomic<bool>& stop) {
    std::string request;
    char buffer[65536];
    for (;;) {
        const size_t headerEnd = request.find("\r\n\r\n");
        if (headerEnd != std::string::npos) {
            const size_t key = request.find("Content-Length: ");
            // A missing header gives npos, which is not below headerEnd, so the length is 0; the
            // same holds for a match inside the body. 16 is the length of "Content-Length: ".
            const size_t length = key < headerEnd ? std::stoull(request.substr(key + 16)) : 0;
            if (request.size() >= headerEnd + 4 + length) return request.substr(headerEnd + 4);
        }
        if (!WaitReadable(socket, stop)) return {};
        const ptrdiff_t n = ReceiveSome(socket, buffer, sizeof(buffer));
        // A connection that closes or fails early gives an empty body, which Run still records,
        // with an empty method.
        if (n <= 0) return {};
        request.append(buffer, static_cast<size_t>(n));
    }
}

std::string MethodOf(const std::string& body) {
    const std::string key = "\"method\":\"";
    const size_t at = body.find(key);
    if (at == std::string::npos) return {};
    const size_t end = body.find('"', at + key.size());
    return body.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

}  // namespace

// The thread is the last member declared and so starts last, once the mutex, the flag and the
// containers that Run uses exist.
FakeNode::FakeNode() : listener_(ListenOnLoopback()), thread_([this] { Run(); }) {}

FakeNode::~FakeNode() {
    stop_ = true;
    thread_.join();
}

void FakeNode::Answer(const std::string& method, const std::string& body) {
    std::lock_guard lock(mutex_);
    answers_[method] = body;
}

std::vector<std::string> FakeNode::Methods() {
    std::lock_guard lock(mutex_);
    return methods_;
}

std::vector<std::string> FakeNode::Bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
}

void FakeNode::Run() {
    while (WaitReadable(listener_.socket.Get(), stop_)) {
        sockaddr_storage remote{};
        socklen_t length = 0;
        UniqueSocket connection(AcceptConnection(listener_.socket.Get(), remote, length));
        if (!connection.IsOpen()) continue;
        const std::string body = ReadRequest(connection.Get(), stop_);
        const std::string method = MethodOf(body);
        std::string answer = R"({"error":"method-not-found"})";
        {
            // The request is recorded before the reply goes out, so a client that has its answer
            // finds its request in Methods and Bodies. The lock is released before sending.
            std::lock_guard lock(mutex_);
            methods_.push_back(method);
            bodies_.push_back(body);
            if (auto it = answers_.find(method); it != answers_.end()) answer = it->second;
        }
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(answer.size()) +
            "\r\nConnection: close\r\n\r\n" + answer;
        SendAll(connection.Get(), ByteSpan(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()));
    }
}

uint16_t ClosedLoopbackPort() {
    // The port of a listener that is closed again at once: nothing listens there for the test's short life.
    LoopbackListener l = ListenOnLoopback();
    return l.port;
}

}  // namespace tovu::test
