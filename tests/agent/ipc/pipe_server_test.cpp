/*
 * Drives the agent's local pipe server over real Unix sockets: its name rules, framing, time
 * limits, start and stop, socket folder and peer user check. A fixture points the runtime folder
 * at a temporary directory and serves from a background thread, while the test thread acts as the
 * client. Server and client therefore share one process, which lets a memory watch in the test see
 * what the server frees. The two peer tests fork a child that changes to another user and need
 * root for it.
 */
#include "agent/ipc/pipe_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/secure_bytes.h"
#include "tests/agent/ipc/session/freed_memory_watch.h"
#include "tests/support/pipe_client.h"
#include "tests/support/temp_dir.h"

namespace tovu {
namespace {

using namespace std::chrono_literals;

// The limit is 200 characters with the 9-character prefix counted in: 191 letters after it pass
// and 192 do not. The prefix must match in case, and a name needs at least one character of its
// own from letters, digits, dot, underscore and hyphen.
TEST(PipeName, AcceptsOnlyLocalNamesOfSafeCharacters) {
    const std::string prefix = "\\\\.\\pipe\\";
    struct Case {
        std::string name;
        bool ok;
    };
    const Case cases[] = {
        {prefix + "tovu-wallet-agent", true},
        {prefix + "A.b_c-9", true},
        {prefix + std::string(200 - prefix.size(), 'x'), true},
        {prefix + std::string(201 - prefix.size(), 'x'), false},
        {prefix, false},
        {prefix + "a b", false},
        {prefix + "a/b", false},
        {prefix + "a\\b", false},
        {prefix + "caf\xc3\xa9", false},
        {"\\\\.\\PIPE\\x", false},
        {"/tmp/x", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSafePipeName(c.name), c.ok) << c.name;
}

// A server on a pipe name inside the test's own runtime folder, served by a background thread.
class PipeServerTest : public ::testing::Test {
  protected:
    // Must run before a server starts or a client connects, since the pipe name is turned into a
    // path under this folder.
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", dir_.Path().c_str(), 1); }
    // Stops the thread while the folder setting still holds. It also covers tests that left early
    // through a failed ASSERT: destroying a joinable std::thread would end the whole process.
    void TearDown() override {
        StopServing();
        ::unsetenv("XDG_RUNTIME_DIR");
    }

    // The handler counts its calls, so a test can tell a request that was answered from one that
    // never got that far. The reply is five bytes longer than the request.
    void StartServing(IpcServerOptions options = {}) {
        server_ = std::make_unique<IpcPipeServer>(options, [this](std::string_view request) {
            ++handled_;
            return "echo:" + std::string(request);
        });
        std::string error;
        // Start runs on the test's thread, so the pipe is ready for clients once this call
        // returns. A failed start leaves before the thread is made.
        ASSERT_TRUE(server_->Start(name_, error)) << error;
        // ServeOnce also returns true after an idle wait, so the loop has to look at done_ itself;
        // false means the server can serve no more.
        thread_ = std::thread([this] {
            std::string serveError;
            while (server_->ServeOnce(serveError)) {
                if (done_) break;
            }
            lastError_ = serveError;
        });
    }
    // Stop comes before join because the thread may be blocked in a read that only Stop or a
    // timeout ends. Calling it twice is fine, as TearDown does after tests that stopped the server
    // themselves. done_ is not set back, so a fixture serves once.
    void StopServing() {
        done_ = true;
        if (server_) server_->Stop();
        if (thread_.joinable()) thread_.join();
    }

    test::TempDir dir_;
    const std::string name_ = "\\\\.\\pipe\\agent-test";
    std::unique_ptr<IpcPipeServer> server_;
    std::thread thread_;
    // Written on one thread and read on another while both run, hence atomic.
    std::atomic<bool> done_{false};
    std::atomic<int> handled_{0};
    std::string lastError_;
};

TEST_F(PipeServerTest, AnswersOneFramedRequestPerConnection) {
    StartServing();
    for (int i = 0; i < 2; ++i) {
        const test::PipeReply reply = test::Exchange(name_, "hello");
        ASSERT_TRUE(reply.framed);
        EXPECT_EQ(reply.payload, "echo:hello");
    }
    // The size limit is inclusive, and it does not apply to the reply, which is five bytes over it
    // here.
    const std::string big(kMaxRequestFrameBytes, 'x');
    const test::PipeReply reply = test::Exchange(name_, big);
    ASSERT_TRUE(reply.framed);
    EXPECT_EQ(reply.payload.size(), big.size() + 5);
    // A second request in the same connection is never read.
    const test::PipeReply twice = test::ExchangeRaw(name_, test::FrameOf("a") + test::FrameOf("b"));
    ASSERT_TRUE(twice.framed);
    EXPECT_EQ(twice.payload, "echo:a");
    // Two greetings, the large request and the first of the double frames; the second frame never
    // reached the handler.
    EXPECT_EQ(handled_, 4);
}

// A bad length is answered with an error frame, not with a silent close. The id is empty because
// no request body has been read at that point.
TEST_F(PipeServerTest, RefusesFrameLengthsOutOfRange) {
    StartServing();
    const std::string invalid =
        R"({"version":1,"id":"","ok":false,"error":{"code":"invalid_request","message":"invalid frame"}})";
    // The lengths are 0, 65537 and 4294967295, most significant byte first. The explicit size of 4
    // is needed, since a string built from the bare literal would end at its first zero byte.
    for (const std::string& header :
         {std::string("\0\0\0\0", 4), std::string("\0\1\0\1", 4), std::string("\xff\xff\xff\xff", 4)}) {
        const test::PipeReply reply = test::ExchangeRaw(name_, header);
        ASSERT_TRUE(reply.framed);
        EXPECT_EQ(reply.payload, invalid);
    }
    EXPECT_EQ(handled_, 0);
}

TEST_F(PipeServerTest, DropsAClientThatSendsTooLittleAndServesTheNext) {
    IpcServerOptions options;
    // Short limits let the server give up well within the client's 5 seconds and the 3 seconds
    // asserted below.
    options.readTimeoutMs = 300;
    options.writeTimeoutMs = 300;
    StartServing(options);
    const auto start = std::chrono::steady_clock::now();
    // The part that did arrive may hold a token or a password: it is wiped like a whole request.
    const std::string secret = "the start of a request that never ends";
    // The header promises 64 bytes and only 38 follow, so the server waits for the rest until its
    // read times out. Both strings live outside the watch's scope, so the test does not free its
    // own copies while the watch looks.
    const std::string bytes = std::string("\0\0\0\x40", 4) + secret;
    {
        test::FreedMemoryWatch watch(TextBytes(secret));
        const test::PipeReply partial = test::ExchangeRaw(name_, bytes, 5s);
        EXPECT_TRUE(partial.connected);
        // No reply is written for a frame that never became complete; the client just sees the
        // connection close.
        EXPECT_FALSE(partial.framed);
        EXPECT_TRUE(partial.closed);
        EXPECT_GT(watch.Inspected(), 0u);
        EXPECT_FALSE(watch.Seen());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(handled_, 0);
    const test::PipeReply next = test::Exchange(name_, "x");
    ASSERT_TRUE(next.framed);
    EXPECT_EQ(next.payload, "echo:x");
}

TEST_F(PipeServerTest, DisconnectsAClientThatStaysAfterItsReply) {
    IpcServerOptions options;
    options.writeTimeoutMs = 300;
    StartServing(options);
    int fd = ConnectLocalPipe(name_, 5000);
    ASSERT_GE(fd, 0);
    // The extra bytes after the frame are never asked for, and they must not delay or spoil the
    // reply.
    const std::string frame = test::FrameOf("q") + "trailing bytes";
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    char buffer[64];
    std::string got;
    const auto start = std::chrono::steady_clock::now();
    // The client never closes, so this loop ends only when the server does. An orderly close and
    // an error count alike, because the check that matters is that the whole reply arrived first.
    while (true) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, test::FrameOf("echo:q"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    CloseLocalSocket(fd);
    EXPECT_EQ(handled_, 1);
}

TEST_F(PipeServerTest, OneListenerPerNameAndRestartAfterStop) {
    StartServing();
    std::string error;
    // Three refusals with different reasons: this object is already running, another server holds
    // the name, and the name itself is not allowed. None of them disturbs the running server or
    // stops second from starting later.
    EXPECT_FALSE(server_->Start(name_, error));
    EXPECT_EQ(error, "server already started");
    IpcPipeServer second({}, [](std::string_view) { return std::string("x"); });
    EXPECT_FALSE(second.Start(name_, error));
    EXPECT_EQ(error, "pipe name already in use");
    EXPECT_FALSE(second.Start("\\\\.\\pipe\\bad name", error));
    EXPECT_EQ(error, "unsafe pipe name");
    StopServing();
    // After a stop ServeOnce fails at once, and that is what ends a serving loop.
    EXPECT_FALSE(server_->ServeOnce(error));
    EXPECT_EQ(error, "server not started");
    // Stopping frees the name, and an object whose earlier starts failed can still take it.
    EXPECT_TRUE(second.Start(name_, error)) << error;
}

// Uses its own server without a thread, so ServeOnce runs on the test's thread and can be timed.
TEST_F(PipeServerTest, IdleServeReturnsAfterAQuarterSecondAndStopEndsAWait) {
    IpcPipeServer server({}, [](std::string_view) { return std::string("x"); });
    std::string error;
    ASSERT_TRUE(server.Start(name_, error));
    const auto start = std::chrono::steady_clock::now();
    // No client came, and that is still a success. Callers can loop on true and check their own
    // stop flag about four times a second.
    EXPECT_TRUE(server.ServeOnce(error));
    const auto idle = std::chrono::steady_clock::now() - start;
    EXPECT_GE(idle, 200ms);
    EXPECT_LT(idle, 2s);
    // A client that connects and sends nothing keeps ServeOnce in its read until Stop from another thread.
    int fd = ConnectLocalPipe(name_, 5000);
    ASSERT_GE(fd, 0);
    // The delay gives ServeOnce time to accept the client and settle in its read, so that Stop
    // meets a wait already under way.
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        server.Stop();
    });
    const auto served = std::chrono::steady_clock::now();
    // The interrupted call still returns true; the stop is reported by the next call, checked
    // below.
    EXPECT_TRUE(server.ServeOnce(error));
    EXPECT_LT(std::chrono::steady_clock::now() - served, 5s);
    stopper.join();
    CloseLocalSocket(fd);
    EXPECT_FALSE(server.ServeOnce(error));
    EXPECT_EQ(error, "server not started");
}

TEST_F(PipeServerTest, RefusesAFolderOthersCanEnterAndReplacesAStaleSocket) {
    std::string path;
    ASSERT_TRUE(LocalPipePath(name_, path));
    ASSERT_TRUE(EnsureOwnerOnlySocketFolder(path));
    // A socket file left behind by an agent that was killed.
    {
        // Binding creates the socket file, and closing the descriptor does not remove it. That
        // leaves the same file a killed process would, with nobody listening behind it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    StartServing();
    const test::PipeReply reply = test::Exchange(name_, "y");
    EXPECT_TRUE(reply.framed);
    StopServing();
    struct stat st {};
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "the socket file is removed at stop";

    const std::string folder = path.substr(0, path.rfind('/'));
    // The folder was created for its owner alone. With 0755 other users may enter it, and Start
    // must refuse before it makes a socket there.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    IpcPipeServer server({}, [](std::string_view) { return std::string("x"); });
    std::string error;
    EXPECT_FALSE(server.Start(name_, error));
    EXPECT_EQ(error, "pipe security setup failed");
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "an unsafe folder is refused, not repaired";
}

// The peer check needs a second user; only a test run as root can connect as one.
TEST(LocalPeer, TellsAnotherUserFromTheCurrentOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    test::TempDir dir;
    // The folder and the socket are opened to everyone so that file permissions do not stop the
    // other user, leaving the peer check as the one thing that tells the two apart.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    const std::string path = dir.Sub("s");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    // Listening starts before the fork, so the child cannot connect too early.
    ASSERT_EQ(::listen(listener, 2), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. Distinct exit codes tell a failed switch (2) from a failed connect (3).
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : 3);
    }
    // The child may have exited already; its connection waits in the listener's queue and can
    // still be accepted.
    const int other = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(other, 0);
    EXPECT_FALSE(LocalPeerIsCurrentUser(other));
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const int self = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // A Unix connect completes once it is queued, so one thread can connect and then accept its
    // own connection.
    ASSERT_EQ(::connect(self, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const int same = ::accept(listener, nullptr, nullptr);
    EXPECT_TRUE(LocalPeerIsCurrentUser(same));
    for (int fd : {other, self, same, listener}) ::close(fd);
}


// A client never talks to a listener of another user, even one sitting at the pipe's path because that user made
// the pipe folder first.
TEST(LocalPeer, ClientRefusesAListenerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    const std::string name = "\\\\.\\pipe\\planted";
    std::string path;
    ASSERT_TRUE(LocalPipePath(name, path));
    const std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    // The umask may have cut the mode given to mkdir, and the other user needs write access to put
    // a socket in the folder.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    // The child reports over this pipe once it is listening. Without the wait, the client could
    // fail merely because nobody was there yet, and the test would pass without testing the
    // refusal.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::chmod(path.c_str(), 0777) != 0 || ::listen(listener, 2) != 0) {
            ::_exit(3);
        }
        const char one = 1;
        if (::write(ready[1], &one, 1) != 1) ::_exit(4);
        // This may never return if the client turns away before connecting, so the parent kills
        // the child and does not check its exit code.
        const int client = ::accept(listener, nullptr, nullptr);
        ::_exit(client >= 0 ? 0 : 5);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // A negative descriptor is the expected result: the listener is up and open to connections, so
    // the refusal has to come from the client's side.
    int fd = ConnectLocalPipe(name, 2000);
    EXPECT_LT(fd, 0);
    CloseLocalSocket(fd);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace tovu
