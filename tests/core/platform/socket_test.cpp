/*
 * Exercises the socket layer against real loopback connections: error translation, non-blocking
 * connect, bulk sending, polling and shutdown. The registry tests rest on one rule: a socket
 * marked by ShutdownSocket stays marked, and fails its waits, until CloseSocket forgets it.
 * Threads appear where a call has to block, either to drain a large send or to be woken by a
 * shutdown from elsewhere.
 */
#include "core/platform/socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "core/platform/socket_registry.h"
#include "tests/support/loopback.h"

namespace tovu {
namespace {

using Clock = std::chrono::steady_clock;

// The cast truncates to whole milliseconds, so 249.9 ms counts as 249 and a lower bound of 250 is
// met only by a full 250 ms.
int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Each case runs twice: once through the pure mapping, and once through errno, which
// SetErrnoFromWsaError reads and then replaces.
TEST(SocketErrors, MapsPlatformErrorsToTheNamesCallersTest) {
    struct Case {
        int error;
        bool connecting;
        int expected;
    };
    // Several platform errors fold into one name, such as ENETDOWN and EPIPE into EIO, while
    // others pass through unchanged.
    const Case cases[] = {
        {ENOTSOCK, false, EBADF},
        {EPFNOSUPPORT, false, EAFNOSUPPORT},
        {ESOCKTNOSUPPORT, false, EAFNOSUPPORT},
        {ENETDOWN, false, EIO},
        {EPIPE, false, EIO},
        {EINPROGRESS, true, EINPROGRESS},
        {EALREADY, true, EALREADY},
        {EWOULDBLOCK, false, EWOULDBLOCK},
        {EINTR, false, EINTR},
        {ECONNREFUSED, true, ECONNREFUSED},
        {ECONNABORTED, false, ECONNABORTED},
        {ETIMEDOUT, false, ETIMEDOUT},
        // A would-block from connect on Linux means no local port was free: never "under way".
        {EWOULDBLOCK, true, EWOULDBLOCK},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapSocketError(c.error, c.connecting), c.expected) << c.error;
        errno = c.error;
        SetErrnoFromWsaError(c.connecting);
        EXPECT_EQ(errno, c.expected) << c.error;
    }
}

TEST(SocketStartUp, APeerThatHangsUpCannotKillTheProcess) {
    EXPECT_TRUE(winsockGuard.started);
    struct sigaction current {};
    // A null new action makes sigaction only report the current handler, so the check changes
    // nothing.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);

    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    close(ends[1]);
    // A plain write, unlike SendSome, would raise SIGPIPE if it were not ignored.
    EXPECT_EQ(write(ends[0], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(ends[0]);
}

TEST(SocketCalls, NonBlockingConnectReportsUnderWayThenCompletes) {
    test::LoopbackListener l = test::ListenOnLoopback();
    UniqueSocket s(OpenTcpSocket(AF_INET));
    ASSERT_TRUE(SetSocketBlocking(s.Get(), false));
    // A result of 0 must come with EINPROGRESS. A positive result is accepted as well, since a
    // loopback connect may finish at once.
    const int r = StartConnect(s.Get(), reinterpret_cast<const sockaddr*>(&l.address), sizeof(l.address));
    ASSERT_GE(r, 0);
    if (r == 0) {
        EXPECT_EQ(errno, EINPROGRESS);
    }
    pollfd d{s.Get(), POLLWRNORM, 0};
    EXPECT_EQ(PollSocket(d, 2000), 1);
    // Becoming writable only says that the connect has ended, not that it succeeded, so the
    // pending error must be read too. Starting from -1 shows that the 0 was really stored.
    int pending = -1;
    EXPECT_TRUE(ReadPendingError(s.Get(), pending));
    EXPECT_EQ(pending, 0);

    // Plain poll skips a negative descriptor and would report a timeout here. PollOnce has to turn
    // it into an EBADF failure.
    pollfd none{-1, POLLRDNORM, 0};
    EXPECT_EQ(PollOnce(none, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(SocketCalls, SendAllDeliversEveryByteAndFailsOnAClosedPeer) {
    test::LoopbackPair pair = test::ConnectLoopbackPair();
    Bytes data(3 * 1024 * 1024);
    // The byte pattern makes lost or reordered data visible: index 37 gives 259, stored as 3.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    Bytes got;
    // 3 MiB can exceed what the socket buffers hold, so something must read while SendAll runs, or
    // the send could block for good.
    std::thread reader([&] {
        uint8_t chunk[65536];
        for (;;) {
            // A result of 0 means the peer has finished sending. The client's SHUT_WR below is
            // what ends this loop.
            const ptrdiff_t n = ReceiveSome(pair.server.Get(), chunk, sizeof(chunk));
            if (n <= 0) break;
            got.insert(got.end(), chunk, chunk + n);
        }
    });
    EXPECT_TRUE(SendAll(pair.client.Get(), data));
    EXPECT_TRUE(SendAll(pair.client.Get(), {}));
    ::shutdown(pair.client.Get(), SHUT_WR);
    // The join must come before the comparison, because the reader thread fills the buffer without
    // a lock.
    reader.join();
    EXPECT_EQ(got, data);

    pair.server.Reset();
    bool failed = false;
    // The first sends after the peer closes may still land in the local buffer before the reset
    // arrives, so failure is awaited over up to 50 tries.
    for (int i = 0; i < 50 && !failed; ++i) failed = !SendAll(pair.client.Get(), data);
    EXPECT_TRUE(failed);
}

TEST(SocketRegistry, ShutDownSocketFailsEveryWaitUntilClosed) {
    int none = -1;
    CloseSocket(none);
    EXPECT_EQ(none, -1);

    test::LoopbackPair pair = test::ConnectLoopbackPair();
    // Ownership leaves the pair here, so that CloseSocket below is the only close of this
    // descriptor.
    int s = pair.client.Release();
    EXPECT_FALSE(IsSocketShutDown(s));
    ShutdownSocket(s);
    EXPECT_TRUE(IsSocketShutDown(s));
    // The -1 timeout would wait without end on an idle socket, so returning at all shows that the
    // mark is checked before blocking.
    for (int32_t timeout : {0, 50, -1}) {
        pollfd d{s, POLLRDNORM | POLLRDBAND, 0};
        errno = 0;
        EXPECT_EQ(PollSocket(d, timeout), -1);
        EXPECT_EQ(errno, ECONNABORTED);
    }
    // CloseSocket overwrites its argument with -1, so the number is saved first. The system may
    // give that number to a new socket, which must not inherit the mark.
    const int value = s;
    CloseSocket(s);
    EXPECT_EQ(s, -1);
    EXPECT_FALSE(IsSocketShutDown(value));
}

TEST(SocketRegistry, PollEndsAtItsTimeoutOrWhenReady) {
    test::LoopbackPair pair = test::ConnectLoopbackPair();
    pollfd d{pair.server.Get(), POLLRDNORM | POLLRDBAND, 0};
    auto start = Clock::now();
    EXPECT_EQ(PollSocket(d, 0), 0);
    EXPECT_LT(MsSince(start), 50);

    start = Clock::now();
    EXPECT_EQ(PollSocket(d, 250), 0);
    EXPECT_GE(MsSince(start), 250);
    EXPECT_LT(MsSince(start), 2000);

    ASSERT_TRUE(SendAll(pair.client.Get(), Bytes{1}));
    EXPECT_EQ(PollSocket(d, -1), 1);
    EXPECT_TRUE(d.revents & POLLRDNORM);
}

TEST(SocketRegistry, ShutdownFromAnotherThreadWakesBlockedWaitAndAccept) {
    test::LoopbackPair pair = test::ConnectLoopbackPair();
    test::LoopbackListener l = test::ListenOnLoopback();

    // Both results start at 0, the value that fails the checks below, so a thread that never got
    // an answer cannot pass.
    int pollResult = 0;
    int acceptResult = 0;
    std::thread poller([&] {
        pollfd d{pair.server.Get(), POLLRDNORM | POLLRDBAND, 0};
        pollResult = PollSocket(d, -1);
        // Linux reports the local shutdown as hang-up; either way the wait is over.
        if (pollResult > 0 && !(d.revents & (POLLHUP | POLLERR))) pollResult = 0;
    });
    std::thread acceptor([&] {
        sockaddr_storage remote{};
        socklen_t length = 0;
        acceptResult = AcceptConnection(l.socket.Get(), remote, length);
    });
    // The pause gives both threads time to block, so that the shutdown has to wake them instead of
    // arriving first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    ShutdownSocket(pair.server.Get());
    ShutdownSocket(l.socket.Get());
    poller.join();
    acceptor.join();
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_NE(pollResult, 0);
    EXPECT_EQ(acceptResult, -1);
}

}  // namespace
}  // namespace tovu
