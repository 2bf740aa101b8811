/*
 * Runs one child program on Linux and collects what it prints. Start forks, sends the child's
 * stdout and stderr into one pipe and launches a reader thread, which cuts the bytes into lines
 * and queues them under mutex_ for TakeOutput. A positive process_ means a child not yet recorded
 * as ended; IsRunning and Stop notice the end and pass it to RecordEnd, which joins the reader and
 * closes the pipe.
 */
#include "gui/shell/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tovu::gui {

namespace {

int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell's convention: a child ended by SIGKILL (9) reads as 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ChildProcess::~ChildProcess() {
    Stop(3000);
    if (readerThread_.joinable()) {
        // The child could not be ended: stop reading its pipe; the parent-death signal ends it with the wallet.
        readerStop_ = true;
        readerThread_.join();
    }
    CloseFd(pipeRead_);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& folder, std::string& error) {
    if (process_ > 0) {
        if (IsRunning()) {
            error = "already running";
            return false;
        }
    }
    // Assigning to a std::thread that is still joinable would terminate the whole program.
    if (readerThread_.joinable()) readerThread_.join();

    int out[2];
    // Close-on-exec keeps other children from inheriting the write end, since a stray copy would
    // hold back the end of output. The dup2 copies made in the child lose the flag and survive
    // exec.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        error = "CreatePipe failed";
        return false;
    }
    ::fcntl(out[0], F_SETPIPE_SZ, 65536);
    // The child reports a failed chdir or exec through this pipe; a successful exec closes it unwritten.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        error = "CreatePipe failed";
        return false;
    }

    std::vector<std::string> args;
    args.push_back(program);
    args.insert(args.end(), arguments.begin(), arguments.end());
    // Built before the fork because allocating in the child is not async-signal-safe. The pointers
    // lead into args, which must not change before exec.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come, so the child
        // leaves by itself. Linux ties that signal to the forking thread, so Start belongs on a
        // long-lived one.
        if (::getppid() != parent) ::_exit(127);
        // Blocked and ignored signals stay so across exec, which would keep Stop's SIGINT from
        // working.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        int err = 0;
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
            err = errno;
        } else {
            ::execv(program.c_str(), argv.data());
            err = errno;
        }
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(report[1]);
    int childError = 0;
    bool failed = pid < 0;
    if (pid < 0) {
        childError = errno;
    } else {
        // Waits until exec is settled: 0 bytes mean it succeeded, a full int is the child's errno,
        // such as 2 for a missing program.
        ssize_t n;
        do {
            n = ::read(report[0], &childError, sizeof childError);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof childError)) {
            failed = true;
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    ::close(report[0]);
    if (failed) {
        ::close(out[0]);
        error = "could not start " + program + " (error " + std::to_string(childError) + ")";
        return false;
    }
    process_ = pid;
    processId_ = pid;
    pipeRead_ = out[0];
    readerStop_ = false;
    running_ = true;
    readerThread_ = std::thread(&ChildProcess::ReaderLoop, this);
    return true;
}

// More than a query: it also reaps an ended child and records its code, or -1 when waitpid fails.
bool ChildProcess::IsRunning() {
    if (process_ <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(process_, &status, WNOHANG);
    if (r == 0) return true;
    RecordEnd(r == process_ ? DecodeStatus(status) : -1);
    return false;
}

// True means the child is gone and its code is in endStatus_, but process_ still holds the old
// pid, so the caller must call RecordEnd next. That lets Stop record a forced kill as 1.
bool ChildProcess::WaitForEnd(int milliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(process_, &status, WNOHANG);
        if (r == process_ || (r < 0 && errno != EINTR)) {
            endStatus_ = r == process_ ? DecodeStatus(status) : -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(10000);
    }
}

void ChildProcess::Stop(int milliseconds) {
    if (process_ <= 0) return;
    int status = 0;
    pid_t r = ::waitpid(process_, &status, WNOHANG);
    if (r != 0) {
        RecordEnd(r == process_ ? DecodeStatus(status) : -1);
        return;
    }
    // The polite request goes to the child's whole group, as a console Ctrl+C reaches every process on it.
    ::kill(-process_, SIGINT);
    if (WaitForEnd(milliseconds)) {
        RecordEnd(endStatus_);
        return;
    }
    ::kill(-process_, SIGKILL);
    if (!WaitForEnd(3000)) return;  // still recorded as running
    RecordEnd(1);                   // a terminated child reads as exit code 1
}

void ChildProcess::RecordEnd(int code) {
    exitCode_ = code;
    process_ = -1;
    running_ = false;
    // Joining first puts the last complete lines in the queue and ensures that the reader no
    // longer uses the descriptor when it is closed.
    if (readerThread_.joinable()) readerThread_.join();
    CloseFd(pipeRead_);
}

void ChildProcess::ReaderLoop() {
    char block[4096];
    for (;;) {
        pollfd p{pipeRead_, POLLIN, 0};
        // The timeout lets the thread notice readerStop_ within about 200 ms while the child is
        // silent.
        int ready = ::poll(&p, 1, 200);
        if (readerStop_) return;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;
        if (ready == 0) continue;
        ssize_t n = ::read(pipeRead_, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // every holder of the write end has gone
        AppendOutput(block, static_cast<size_t>(n));
    }
}

// partialLine_ lives across calls, so "ab" in one block and "c" with a newline in the next give
// one line, "abc". Bytes past kChildMaxLineBytes are dropped up to the newline.
void ChildProcess::AppendOutput(const char* data, size_t size) {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < size; ++i) {
        char c = data[i];
        if (c == '\r') continue;
        if (c == '\n') {
            lines_.push_back(std::move(partialLine_));
            partialLine_.clear();
            while (lines_.size() > kChildMaxQueuedLines) lines_.pop_front();
        } else if (partialLine_.size() < kChildMaxLineBytes) {
            partialLine_.push_back(c);
        }
    }
}

std::vector<std::string> ChildProcess::TakeOutput() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
    lines_.clear();
    return out;
}

// Follows the Windows rules, where backslashes escape only before a double quote. One backslash
// before a quote becomes three, two for itself and one for the quote; trailing ones are doubled so
// they cannot escape the closing quote. An empty argument becomes a pair of quotes.
std::string QuoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(2 * backslashes + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, '\\');
    out.push_back('"');
    return out;
}

void LogLines::Push(std::string line) {
    lines.push_back(std::move(line));
    while (lines.size() > kLogMaxLines) lines.pop_front();
}

}  // namespace tovu::gui
