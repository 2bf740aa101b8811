#pragma once
// A stand-in for the node's RPC port: an HTTP/1.1 listener on a free loopback port that answers each POST body
// with what the test's handler (or its answers by method) returns, framed as the node frames its replies, and
// records the requests. Connections are served side by side, so a handler that waits (a long poll) holds up
// only its own caller.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/block.h"
#include "tests/support/loopback.h"

namespace tovu::test {

// Departures from the node's own exchange: for other HTTP services and for broken or stalled replies.
struct FakeNodeOptions {
    // The handler (which raw replies need) is given the whole request, request line, header and body, and its
    // text is sent as it stands, without framing ("" sends nothing).
    bool raw = false;
    bool holdOpen = false;     // after the reply, keep the connection until the client closes it
    bool closeAtOnce = false;  // close each connection on accepting it, reading and sending nothing
};

class FakeNode {
  public:
    // The reply body for one request body; an empty text closes the connection without a reply.
    using Handler = std::function<std::string(const std::string& body)>;

    using Options = FakeNodeOptions;

    // Answers only by method (see Answer).
    FakeNode();
    explicit FakeNode(Handler handler, Options options = {});
    ~FakeNode();
    FakeNode(const FakeNode&) = delete;
    FakeNode& operator=(const FakeNode&) = delete;

    uint16_t Port() const { return listener_.port; }
    // From now on a request of `method` gets `body`, ahead of the handler; a request that neither an answer nor
    // a handler serves gets a method-not-found error.
    void Answer(const std::string& method, const std::string& body);

    // Every request body received so far, in order.
    std::vector<std::string> Requests() const;
    // The same requests whole: request line, header and body as they came.
    std::vector<std::string> RawRequests() const;
    // The "method" of each request.
    std::vector<std::string> Methods() const;
    // How many request bodies contain `text`.
    size_t CountContaining(const std::string& text) const;

  private:
    void Serve();
    void Exchange(int socket);
    std::string ReplyTo(const std::string& body);
    bool WaitReadable(int socket) const;

    Handler handler_;
    Options options_;
    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::string> answers_;
    std::vector<std::string> requests_;
    std::vector<std::string> rawRequests_;
    std::vector<std::thread> exchanges_;
    std::thread acceptor_;
};

// A reply in the form the node writes: status line, header and `body`.
std::string NodeReply(const std::string& body);

// Answers every request with the same text.
FakeNode::Handler Always(std::string reply);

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
