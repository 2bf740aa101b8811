#include "tests/support/fake_node.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "core/block.h"
#include "core/bytes.h"
#include "core/platform/socket.h"
#include "core/pow.h"
#include "tests/support/fixtures.h"

namespace tovu::test {

namespace {

// The body of one HTTP request, once its header and its Content-Length bytes have arrived; empty otherwise.
bool RequestBody(const std::string& bytes, std::string& body) {
    const size_t headerEnd = bytes.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return false;
    const size_t at = bytes.find("Content-Length: ");
    if (at == std::string::npos || at > headerEnd) return false;
    const size_t length = std::stoul(bytes.substr(at + 16, headerEnd - at - 16));
    if (bytes.size() < headerEnd + 4 + length) return false;
    body = bytes.substr(headerEnd + 4, length);
    return true;
}

}  // namespace

FakeNode::FakeNode(Handler handler) : handler_(std::move(handler)), listener_(ListenOnLoopback(32)) {
    acceptor_ = std::thread([this] { Serve(); });
}

FakeNode::~FakeNode() {
    stop_.store(true);
    acceptor_.join();
    for (std::thread& t : exchanges_) t.join();
}

std::vector<std::string> FakeNode::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeNode::Serve() {
    while (!stop_.load()) {
        pollfd descriptor{listener_.socket.Get(), POLLIN, 0};
        if (PollOnce(descriptor, 50) <= 0) continue;
        sockaddr_storage remote{};
        socklen_t length = 0;
        const int socket = AcceptConnection(listener_.socket.Get(), remote, length);
        if (socket < 0) continue;
        exchanges_.emplace_back([this, socket] { Answer(socket); });
    }
}

void FakeNode::Answer(int socket) {
    UniqueSocket owned(socket);
    std::string bytes;
    std::string body;
    char buffer[4096];
    while (!stop_.load() && !RequestBody(bytes, body)) {
        pollfd descriptor{socket, POLLIN, 0};
        const int ready = PollOnce(descriptor, 50);
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        const ptrdiff_t n = ReceiveSome(socket, buffer, sizeof buffer);
        if (n <= 0) return;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    if (stop_.load()) return;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(body);
    }
    const std::string reply = handler_(body);
    if (reply.empty()) return;
    const std::string whole =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.size()) +
        "\r\nConnection: close\r\n\r\n" + reply;
    SendAll(socket, ByteSpan(reinterpret_cast<const uint8_t*>(whole.data()), whole.size()));
}

FakeNode::Handler ScriptedReplies(std::vector<std::string> bodies) {
    auto next = std::make_shared<std::atomic<size_t>>(0);
    return [bodies = std::move(bodies), next](const std::string&) -> std::string {
        const size_t n = (*next)++;
        return n < bodies.size() ? bodies[n] : std::string();
    };
}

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
        Block expected = templateBlock;
        expected.header.nonce = sent.header.nonce;
        if (sent == expected && CheckProofOfWork(sent.header)) ++result.solved;
    }
    return result;
}

Block EasyTemplateBlock(const Hash256& parent) {
    Block block;
    block.header.previousBlockHash = parent;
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
