/*
 * Serves connections one after another on a background thread: a request is read in full, its body
 * recorded, and the handler's reply written back before the socket is closed. Bodies and
 * CountContaining let the test look at what has arrived while the server runs. The handler is
 * called on the server thread, so a slow one delays later connections and the destructor.
 */
#pragma once
// A loopback HTTP server that plays the node for the desktop wallet's pollers: every connection carries one
// POST, whose JSON body is handed to a handler that returns the reply body (or "" to close without answering).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovu::test {

class FakeNode {
  public:
    using Handler = std::function<std::string(const std::string& body)>;

    explicit FakeNode(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the kernel picks a free one; getsockname then reads it back for
        // Port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started after listen, so early clients simply wait in the backlog.
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeNode() {
        // The loop wakes at least every 50 ms while idle to see this flag. The join comes before
        // the close so that Run never polls a closed descriptor.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    uint16_t Port() const { return port_; }
    std::vector<std::string> Bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    size_t CountContaining(const std::string& text) {
        size_t n = 0;
        // Adds one per matching body, however often the text occurs in it.
        for (const auto& b : Bodies()) n += b.find(text) != std::string::npos;
        return n;
    }

  private:
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            Serve(c);
            ::close(c);
        }
    }
    void Serve(int c) {
        std::string request;
        char buf[65536];
        for (;;) {
            // Headers and body may arrive in pieces, so the whole buffer is examined again after
            // each read.
            size_t headerEnd = request.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                size_t key = request.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". When the header is missing, find returns
                // npos, which is not below headerEnd, so the length counts as 0.
                size_t length = key < headerEnd ? std::stoull(request.substr(key + 16)) : 0;
                // With the blank line at offset 100 and a length of 20, reading goes on until 124
                // bytes are there.
                if (request.size() >= headerEnd + 4 + length) break;
            }
            pollfd p{c, POLLIN, 0};
            // A client silent for two seconds is dropped and its body is not recorded.
            if (::poll(&p, 1, 2000) <= 0) return;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            request.append(buf, static_cast<size_t>(n));
        }
        std::string body = request.substr(request.find("\r\n\r\n") + 4);
        {
            // Recorded before the handler is called and unlocked again, so a handler may call
            // Bodies and find its own request there.
            std::lock_guard lock(mutex_);
            bodies_.push_back(body);
        }
        std::string reply = handler_(body);
        if (reply.empty()) return;
        std::string http =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.size()) +
            "\r\nConnection: close\r\n\r\n" + reply;
        size_t sent = 0;
        while (sent < http.size()) {
            // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished client
            // into an error return instead of a SIGPIPE that would end the test program.
            ssize_t n = ::send(c, http.data() + sent, http.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    Handler handler_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> bodies_;
    std::thread thread_;
};

}  // namespace tovu::test
