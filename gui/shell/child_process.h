#pragma once
// One console program run as a hidden child of the desktop wallet, with its standard output and standard error
// joined in one pipe that a reader thread splits into queued lines. The child leads a process group of its own
// and is killed when the wallet's process ends (the parent-death signal); stopping sends SIGINT to the group,
// waits, and only then kills it.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovu::gui {

inline constexpr size_t kChildMaxQueuedLines = 4000;
inline constexpr size_t kChildMaxLineBytes = 16384;
inline constexpr size_t kLogMaxLines = 1500;

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Errors: "already running"; "CreatePipe failed"; "could not start PATH (error N)".
    bool Start(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
               std::string& error);
    // Also records the end of a child that has exited.
    bool IsRunning();
    void Stop(int milliseconds);
    std::vector<std::string> TakeOutput();
    int32_t ExitCode() const { return exitCode_; }
    pid_t ProcessId() const { return processId_; }

    // The reader's line splitting: CR ignored, LF ends a line, over-long lines cut.
    void AppendOutput(const char* data, size_t size);

  private:
    void ReaderLoop();
    void RecordEnd(int status);
    bool WaitForEnd(int milliseconds);

    std::mutex mutex_;
    std::deque<std::string> lines_;
    std::string partialLine_;
    std::thread readerThread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> readerStop_{false};
    int endStatus_ = 0;
    int32_t exitCode_ = 0;
    pid_t process_ = -1;
    int pipeRead_ = -1;
    pid_t processId_ = 0;
};

// One argument quoted by the Windows command-line convention (kept for the texts the pages show).
std::string QuoteArgument(const std::string& argument);

// A child's lines kept for display; the oldest go beyond 1500.
struct LogLines {
    std::deque<std::string> lines;
    void Push(std::string line);
};

}  // namespace tovu::gui
