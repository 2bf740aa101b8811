/*
 * Checks exact-length receives, connects with a time limit and listening sockets against real TCP
 * connections on the loopback interface. The receive tests write at the client end of a pair, from
 * a second thread where bytes must arrive during the call, and read at the server end. Time limits
 * are checked by measuring the call from outside: a lower bound shows that it really waited, an
 * upper bound that no longer limit ended it.
 */
#include "node/p2p/socket_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "core/platform/steady_clock.h"
#include "tests/support/loopback.h"

namespace tovu {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// Byte i gets the value first + i, so two calls can continue one sequence: 7 bytes from 0 and 13
// from 7 give 0 to 19. A failed ASSERT here returns from this helper but not from the calling
// test.
void Send(const UniqueSocket& s, size_t count, uint8_t first = 0) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    ASSERT_TRUE(SendAll(s.Get(), bytes));
}

TEST(ReceiveExact, CollectsChunksUntilTheCountIsComplete) {
    test::LoopbackPair pair = test::ConnectLoopbackPair();
    std::thread sender([&] {
        Send(pair.client, 7, 0);
        std::this_thread::sleep_for(milliseconds(50));
        Send(pair.client, 13, 7);
    });
    Bytes buffer(20);
    EXPECT_TRUE(ReceiveExact(pair.server.Get(), buffer, 2000, 2000));
    sender.join();
    for (size_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], i);
    // An empty span needs no bytes, so it counts as complete although both timeouts are zero and
    // the deadline is already past.
    EXPECT_TRUE(ReceiveExact(pair.server.Get(), std::span<uint8_t>(), 0, 0, SteadyNowNs() - 1));
}

TEST(ReceiveExact, CompletionLimitRunsFromTheFirstBytesNotFromTheCall) {
    test::LoopbackPair pair = test::ConnectLoopbackPair();
    // The clock starts before the sender's sleep, so the bound below cannot be undercut by thread start-up.
    const auto start = Clock::now();
    std::thread sender([&] {
        std::this_thread::sleep_for(milliseconds(400));
        Send(pair.client, 10);
    });
    Bytes header(20);
    // The first limit covers the wait for a first byte, the second runs from its arrival: 400 ms
    // of sleep plus 300 ms gives at least 700 ms. A completion limit counted from the call would
    // end it at about 300 ms.
    EXPECT_FALSE(ReceiveExact(pair.server.Get(), header, 5000, 300));
    const int64_t took = MsSince(start);
    sender.join();
    EXPECT_GE(took, 700);
    EXPECT_LT(took, 3000);
}

TEST(ReceiveExact, DeadlineBoundsEveryWaitAndAPastOneFailsAtOnce) {
    test::LoopbackPair pair = test::ConnectLoopbackPair();
    Send(pair.client, 4);
    Bytes buffer(4);
    const auto start = Clock::now();
    // The four bytes were already sent, so it is the deadline one nanosecond in the past that
    // fails the call; timeouts of -1 set no limit of their own.
    EXPECT_FALSE(ReceiveExact(pair.server.Get(), buffer, -1, -1, SteadyNowNs() - 1));
    EXPECT_LT(MsSince(start), 50);

    Bytes more(8);
    EXPECT_FALSE(ReceiveExact(pair.server.Get(), more, -1, -1, SteadyNowNs() + 200 * 1000000LL));
    EXPECT_GE(MsSince(start), 190);
    EXPECT_LT(MsSince(start), 2000);
}

TEST(ReceiveExact, FailsWhenThePeerClosesOrResets) {
    {
        test::LoopbackPair pair = test::ConnectLoopbackPair();
        Send(pair.client, 5);
        pair.client.Reset();
        Bytes five(5);
        // Data sent before an orderly close is still delivered; the failure comes with the next
        // read, which finds the end of the stream.
        EXPECT_TRUE(ReceiveExact(pair.server.Get(), five, 1000, 1000));
        Bytes one(1);
        EXPECT_FALSE(ReceiveExact(pair.server.Get(), one, 1000, 1000));
    }
    {
        // A reset reports hang-up together with the still readable bytes; the read fails all the same.
        test::LoopbackPair pair = test::ConnectLoopbackPair();
        Send(pair.client, 5);
        // Lingering switched on with zero seconds makes close send a reset instead of the normal
        // shutdown.
        const linger abort{1, 0};
        ASSERT_EQ(setsockopt(pair.client.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort)), 0);
        // Release gives up ownership, so the pair's destructor does not close the same descriptor
        // again.
        int raw = pair.client.Release();
        ForgetAndCloseSocket(raw);
        // Gives the reset time to arrive, since a read before it could still collect the five
        // bytes and succeed.
        std::this_thread::sleep_for(milliseconds(50));
        Bytes five(5);
        EXPECT_FALSE(ReceiveExact(pair.server.Get(), five, 1000, 1000));
    }
}

TEST(ReceiveExact, BlockedReaderEndsSoonAfterAnotherThreadShutsItsSocketDown) {
    test::LoopbackPair pair = test::ConnectLoopbackPair();
    bool result = true;
    Clock::time_point ended;
    std::thread reader([&] {
        Bytes buffer(20);
        result = ReceiveExact(pair.server.Get(), buffer, -1, -1);
        ended = Clock::now();
    });
    std::this_thread::sleep_for(milliseconds(200));
    const auto shutAt = Clock::now();
    // The descriptor stays open, so its number cannot be reused while the reader still works with
    // it.
    ShutdownSocket(pair.server.Get());
    reader.join();
    EXPECT_FALSE(result);
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(ended - shutAt).count(), 1000);
}

TEST(ConnectWithTimeout, ConnectsAndLeavesTheSocketBlocking) {
    test::LoopbackListener l = test::ListenOnLoopback();
    UniqueSocket s(OpenTcpSocket(AF_INET));
    ASSERT_TRUE(ConnectWithTimeout(s.Get(), reinterpret_cast<const sockaddr*>(&l.address), sizeof(l.address)));
    EXPECT_EQ(fcntl(s.Get(), F_GETFL) & O_NONBLOCK, 0);

    // A port nobody listens on: the listener is closed, its port stays free for the moment.
    sockaddr_in closed = l.address;
    l.socket.Reset();
    UniqueSocket refused(OpenTcpSocket(AF_INET));
    const auto start = Clock::now();
    EXPECT_FALSE(ConnectWithTimeout(refused.Get(), reinterpret_cast<const sockaddr*>(&closed), sizeof(closed)));
    // Less than the three seconds after which a connect gives up, so the failure is the refusal
    // and not the timeout.
    EXPECT_LT(MsSince(start), 2000);
}

TEST(ConnectWithTimeout, GivesUpAfterThreeSecondsOnAnAddressThatNeverAnswers) {
    // With backlog 0 Linux queues one connection and then drops further connection requests unanswered.
    test::LoopbackListener l = test::ListenOnLoopback(0);
    const auto* address = reinterpret_cast<const sockaddr*>(&l.address);
    UniqueSocket queued(OpenTcpSocket(AF_INET));
    // This connection is not accepted, so it keeps the single queue place occupied for the rest of
    // the test.
    ASSERT_TRUE(ConnectWithTimeout(queued.Get(), address, sizeof(l.address)));
    std::this_thread::sleep_for(milliseconds(50));
    UniqueSocket unanswered(OpenTcpSocket(AF_INET));
    const auto start = Clock::now();
    EXPECT_FALSE(ConnectWithTimeout(unanswered.Get(), address, sizeof(l.address)));
    EXPECT_GE(MsSince(start), 2900);
    EXPECT_LT(MsSince(start), 6000);
}

uint16_t PortOf(int socket) {
    sockaddr_storage a{};
    socklen_t length = 0;
    EXPECT_TRUE(LocalAddress(socket, a, length));
    return ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
}

TEST(OpenListenSocket, OneListenerPerFamilyAndPort) {
    UniqueSocket v4(OpenListenSocket(AF_INET, 0));
    ASSERT_TRUE(v4.IsOpen());
    const uint16_t port = PortOf(v4.Get());
    UniqueSocket second(OpenListenSocket(AF_INET, port));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_EQ(OpenListenSocket(AF_UNIX, port), -1);

    UniqueSocket probe(OpenTcpSocket(AF_INET6));
    if (!probe.IsOpen()) GTEST_SKIP() << "no IPv6 on this host";
    UniqueSocket v6(OpenListenSocket(AF_INET6, port));
    ASSERT_TRUE(v6.IsOpen());
    EXPECT_FALSE(UniqueSocket(OpenListenSocket(AF_INET6, port)).IsOpen());

    // IPv4 clients reach the IPv4 listener, never the IPv6-only one.
    UniqueSocket client(OpenTcpSocket(AF_INET));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    ASSERT_TRUE(ConnectWithTimeout(client.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof(to)));
    pollfd d4{v4.Get(), POLLRDNORM, 0};
    pollfd d6{v6.Get(), POLLRDNORM, 0};
    EXPECT_EQ(PollSocket(d4, 1000), 1);
    // No wait is needed here: the connection has already shown up at the IPv4 listener.
    EXPECT_EQ(PollSocket(d6, 0), 0);
}

}  // namespace
}  // namespace tovu
