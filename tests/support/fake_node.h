#pragma once
// A stand-in for the node's RPC port: an HTTP/1.1 listener on a free loopback port that answers each POST body
// with what the test's handler returns, framed as the node frames its replies, and records the bodies.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/block.h"
#include "tests/support/loopback.h"

namespace tovu::test {

class FakeNode {
  public:
    // The reply body for one request body; an empty text closes the connection without a reply.
    using Handler = std::function<std::string(const std::string& body)>;

    explicit FakeNode(Handler handler);
    ~FakeNode();
    FakeNode(const FakeNode&) = delete;
    FakeNode& operator=(const FakeNode&) = delete;

    uint16_t Port() const { return listener_.port; }
    // Every request body received so far, in order.
    std::vector<std::string> Requests() const;

  private:
    void Serve();
    void Answer(int socket);

    Handler handler_;
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> exchanges_;
    std::thread acceptor_;
};

// Answers the n-th request with the n-th body, and closes at once after the last.
FakeNode::Handler ScriptedReplies(std::vector<std::string> bodies);

// A getblocktemplate reply for `block` in the node's member order and value forms.
std::string TemplateReplyFor(const Block& block, uint64_t height);

// The submissions among `requests` that are `templateBlock` solved by its nonce alone and meet their bits under
// this process's proof-of-work key, and the count of all submissions.
struct Submissions {
    size_t all = 0;
    size_t solved = 0;
};
Submissions CheckSubmissions(const std::vector<std::string>& requests, const Block& templateBlock);

// A block of the regression-test difficulty (bits 0x207fffff, about one hash in two meets it) with a
// genesis-shaped coinbase and a second transaction, on the given parent.
Block EasyTemplateBlock(const Hash256& parent);

}  // namespace tovu::test
