/*
 * Runs programs as child processes and talks to them over loopback HTTP. Start forks the program
 * into its own process group and hands the read ends of its two output pipes to a reader thread,
 * which appends to the buffers under the mutex and signals the condition variable. Waiting for
 * output sleeps on that signal, while waiting for the exit polls the process and then lets the
 * reader finish. The same mutex guards the reaping state, so the exit status is collected once.
 */
#include "tests/support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>

namespace tovu::test {

namespace {
// Tests the port by binding to it and closing the socket again, so the answer holds only for that
// moment.
bool PortIsFree(uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}
}  // namespace

uint16_t FreeLoopbackPort() {
    // Random ports from a range the system does not hand out as ephemeral ports, so a port we pick is
    // not taken by some outgoing connection between the check and its use.
    static std::mutex mutex;
    // Remembers ports already handed out, since a port stays bindable until its first user binds
    // it.
    static std::set<uint16_t> given;
    static std::mt19937 rng(static_cast<uint32_t>(getpid()) ^ static_cast<uint32_t>(time(nullptr)));
    std::lock_guard lock(mutex);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        // Gives 20000 to 31999, below Linux's default ephemeral range, which starts at 32768.
        const uint16_t port = static_cast<uint16_t>(20000 + rng() % 12000);
        if (given.count(port) || !PortIsFree(port)) continue;
        given.insert(port);
        return port;
    }
    std::abort();
}

std::string ProgramPath(std::string_view name) { return std::string(TOVU_BIN_DIR) + "/" + std::string(name); }

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                                  const std::string& workingDir) {
    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of other children started meanwhile, whose copies
    // of a write end would hold back the end of output.
    if (pipe2(out, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return nullptr;
    }
    // The strings must outlive the pointer array built from them. Both are prepared before the
    // fork because other threads may hold the allocator's lock at that moment, and the child could
    // then hang on an allocation.
    std::vector<std::string> argvStore;
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
        setpgid(0, 0);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        // The copies made by dup2 do not inherit close-on-exec, so descriptors 1 and 2 survive the
        // exec while the original pipe ends close.
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0) _exit(127);
        execv(program.c_str(), argv.data());
        // A failed exec therefore shows up as exit code 127, not as a null result from Start.
        _exit(127);
    }
    setpgid(pid, pid);  // both sides set it, so a kill right after start reaches the group
    // The parent must drop its write ends, or the reader would never see the end of output.
    close(out[1]);
    close(err[1]);
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = pid;
    child->reader_ = std::thread(&ChildProcess::ReadLoop, child.get(), out[0], err[0]);
    return child;
}

// Drains both pipes together, so a child that fills one of them does not block while the other is
// being read. Owns both descriptors and closes them.
void ChildProcess::ReadLoop(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buffer[8192];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
                changed_.notify_all();
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores entries with a negative descriptor, so the other stream can go on
                // alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
    std::lock_guard lock(mutex_);
    readerDone_ = true;
    changed_.notify_all();
}

// Callers hold mutex_. With `block` false it only looks whether the process has ended; once
// reaped, the stored status is kept and waitpid is not called again.
bool ChildProcess::Reap(bool block) {
    if (reaped_) return true;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = status;
        return true;
    }
    return false;
}

bool ChildProcess::Running() {
    std::lock_guard lock(mutex_);
    return !Reap(false);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        // Killing the group also ends descendants that still hold the output pipes; the reader can
        // then reach the end of both and be joined below.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        std::lock_guard lock(mutex_);
        Reap(true);
    }
    if (reader_.joinable()) reader_.join();
}

bool ChildProcess::WaitForOutput(std::string_view needle, std::chrono::milliseconds timeout, bool inStderr) {
    std::unique_lock lock(mutex_);
    // The end of the reader also wakes the wait, so the text is searched once more to tell a match
    // from a program that ended without printing it.
    return changed_.wait_for(lock, timeout, [&] {
        const std::string& text = inStderr ? err_ : out_;
        return text.find(needle) != std::string::npos || readerDone_;
    }) && (inStderr ? err_ : out_).find(needle) != std::string::npos;
}

std::string ChildProcess::Stdout() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string ChildProcess::Stderr() const {
    std::lock_guard lock(mutex_);
    return err_;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            // The lock is released before each 10 ms sleep, so the reader can keep storing output.
            std::lock_guard lock(mutex_);
            if (Reap(false)) break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Output written just before the exit is read before the caller looks at it.
    if (reader_.joinable()) {
        std::unique_lock lock(mutex_);
        // Bounded, because a descendant that outlives the process can keep the pipes open.
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return readerDone_; });
    }
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    // A process killed by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
    return -1;
}

void ChildProcess::Signal(int signo) { kill(pid_, signo); }

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout) {
    RunResult result;
    auto child = ChildProcess::Start(program, args);
    if (!child) return result;
    // On a timeout the code stays -1 and the output so far is kept; `child` is killed when it goes
    // out of scope on return.
    result.exitCode = child->Wait(timeout);
    result.out = child->Stdout();
    result.err = child->Stderr();
    return result;
}

std::string HttpPost(uint16_t port, std::string_view body, std::chrono::milliseconds timeout) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return "";
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. The limit
    // applies to each blocking socket call, not to the whole exchange.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request =
            "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
        size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char buffer[65536];
        // Reads until the server closes, which the request's "Connection: close" asks for; an
        // error or timeout also ends the loop and keeps what has arrived.
        for (;;) {
            const ssize_t n = recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, static_cast<size_t>(n));
        }
    }
    close(s);
    return reply;
}

std::string HttpBody(std::string_view reply) {
    // The first blank line ends the headers; its 4 characters are skipped, and later blank lines
    // stay in the body.
    const size_t at = reply.find("\r\n\r\n");
    return at == std::string_view::npos ? std::string() : std::string(reply.substr(at + 4));
}

}  // namespace tovu::test
