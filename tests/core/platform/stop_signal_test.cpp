// The stop signals in a child process: before the program is ready a signal ends it at once with the chosen
// code; afterwards it only raises the flag.
#include "core/platform/stop_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

namespace tovu {
namespace {

// Runs `body` in a forked child and returns its exit code, or -1 when it did not exit normally.
template <typename Body>
int InChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(StopSignal, BeforeReadyEndsTheProcessAfterReadyOnlyRaisesTheFlag) {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EQ(InChild([signo] {
                      static std::atomic<bool> stop{false};
                      static std::atomic<bool> ready{false};
                      signal(SIGHUP, SIG_DFL);  // whatever the test runner was started with
                      if (!InstallStopSignalHandler(stop, ready, 130)) return 1;
                      raise(signo);
                      return 2;
                  }),
                  130)
            << signo;
        EXPECT_EQ(InChild([signo] {
                      static std::atomic<bool> stop{false};
                      static std::atomic<bool> ready{true};
                      signal(SIGHUP, SIG_DFL);  // whatever the test runner was started with
                      if (!InstallStopSignalHandler(stop, ready, 130)) return 1;
                      raise(signo);
                      return stop.load() ? 0 : 3;
                  }),
                  0)
            << signo;
    }
}

TEST(StopSignal, AHangUpThatWasIgnoredAtStartStaysIgnored) {
    // As under nohup: the program must outlive the end of the terminal session it was started from.
    EXPECT_EQ(InChild([] {
                  static std::atomic<bool> stop{false};
                  static std::atomic<bool> ready{false};
                  signal(SIGHUP, SIG_IGN);
                  if (!InstallStopSignalHandler(stop, ready, 130)) return 1;
                  raise(SIGHUP);
                  return stop.load() ? 3 : 0;
              }),
              0);
}

}  // namespace
}  // namespace tovu
