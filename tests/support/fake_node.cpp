/*
 * Runs a small HTTP server on loopback for tests. One acceptor thread polls the listener and
 * starts a thread for each connection, which reads a single request, records it, chooses a reply
 * and sends it. The answers and recorded requests are shared between these threads and the test
 * under one mutex, and a stop flag polled in short slices ends the waits on sockets. The free
 * functions at the end build replies and blocks for handlers to serve and check the blocks that
 * clients submit.
 */
#include "tests/support/fake_node.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/block.h"
#include "core/bytes.h"
#include "core/platform/socket.h"
#include "core/pow.h"
#include "tests/support/fixtures.h"

namespace tovu::test {

namespace {

// The request's length once its header and the body it announces have arrived (a header without a length
// announces none); 0 while it is incomplete.
size_t CompleteLength(const std::string& bytes) {
    const size_t headerEnd = bytes.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return 0;
    const size_t key = bytes.find("Content-Length: ");
    // When the key is absent, find gives npos, the largest size_t, so this one comparison covers
    // both a missing length and the same text occurring only in the body. The 16 skips the key
    // itself, and strtoull stops at the line's end.
    const size_t length = key < headerEnd ? std::strtoull(bytes.c_str() + key + 16, nullptr, 10) : 0;
    // With the blank line found at 60 and a length of 10, the request is complete at 60 + 4 + 10 =
    // 74 bytes. A complete request is at least 4 bytes long, so 0 can't be mistaken for one.
    return bytes.size() >= headerEnd + 4 + length ? headerEnd + 4 + length : 0;
}

// A plain text search, not a JSON parse: it takes the first match and expects no space around the
// colon. Without a match the result is empty; without a closing quote it is the rest of the body.
std::string MethodOf(const std::string& body) {
    const std::string key = "\"method\":\"";
    const size_t at = body.find(key);
    if (at == std::string::npos) return {};
    const size_t end = body.find('"', at + key.size());
    return body.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

bool SendText(int socket, const std::string& text) {
    return SendAll(socket, ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

FakeNode::FakeNode() : FakeNode(Handler()) {}

FakeNode::FakeNode(Handler handler, Options options)
    : handler_(std::move(handler)), options_(options), listener_(ListenOnLoopback(32)) {
    acceptor_ = std::thread([this] { Serve(); });
}

FakeNode::~FakeNode() {
    stop_.store(true);
    // The acceptor goes first because it alone appends to exchanges_; after this join the list can
    // be walked without a lock. A handler still running holds up the destructor until it returns.
    acceptor_.join();
    for (std::thread& t : exchanges_) t.join();
}

void FakeNode::Answer(const std::string& method, const std::string& body) {
    std::lock_guard lock(mutex_);
    answers_[method] = body;
}

std::vector<std::string> FakeNode::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> FakeNode::RawRequests() const {
    std::lock_guard lock(mutex_);
    return rawRequests_;
}

std::vector<std::string> FakeNode::Methods() const {
    std::vector<std::string> methods;
    for (const std::string& body : Requests()) methods.push_back(MethodOf(body));
    return methods;
}

size_t FakeNode::CountContaining(const std::string& text) const {
    size_t n = 0;
    for (const std::string& body : Requests()) n += body.find(text) != std::string::npos;
    return n;
}

// True means data or a close by the peer, which the next receive tells apart. A timeout or an
// interrupted poll goes round again, so a stop is noticed after about 50 ms at most.
bool FakeNode::WaitReadable(int socket) const {
    while (!stop_.load()) {
        pollfd descriptor{socket, POLLIN, 0};
        const int ready = PollOnce(descriptor, 50);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
    return false;
}

void FakeNode::Serve() {
    while (WaitReadable(listener_.socket.Get())) {
        sockaddr_storage remote{};
        socklen_t length = 0;
        UniqueSocket socket(AcceptConnection(listener_.socket.Get(), remote, length));
        if (!socket.IsOpen() || options_.closeAtOnce) continue;
        // Release passes ownership of the descriptor to the new thread, where Exchange wraps it
        // again.
        exchanges_.emplace_back([this, s = socket.Release()] { Exchange(s); });
    }
}

void FakeNode::Exchange(int socket) {
    UniqueSocket owned(socket);
    std::string bytes;
    char buffer[65536];
    size_t complete = 0;
    while ((complete = CompleteLength(bytes)) == 0) {
        if (!WaitReadable(socket)) return;
        const ptrdiff_t n = ReceiveSome(socket, buffer, sizeof buffer);
        if (n <= 0) return;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    // Bytes past the first request are dropped, since a connection gets one reply.
    bytes.resize(complete);
    const std::string body = bytes.substr(bytes.find("\r\n\r\n") + 4);
    {
        // Recorded before the reply is sent, so a client that has its reply can count on the
        // request being listed. The lock ends before the handler runs, or a waiting handler would
        // block the other exchanges.
        std::lock_guard lock(mutex_);
        requests_.push_back(body);
        rawRequests_.push_back(bytes);
    }
    const std::string reply = options_.raw ? handler_(bytes) : ReplyTo(body);
    // An empty framed reply closes at once; an empty raw one sends nothing, and may still hold the connection.
    if (!options_.raw && reply.empty()) return;
    if (!reply.empty() && !SendText(socket, options_.raw ? reply : NodeReply(reply))) return;
    if (!options_.holdOpen) return;
    // Discards what the client sends until it closes, the receive fails or the node is stopped.
    while (WaitReadable(socket) && ReceiveSome(socket, buffer, sizeof buffer) > 0) {
    }
}

std::string FakeNode::ReplyTo(const std::string& body) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = answers_.find(MethodOf(body)); it != answers_.end()) return it->second;
    }
    return handler_ ? handler_(body) : R"({"error":"method-not-found"})";
}

std::string NodeReply(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

FakeNode::Handler Always(std::string reply) {
    return [reply = std::move(reply)](const std::string&) { return reply; };
}

FakeNode::Handler ScriptedReplies(std::vector<std::string> bodies) {
    // The count is shared because std::function needs a copyable callable and an atomic isn't one;
    // copies of the handler therefore continue one sequence. With two bodies, the third request
    // gets an empty text.
    auto next = std::make_shared<std::atomic<size_t>>(0);
    return [bodies = std::move(bodies), next](const std::string&) -> std::string {
        const size_t n = (*next)++;
        return n < bodies.size() ? bodies[n] : std::string();
    };
}

// The block needs at least one transaction, as the first is sent as the coinbase. The transactions
// list stays empty whatever the block holds; the others appear only inside the block's hex.
std::string TemplateReplyFor(const Block& block, uint64_t height) {
    const BlockHeader& h = block.header;
    return "{\"result\":{\"version\":" + std::to_string(h.version) + ",\"previousblockhash\":\"" +
           HexEncode(h.previousBlockHash) + "\",\"height\":" + std::to_string(height) +
           ",\"bits\":" + std::to_string(h.bits) + ",\"curtime\":" + std::to_string(h.time) +
           ",\"mintime\":0,\"coinbasevalue\":0,\"fees\":0,\"coinbasetxn\":\"" +
           HexEncode(SerializeTransaction(block.transactions.front())) + "\",\"merkleroot\":\"" +
           HexEncode(h.merkleRoot) + "\",\"mergeminingformat\":" + std::to_string(h.mergeMiningFormat) +
           ",\"mergeminingcommitment\":\"" + HexEncode(h.mergeMiningCommitment) +
           "\",\"nonce\":" + std::to_string(h.nonce) +
           ",\"sizelimit\":2097152,\"mempoolavailable\":true,\"transactions\":[],\"header\":\"" +
           HexEncode(SerializeBlockHeader(h)) + "\",\"block\":\"" + HexEncode(SerializeBlock(block)) + "\"}}";
}

Submissions CheckSubmissions(const std::vector<std::string>& requests, const Block& templateBlock) {
    constexpr std::string_view prefix = "{\"method\":\"submitblock\",\"block\":\"";
    Submissions result;
    for (const std::string& body : requests) {
        if (!body.starts_with(prefix)) continue;
        ++result.all;
        Bytes bytes;
        Block sent;
        if (!body.ends_with("\"}") || !HexDecode(body.substr(prefix.size(), body.size() - prefix.size() - 2), bytes) ||
            !ByteReader(bytes).ReadBlock(sent)) {
            continue;
        }
        // Only the nonce is taken from the submission, so a change to anything else makes the
        // comparison fail and the block counts in all but not in solved.
        Block expected = templateBlock;
        expected.header.nonce = sent.header.nonce;
        if (sent == expected && CheckProofOfWork(sent.header)) ++result.solved;
    }
    return result;
}

Block EasyTemplateBlock(const Hash256& parent) {
    Block block;
    block.header.previousBlockHash = parent;
    // A fixed filler, not computed from the transactions below.
    block.header.merkleRoot.fill(0x3c);
    block.header.time = 1700000000;
    block.header.bits = 0x207fffff;
    block.header.nonce = 12345;
    block.transactions.push_back(GenesisShapedCoinbase());
    Transaction spend;
    spend.inputs.push_back(TxInput{Hash256{0x11}, 1, 0xffffffff});
    spend.outputs.push_back(TxOutput{5000, Bytes(32, 0x22)});
    block.transactions.push_back(spend);
    return block;
}

}  // namespace tovu::test
