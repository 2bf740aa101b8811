#pragma once
// Real programs as child processes for black-box tests: free loopback ports, temporary folders, captured
// output, and a kill of the whole process group on every path.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tovu::test {

// A TCP port on 127.0.0.1 that nothing listens on right now. Ports are handed out once per process,
// so two calls never return the same port.
uint16_t FreeLoopbackPort();

// Path of a program built into the build's bin/ folder.
std::string ProgramPath(std::string_view name);

class ChildProcess {
  public:
    // Starts `program` with `args` (argv[1..]) in its own process group, standard input from /dev/null,
    // standard output and error captured. Returns nullptr when it cannot start.
    static std::unique_ptr<ChildProcess> Start(const std::string& program, const std::vector<std::string>& args,
                                               const std::string& workingDir = "");
    ~ChildProcess();  // SIGKILL to the process group, then reap
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True once the standard output or error (as given) contains `needle`; false after `timeout`
    // or when the process ended without printing it.
    bool WaitForOutput(std::string_view needle, std::chrono::milliseconds timeout, bool inStderr = false);
    std::string Stdout() const;
    std::string Stderr() const;

    // Exit code, or 128 + signal number; -1 when it is still running after `timeout`.
    int Wait(std::chrono::milliseconds timeout);
    void Signal(int signo);  // to the process only
    pid_t Pid() const { return pid_; }
    bool Running();

  private:
    ChildProcess() = default;
    void ReadLoop(int outFd, int errFd);
    bool Reap(bool block);

    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_, err_;
    bool readerDone_ = false;
    std::thread reader_;
};

// Runs a program to its end (killed after `timeout`).
struct RunResult {
    int exitCode = -1;
    std::string out, err;
};
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

// One HTTP POST of `body` to 127.0.0.1:port, as the node's RPC clients send it; returns the whole reply
// (status line, headers and body), or an empty text when the connection failed.
std::string HttpPost(uint16_t port, std::string_view body,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));
// The body of an HTTP reply (after the blank line), or the empty text.
std::string HttpBody(std::string_view reply);

}  // namespace tovu::test
