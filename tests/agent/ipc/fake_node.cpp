/*
 * Serves canned HTTP replies on a loopback listener from a background thread. Each accepted
 * connection uses up one body, in order, and its request body is stored under the mutex for
 * Requests to copy. The thread ends once the bodies run out or accept fails.
 */
#include "tests/agent/ipc/fake_node.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>

#include "core/platform/socket.h"

namespace tovu::test {

FakeNode::FakeNode(std::vector<std::string> bodies) : listener_(ListenOnLoopback()), bodies_(std::move(bodies)) {
    thread_ = std::thread([this] { Run(); });
}

FakeNode::~FakeNode() {
    // Run may still be waiting in accept if fewer clients came than there are bodies; shutting the
    // listener down first lets join finish.
    ShutdownSocket(listener_.socket.Get());
    thread_.join();
}

std::vector<std::string> FakeNode::Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void FakeNode::Run() {
    for (const std::string& body : bodies_) {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        UniqueSocket client(AcceptConnection(listener_.socket.Get(), address, length));
        if (!client.IsOpen()) return;
        std::string request;
        // Stays at the maximum until the headers are complete, so the loop keeps reading.
        size_t needed = std::string::npos;
        while (request.size() < needed) {
            pollfd p{client.Get(), POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::recv(client.Get(), buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
            const size_t end = request.find("\r\n\r\n");
            if (end != std::string::npos && needed == std::string::npos) {
                const size_t at = request.find("Content-Length: ");
                const size_t bodyLength =
                    at == std::string::npos ? 0 : std::strtoul(request.c_str() + at + 16, nullptr, 10);
                // With the blank line at offset 60 and Content-Length 10, reading stops at 74
                // bytes.
                needed = end + 4 + bodyLength;
            }
        }
        {
            // Stored before the reply goes out, so a client holding its reply finds its request in
            // Requests.
            std::lock_guard<std::mutex> lock(mutex_);
            const size_t end = request.find("\r\n\r\n");
            requests_.push_back(end == std::string::npos ? "" : request.substr(end + 4));
        }
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        SendAll(client.Get(), ByteSpan(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()));
    }
}

}  // namespace tovu::test
