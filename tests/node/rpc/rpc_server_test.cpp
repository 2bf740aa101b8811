/*
 * Runs a real server on a loopback port and judges it by what a client receives: reply bytes, a
 * silent open connection, or a close without a reply. Most cases start a server, connect, send a
 * request text in one or several pieces and read until the server closes. Work on the server's own
 * threads shows up late, so slot and thread counts are polled until they settle, while after Stop
 * they are read directly. Several cases end with an ordinary "version" request, which proves that
 * the failure before it left the server able to serve.
 */
#include "node/rpc/rpc_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/hash.h"
#include "node/rpc/rpc_dispatch.h"
#include "tests/node/rpc/rpc_test_client.h"
#include "tests/support/loopback.h"

namespace tovu {
namespace {

using test::ReceivedBytes;
using test::ReplyBody;
using test::SendRequest;

constexpr char kStubReply[] = R"({"result":{"blocks":7}})";

// A server on a free port with a cheap stub handler beside the built-in "version".
std::unique_ptr<RPCServer> StartServer(RPCServerOptions options = {}) {
    auto server = std::make_unique<RPCServer>(RPCTipServices{}, options);
    // The stub goes in before Start, so no client thread can be looking up handlers while the
    // table changes. Tests that add a handler later do so before their first client connects.
    server->Dispatcher().SetHandler(RPCHandlerId::GetBlockchainInfo,
                                    [](const RequestParams&) { return std::string(kStubReply); });
    // Port 0 lets the system pick a free port, which the tests then read from ListenPort. The
    // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(server->Start(0));
    return server;
}

// Polls a condition that another thread makes true.
template <typename Condition>
bool Eventually(Condition condition) {
    // 500 rounds of 10 ms give about five seconds. The extra check after the loop catches a
    // condition that came true during the last sleep.
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// True when nothing arrives and the connection stays open for a while.
bool StaysSilent(int socket) {
    const ReceivedBytes r = test::ReceiveUntilClosed(socket, 200);
    // Both parts matter: a server that closed without a word also sends no bytes, but it is no
    // longer waiting for the rest of a request.
    return r.bytes.empty() && !r.closed;
}

TEST(RPCServer, AnswersEveryCompleteRequestWithHttp200AndTheExactHeader) {
    const std::string version = HandleVersion();
    struct Case {
        std::string request;
        std::string body;
    };
    // The cases mix full HTTP requests with bare JSON, and both forms are answered. Errors also
    // arrive under status 200, since ReplyBody accepts only that header. "Version" fails because
    // method names are matched with their case.
    const Case cases[] = {
        {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n\r\n{\"method\":\"version\"}",
         version},
        {R"({"method":"getblockchaininfo","id":1})", kStubReply},
        // Complete at the closing brace, without Content-Length and with the sending side still open.
        {"POST / HTTP/1.1\r\n\r\n{}", R"({"error":"missing-method"})"},
        {R"({"method":7})", R"({"error":"missing-method"})"},
        {R"({"method":"Version"})", R"({"error":"method-not-found"})"},
        {R"({"method":"getpeerinfo"})", R"({"error":"method-not-found"})"},
        {R"([{"method":"version"}])", R"({"error":"malformed-request"})"},
        {R"({"method":"version"} {})", R"({"error":"malformed-request"})"},
        // A header holding "{" and a later "}" completes the request early; its body is then not JSON.
        {"POST / HTTP/1.1\r\nX-Trace: {a}\r\n", R"({"error":"malformed-request"})"},
    };
    const auto server = StartServer();
    for (const Case& c : cases) EXPECT_EQ(ReplyBody(SendRequest(server->ListenPort(), c.request)), c.body) << c.request;
}

TEST(RPCServer, WaitsUntilAClosingBraceFollowsTheFirstOpeningBrace) {
    const auto server = StartServer();
    UniqueSocket client = test::ConnectToLoopbackPort(server->ListenPort());
    // This header holds a closing brace but no opening one, so it must not count as the end of a
    // request.
    ASSERT_TRUE(SendAll(client.Get(), test::TextBytes("POST / HTTP/1.1\r\nX-Odd: }\r\n\r\n")));
    EXPECT_TRUE(StaysSilent(client.Get()));
    // Both kinds of brace have now arrived, but the closing one came first. A server that merely
    // looked for one of each would answer here.
    ASSERT_TRUE(SendAll(client.Get(), test::TextBytes("{\"method\":")));
    EXPECT_TRUE(StaysSilent(client.Get()));
    ASSERT_TRUE(SendAll(client.Get(), test::TextBytes("\"version\"}")));
    EXPECT_EQ(ReplyBody(test::ReceiveUntilClosed(client.Get(), 10000)), HandleVersion());
}

TEST(RPCServer, DropsARequestThatOutgrowsTheSizeLimitUnanswered) {
    // Completion is tested before size: a request of exactly the limit is served, and one more than a receive
    // beyond it was certainly still incomplete when it crossed the limit.
    struct Case {
        size_t totalBytes;
        bool answered;
    };
    // 4097 is one receive of 4096 bytes plus one. With a smaller excess, the receive that crosses
    // the limit could also bring the closing brace, and the request would be served because
    // completion is tested first.
    const Case cases[] = {{kMaxRPCRequestBytes, true}, {kMaxRPCRequestBytes + 4097, false}};
    const auto server = StartServer();
    for (const Case& c : cases) {
        const std::string head = R"({"method":"version","pad":")";
        // The 2 stands for the final quote and brace. The only closing brace is the last byte, so
        // the request stays incomplete until all of it has arrived.
        const std::string request = head + std::string(c.totalBytes - head.size() - 2, 'a') + "\"}";
        ASSERT_EQ(request.size(), c.totalBytes);
        // SendRequest does not check whether its send succeeded, which suits the oversized case:
        // the server may close while the client is still sending.
        const ReceivedBytes received = SendRequest(server->ListenPort(), request);
        EXPECT_TRUE(received.closed) << c.totalBytes;
        if (c.answered) {
            EXPECT_EQ(ReplyBody(received), HandleVersion());
        } else {
            EXPECT_EQ(received.bytes, "") << c.totalBytes;
        }
    }
    // An incomplete text of exactly the limit is still read on, and a later brace completes it.
    UniqueSocket client = test::ConnectToLoopbackPort(server->ListenPort());
    const std::string head = R"({"method":"version","pad":")";
    // The head, the padding and one quote add up to exactly the limit, with no closing brace yet.
    ASSERT_TRUE(SendAll(client.Get(), test::TextBytes(head + std::string(kMaxRPCRequestBytes - head.size() - 1, 'a') +
                                                      "\"")));
    EXPECT_TRUE(StaysSilent(client.Get()));
    ASSERT_TRUE(SendAll(client.Get(), test::TextBytes("}")));
    EXPECT_EQ(ReplyBody(test::ReceiveUntilClosed(client.Get(), 10000)), HandleVersion());
    EXPECT_EQ(ReplyBody(SendRequest(server->ListenPort(), R"({"method":"version"})")), HandleVersion());
}

TEST(RPCServer, DisconnectsAClientThatMissesTheRequestDeadline) {
    const auto server = StartServer({32, 300});
    const auto start = std::chrono::steady_clock::now();
    const ReceivedBytes received = SendRequest(server->ListenPort(), "POST / HTTP/1.1\r\n{\"method\":");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(received.closed);
    EXPECT_EQ(received.bytes, "");
    // The bound lies a little under the 300 ms deadline to allow for timer inaccuracy, yet is long
    // enough to rule out a server that closed at once.
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
    // The client can see the close before the server's thread has finished its bookkeeping, so
    // both counts are polled.
    EXPECT_TRUE(Eventually([&] { return server->ActiveClientCount() == 0 && server->ClientThreadCount() == 0; }));
}

TEST(RPCServer, AClientThatStopsReadingItsReplyLosesItsSlotAtTheDeadline) {
    // Far more than the loopback buffers hold, so the reply cannot be sent unless the client reads.
    const std::string bigBody = "{\"result\":\"" + std::string(size_t{32} << 20, 'a') + "\"}";
    const auto server = StartServer({32, 300});
    std::atomic<bool> answered{false};
    server->Dispatcher().SetHandler(RPCHandlerId::GetMiningInfo, [&](const RequestParams&) {
        answered = true;
        return bigBody;
    });
    UniqueSocket client = test::ConnectToLoopbackPort(server->ListenPort());
    ASSERT_TRUE(SendAll(client.Get(), test::TextBytes(R"({"method":"getmininginfo"})")));
    // Waiting for the handler comes first, because both counts are also zero before the server has
    // taken up the client, and the next check would then pass without testing anything.
    ASSERT_TRUE(Eventually([&] { return answered.load(); }));
    EXPECT_TRUE(Eventually([&] { return server->ActiveClientCount() == 0 && server->ClientThreadCount() == 0; }));
    EXPECT_EQ(ReplyBody(SendRequest(server->ListenPort(), R"({"method":"version"})")), HandleVersion());
}

TEST(RPCServer, AFailingHandlerClosesTheConnectionWithOneLineAndServingGoesOn) {
    struct Case {
        RPCHandler handler;
        std::string line;
    };
    // One case for each kind of throw: a standard exception, a HashFailure with its own wording,
    // and a value that is no exception and so has no text to log.
    const Case cases[] = {
        {[](const RequestParams&) -> std::string { throw std::runtime_error("disk on fire"); },
         "RPC client closed after worker failure: disk on fire\n"},
        {[](const RequestParams&) -> std::string { throw HashFailure(); },
         std::string("RPC client closed after hash failure: ") + HashFailure().what() + "\n"},
        {[](const RequestParams&) -> std::string { throw 42; }, "RPC client closed after unknown worker failure\n"},
    };
    for (const Case& c : cases) {
        const auto server = StartServer();
        server->Dispatcher().SetHandler(RPCHandlerId::GetMiningInfo, c.handler);
        // The capture spans the whole exchange. SendRequest returns when the connection closes, so
        // the comparison relies on the line being written before that, and a second line would
        // fail it too.
        testing::internal::CaptureStderr();
        const ReceivedBytes received = SendRequest(server->ListenPort(), R"({"method":"getmininginfo"})");
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(received.closed);
        EXPECT_EQ(received.bytes, "");
        EXPECT_EQ(logged, c.line);
        EXPECT_EQ(ReplyBody(SendRequest(server->ListenPort(), R"({"method":"version"})")), HandleVersion());
    }
}

TEST(RPCServer, ClosesTheConnectionBeyondTheClientLimitAndServesAgainOnceASlotFrees) {
    const auto server = StartServer();
    std::vector<UniqueSocket> slow;
    for (int i = 0; i < 32; ++i) slow.push_back(test::ConnectToLoopbackPort(server->ListenPort()));
    // A connect can succeed before the server has accepted the client, so the test waits until all
    // 32 are counted. Otherwise the extra client might still find a free slot.
    ASSERT_TRUE(Eventually([&] { return server->ActiveClientCount() == 32; }));

    UniqueSocket extra = test::ConnectToLoopbackPort(server->ListenPort());
    const ReceivedBytes refused = test::ReceiveUntilClosed(extra.Get(), 10000);
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.bytes, "");
    EXPECT_EQ(server->ActiveClientCount(), 32u);

    // Finishing one of the 32 exchanges frees its slot, and the following request from a new
    // client needs that slot.
    ASSERT_TRUE(SendAll(slow[0].Get(), test::TextBytes(R"({"method":"version"})")));
    EXPECT_EQ(ReplyBody(test::ReceiveUntilClosed(slow[0].Get(), 10000)), HandleVersion());
    EXPECT_EQ(ReplyBody(SendRequest(server->ListenPort(), R"({"method":"getblockchaininfo"})")), kStubReply);

    // Stop ends the 31 exchanges still waiting for their requests and joins every thread.
    server->Stop();
    EXPECT_EQ(server->ActiveClientCount(), 0u);
    EXPECT_EQ(server->ClientThreadCount(), 0u);
    // Starts at 1 because the first connection already had its reply and was closed.
    for (size_t i = 1; i < slow.size(); ++i) {
        const ReceivedBytes ended = test::ReceiveUntilClosed(slow[i].Get(), 10000);
        EXPECT_TRUE(ended.closed);
        EXPECT_EQ(ended.bytes, "");
    }
}

TEST(RPCServer, StartRefusesABusyPortAndASecondStartAndListensAgainAfterStop) {
    const auto server = StartServer();
    const uint16_t port = server->ListenPort();
    ASSERT_NE(port, 0);
    // The server is already listening, so a second Start fails and must leave the first listener
    // in place.
    EXPECT_FALSE(server->Start(port));

    RPCServer other(RPCTipServices{}, {});
    EXPECT_FALSE(other.Start(port));
    EXPECT_EQ(other.ListenPort(), 0);

    server->Stop();
    // Stopping a stopped server must do no harm.
    server->Stop();
    EXPECT_EQ(server->ListenPort(), 0);
    EXPECT_FALSE(test::ConnectToLoopbackPort(port).IsOpen());

    ASSERT_TRUE(server->Start(port));
    EXPECT_EQ(ReplyBody(SendRequest(port, R"({"method":"version"})")), HandleVersion());
}

}  // namespace
}  // namespace tovu
