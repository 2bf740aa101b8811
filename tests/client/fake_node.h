#pragma once
// A stand-in for the node's RPC port: a loopback HTTP server that answers each request body through a handler,
// one connection at a time, and remembers every body it was sent. Replies are whole HTTP responses, so a test can
// answer with the node's compact JSON, an error object or something broken.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"

namespace tovu::test {

class FakeNode {
  public:
    // The whole HTTP reply to one request body; an empty reply closes the connection without a byte.
    using Handler = std::function<std::string(const std::string& body)>;

    explicit FakeNode(Handler handler);
    ~FakeNode();
    FakeNode(const FakeNode&) = delete;
    FakeNode& operator=(const FakeNode&) = delete;

    uint16_t Port() const { return listener_.port; }
    // The request bodies in the order they came.
    std::vector<std::string> Bodies();

  private:
    void Run();
    bool WaitReadable(int socket);
    std::string ReadBody(int socket);

    LoopbackListener listener_;
    Handler handler_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> bodies_;
    std::thread thread_;
};

// Answers the n-th request with the n-th body as a node reply, and closes at once after the last.
FakeNode::Handler ScriptedReplies(std::vector<std::string> bodies);

}  // namespace tovu::test
