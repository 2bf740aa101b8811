#include "client/rpc/rpc_client.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "core/platform/steady_clock.h"
#include "tests/support/fake_node.h"
#include "tests/support/loopback.h"

namespace tovu {
namespace {

using namespace std::chrono_literals;
using test::Always;
using test::FakeNode;
using test::NodeReply;

// How the stand-in treats its connections: the reply's bytes sent as they stand, then a close or a hold until the
// client closes; or a close before anything is read.
constexpr FakeNode::Options kReply{.raw = true};
constexpr FakeNode::Options kReplyThenHold{.raw = true, .holdOpen = true};
constexpr FakeNode::Options kCloseAtOnce{.closeAtOnce = true};

// True when a connection waits in the listener's queue: the kernel completes a loopback handshake before accept.
bool HasPendingConnection(const test::LoopbackListener& listener) {
    // A listening socket polls as readable once a connection can be accepted; a wait of 0 only
    // asks and does not block.
    pollfd d{listener.socket.Get(), POLLIN, 0};
    return PollOnce(d, 0) > 0;
}

// This body is 23 bytes long, the number the exact request check expects in Content-Length.
constexpr char kFeeInfoBody[] = "{\"method\":\"getfeeinfo\"}";

TEST(RPCClient, TimeOutOfZeroOrLessBecomesFiveSeconds) {
    EXPECT_EQ(RPCClient("127.0.0.1", 1, 0).timeoutMs, 5000);
    EXPECT_EQ(RPCClient("127.0.0.1", 1, -1).timeoutMs, 5000);
    EXPECT_EQ(RPCClient("127.0.0.1", 1, 7).timeoutMs, 7);
    EXPECT_EQ(RPCClient("127.0.0.1", 1, 7).cancelFlag, nullptr);
}

TEST(RPCClient, SendsExactlyOnePostWithTheHostAndLengthHeaders) {
    FakeNode server(Always("{\"result\":1}"));
    const RPCClient client("127.0.0.1", server.Port(), 5000);
    std::string reply;
    ASSERT_EQ(client.Post(kFeeInfoBody, reply), RPCCallStatus::Ok);
    EXPECT_EQ(reply, "{\"result\":1}");
    // The count shows that the client did not repeat the request, and it guards the index below.
    ASSERT_EQ(server.RawRequests().size(), 1u);
    EXPECT_EQ(server.RawRequests()[0],
              "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 23\r\n"
              "Connection: close\r\n\r\n{\"method\":\"getfeeinfo\"}");
}

TEST(RPCClient, OneClientServesConsecutiveCalls) {
    FakeNode first(Always("one"));
    RPCClient client("127.0.0.1", first.Port(), 5000);
    std::string reply;
    ASSERT_TRUE(client.Call(kFeeInfoBody, reply));
    EXPECT_EQ(reply, "one");
    // The second server has a port of its own, so the client is pointed at it through its public
    // field. Each call makes a new connection, as the request asks for the old one to be closed.
    FakeNode second(Always("two"));
    client.port = second.Port();
    ASSERT_TRUE(client.Call(kFeeInfoBody, reply));
    EXPECT_EQ(reply, "two");
}

TEST(RPCClient, SendsABodyOfExactlyTheLimit) {
    const std::string body(kRpcMaxRequestBody, 'x');
    FakeNode server(Always("ok"));
    const RPCClient client("127.0.0.1", server.Port(), 5000);
    std::string reply;
    ASSERT_EQ(client.Post(body, reply), RPCCallStatus::Ok);
    ASSERT_EQ(server.RawRequests().size(), 1u);
    const std::string request = server.RawRequests()[0];
    // The number is spelled out so that a change of the limit itself is noticed: 2 x 1024 x 1024 =
    // 2097152.
    EXPECT_NE(request.find("Content-Length: 2097152\r\n"), std::string::npos);
    // The 4 skips the blank line's own bytes, so what remains is the body alone.
    EXPECT_EQ(request.size() - (request.find("\r\n\r\n") + 4), kRpcMaxRequestBody);
}

TEST(RPCClient, RefusesWithoutConnectingBeforeAnythingIsSent) {
    std::atomic<bool> raised{true};
    struct Case {
        const char* name;
        std::string body;
        std::string host;
        bool cancel;
    };
    // The host is copied into the Host header, where a line break would start a header of its own.
    // The NUL case passes its length, 9 + 1 + 8 = 18, so that the text behind the NUL is kept.
    const Case cases[] = {
        {"empty body", "", "127.0.0.1", false},
        {"body one over the limit", std::string(kRpcMaxRequestBody + 1, 'x'), "127.0.0.1", false},
        {"cancel flag raised before the call", kFeeInfoBody, "127.0.0.1", true},
        {"host with a line break", kFeeInfoBody, "127.0.0.1\r\nX-Injected: 1", false},
        {"host with a NUL", kFeeInfoBody, std::string("127.0.0.1\0.example", 18), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The port is open and nobody accepts, so a refusal cannot come from a failed connect, and
        // an attempted connection would stay in the queue to be seen.
        test::LoopbackListener listener = test::ListenOnLoopback();
        RPCClient client(c.host, listener.port, 5000);
        if (c.cancel) client.cancelFlag = &raised;
        std::string reply = "untouched";
        EXPECT_EQ(client.Post(c.body, reply), RPCCallStatus::NotSent);
        EXPECT_EQ(reply, "untouched");
        EXPECT_FALSE(HasPendingConnection(listener));
    }
}

TEST(RPCClient, ClosedPortIsNotSent) {
    const RPCClient client("127.0.0.1", test::ClosedLoopbackPort(), 2000);
    std::string reply = "untouched";
    EXPECT_EQ(client.Post(kFeeInfoBody, reply), RPCCallStatus::NotSent);
    EXPECT_EQ(reply, "untouched");
    // Call gives false for a request that was not sent as well.
    EXPECT_FALSE(client.Call(kFeeInfoBody, reply));
}

// The length line is found as plain text inside the header, exact in case and spacing.
// X-Content-Length therefore matches when it comes first: its 3 is used, so "abc" passes and the
// 15-byte body fails. The same words after the blank line do not count.
TEST(RPCClient, ChecksTheReplyFraming) {
    struct Case {
        const char* name;
        std::string reply;
        RPCCallStatus status;
        std::string body;  // expected on Ok
    };
    const std::string b = "{\"result\":true}";  // 15 bytes
    // The body must be exactly as long as announced, so 14 and 16 both fail for 15 bytes.
    // 18446744073709551631 is 2 to the 64th plus 15: a sum that wrapped round would give 15 and
    // match the body, so the overflow itself has to be noticed. Status 2000 begins with 200 and
    // must fail all the same.
    const Case cases[] = {
        {"the node's own form", NodeReply(b), RPCCallStatus::Ok, b},
        {"length line directly before the blank line",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n" + b, RPCCallStatus::Ok, b},
        {"any reason phrase", "HTTP/1.1 200 Fine\r\nContent-Length: 15\r\n\r\n" + b, RPCCallStatus::Ok, b},
        {"leading zeros", "HTTP/1.1 200 OK\r\nContent-Length: 0015\r\n\r\n" + b, RPCCallStatus::Ok, b},
        {"longer header name first supplies the length",
         "HTTP/1.1 200 OK\r\nX-Content-Length: 3\r\nContent-Length: 15\r\n\r\nabc", RPCCallStatus::Ok, "abc"},
        {"longer header name first, body matching the real line",
         "HTTP/1.1 200 OK\r\nX-Content-Length: 3\r\nContent-Length: 15\r\n\r\n" + b, RPCCallStatus::NoValidReply, ""},
        {"lower-case l", "HTTP/1.1 200 OK\r\nContent-length: 15\r\n\r\n" + b, RPCCallStatus::NoValidReply, ""},
        {"no space after the colon", "HTTP/1.1 200 OK\r\nContent-Length:15\r\n\r\n" + b, RPCCallStatus::NoValidReply,
         ""},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 15\r\n\r\n" + b, RPCCallStatus::NoValidReply, ""},
        {"status 500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 15\r\n\r\n" + b,
         RPCCallStatus::NoValidReply, ""},
        {"status 2000", "HTTP/1.1 2000 OK\r\nContent-Length: 15\r\n\r\n" + b, RPCCallStatus::NoValidReply, ""},
        {"body one byte longer", "HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n" + b, RPCCallStatus::NoValidReply, ""},
        {"body one byte shorter", "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" + b, RPCCallStatus::NoValidReply, ""},
        {"empty body announced as 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", RPCCallStatus::NoValidReply, ""},
        {"no length line", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + b, RPCCallStatus::NoValidReply,
         ""},
        {"length only in the body", "HTTP/1.1 200 OK\r\n\r\nContent-Length: 1\r\n", RPCCallStatus::NoValidReply, ""},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: x15\r\n\r\n" + b, RPCCallStatus::NoValidReply, ""},
        {"length followed by a space", "HTTP/1.1 200 OK\r\nContent-Length: 15 \r\n\r\n" + b,
         RPCCallStatus::NoValidReply, ""},
        {"length over 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551631\r\n\r\n" + b,
         RPCCallStatus::NoValidReply, ""},
        {"no blank line", "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n" + b, RPCCallStatus::NoValidReply, ""},
        {"under 13 bytes", "HTTP/1.1\r\n\r\n", RPCCallStatus::NoValidReply, ""},
        {"nothing at all", "", RPCCallStatus::NoValidReply, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The raw option sends the bytes unchanged and then closes, so the client sees exactly
        // where the reply ends.
        FakeNode server(Always(c.reply), kReply);
        const RPCClient client("127.0.0.1", server.Port(), 5000);
        // The old text must go in each case, even when the server sends nothing and the result is
        // empty.
        std::string reply = "stale";
        ASSERT_EQ(client.Post(kFeeInfoBody, reply), c.status);
        // A refused reply leaves the raw bytes for a caller that prints them.
        EXPECT_EQ(reply, c.status == RPCCallStatus::Ok ? c.body : c.reply);
    }
}

TEST(RPCClient, MisbehavingServersGiveNoValidReply) {
    struct Case {
        const char* name;
        FakeNode::Options options;
        std::string reply;
    };
    // A complete reply is not enough while the connection stays open: the client waits for the
    // close and runs into its time-out.
    const Case cases[] = {
        {"accepts and never answers", kReplyThenHold, ""},
        {"sends half the body and stalls", kReplyThenHold, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345"},
        {"sends half the header and stalls", kReplyThenHold, "HTTP/1.1 200 OK\r\nContent-Le"},
        {"sends half the body and closes", kReply, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345"},
        {"sends a whole reply but keeps the connection open", kReplyThenHold, NodeReply("{}")},
        {"floods 3 MB without closing", kReplyThenHold, NodeReply(std::string(3000000, 'x'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeNode server(Always(c.reply), c.options);
        const RPCClient client("127.0.0.1", server.Port(), 400);
        std::string reply;
        const int64_t start = SteadyNowMs();
        EXPECT_EQ(client.Post(kFeeInfoBody, reply), RPCCallStatus::NoValidReply);
        // Ten times the 400 ms time-out: wide enough for a busy machine, yet it catches a call
        // that keeps waiting on a stalled server.
        EXPECT_LT(SteadyNowMs() - start, 4000);
        // The reply may pass the limit by 4096 bytes at most, so memory stays bounded however much
        // the server sends.
        EXPECT_LE(reply.size(), kRpcMaxReply + 4096);
    }
}

TEST(RPCClient, ServerThatClosesAtOnceGivesNoReply) {
    // The request normally fits the socket buffer before the close arrives; should the very first send fail
    // instead, nothing was sent.
    FakeNode server(Always(""), kCloseAtOnce);
    const RPCClient client("127.0.0.1", server.Port(), 2000);
    std::string reply;
    const RPCCallStatus status = client.Post(kFeeInfoBody, reply);
    EXPECT_TRUE(status == RPCCallStatus::NoValidReply || status == RPCCallStatus::NotSent);
}

TEST(RPCClient, SilentServerIsGivenTheWholeTimeOut) {
    FakeNode server(Always(""), kReplyThenHold);
    const RPCClient client("127.0.0.1", server.Port(), 300);
    std::string reply;
    const int64_t start = SteadyNowMs();
    EXPECT_EQ(client.Post(kFeeInfoBody, reply), RPCCallStatus::NoValidReply);
    // The 50 ms below the time-out allow for timer rounding, while a call that gives up at once
    // still fails.
    EXPECT_GE(SteadyNowMs() - start, 250);
}

TEST(RPCClient, RaisingTheCancelFlagEndsAWaitingCall) {
    FakeNode server(Always(""), kReplyThenHold);
    RPCClient client("127.0.0.1", server.Port(), 60000);
    std::atomic<bool> cancel{false};
    client.cancelFlag = &cancel;
    std::thread raiser([&] {
        // The delay gives the request time to go out, so the flag is raised during the wait for
        // the reply. That is why the result is NoValidReply, where a flag raised before the call
        // gives NotSent.
        std::this_thread::sleep_for(200ms);
        cancel = true;
    });
    std::string reply;
    const int64_t start = SteadyNowMs();
    EXPECT_EQ(client.Post(kFeeInfoBody, reply), RPCCallStatus::NoValidReply);
    // Far below the time-out: the wait noticed the flag.
    EXPECT_LT(SteadyNowMs() - start, 10000);
    // The thread writes to `cancel`, a local variable, and must end before that goes out of scope.
    raiser.join();
}

TEST(WaitSocket, ReportsCancelTimeOutAndReadiness) {
    test::LoopbackPair pair = test::ConnectLoopbackPair();
    std::atomic<bool> raised{true};
    // Cleared first, so that the EINTR below can only come from this wait.
    errno = 0;
    // The raised flag ends the wait although 5000 ms were allowed.
    EXPECT_FALSE(WaitSocket(pair.client.Get(), POLLRDNORM, 5000, &raised));
    EXPECT_EQ(errno, EINTR);
    // Nothing has been sent to this side yet, so it cannot be readable. A null flag means that the
    // wait cannot be cancelled.
    EXPECT_FALSE(WaitSocket(pair.client.Get(), POLLRDNORM, 50, nullptr));
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_FALSE(WaitSocket(pair.client.Get(), POLLRDNORM, 0, nullptr));
    EXPECT_EQ(errno, ETIMEDOUT);
    // A fresh connection has room in its send buffer and is writable at once.
    EXPECT_TRUE(WaitSocket(pair.client.Get(), POLLWRNORM, 1000, nullptr));
    const uint8_t byte = 1;
    ASSERT_TRUE(SendAll(pair.server.Get(), ByteSpan(&byte, 1)));
    // One of the requested events is enough: the single byte makes the socket readable, and no
    // priority data is needed.
    EXPECT_TRUE(WaitSocket(pair.client.Get(), POLLRDNORM | POLLRDBAND, 1000, nullptr));
}

}  // namespace
}  // namespace tovu
