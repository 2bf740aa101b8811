/*
 * Exercises the child process wrapper with real shell scripts, together with the argument quoting
 * and the log buffer that go with it. The output tests feed bytes straight into AppendOutput and
 * read them back through TakeOutput, so they need no process. The run tests write a script into a
 * temporary folder, start it, then poll or stop it before checking the exit code. The last test
 * forks, because it has to kill the parent of a running child.
 */
#include "gui/shell/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace tovu::gui {
namespace {

// The stream is a temporary, so the file is flushed and closed at the end of its statement; Linux
// refuses to execute a file that is still open for writing.
std::string WriteScript(const test::TempDir& dir, const std::string& name, const std::string& body) {
    std::string path = dir.Sub(name);
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0700);
    return path;
}

// Polls for about five seconds (500 times 10 ms) and returns false on a timeout, so that a hung
// script fails the test instead of blocking it.
bool WaitUntilEnded(ChildProcess& child) {
    for (int i = 0; i < 500; ++i) {
        if (!child.IsRunning()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ChildProcessOutput, SplitsLinesDropsCarriageReturnsAndKeepsTheUnfinishedLine) {
    ChildProcess child;
    child.AppendOutput("a\r\nb\nc", 6);
    EXPECT_EQ(child.TakeOutput(), (std::vector<std::string>{"a", "b"}));
    // The first call removed the finished lines, and "c" is held back until its newline arrives.
    EXPECT_TRUE(child.TakeOutput().empty());
    child.AppendOutput("d\n", 2);  // the kept "c" starts the next line
    EXPECT_EQ(child.TakeOutput(), (std::vector<std::string>{"cd"}));
}

TEST(ChildProcessOutput, BoundsLineLengthAndQueueLength) {
    ChildProcess child;
    // One overlong line must come back as a single line cut to the limit, with the excess dropped
    // rather than carried into a second line.
    std::string longLine(20000, 'x');
    longLine += '\n';
    child.AppendOutput(longLine.data(), longLine.size());
    auto lines = child.TakeOutput();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), kChildMaxLineBytes);

    for (int i = 0; i < 5000; ++i) {
        std::string line = std::to_string(i) + "\n";
        child.AppendOutput(line.data(), line.size());
    }
    lines = child.TakeOutput();
    ASSERT_EQ(lines.size(), kChildMaxQueuedLines);
    EXPECT_EQ(lines.front(), "1000");
    EXPECT_EQ(lines.back(), "4999");
}

TEST(ChildProcessRun, CapturesBothStreamsAndRecordsTheExitCode) {
    test::TempDir dir;
    // Each command shows one thing: "$1" that an argument with a space arrives whole, pwd the
    // working folder, and oops that stderr is captured too.
    std::string script = WriteScript(dir, "talk.sh", "echo \"$1\"; pwd; echo oops >&2; printf tail; exit 3\n");
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start(script, {"two words"}, dir.Path().string(), error)) << error;
    ASSERT_TRUE(WaitUntilEnded(child));
    EXPECT_EQ(child.ExitCode(), 3);
    // "tail" is absent because no newline ever finished it. Output is read right after the end is
    // seen, so everything written must have been collected by then.
    EXPECT_EQ(child.TakeOutput(), (std::vector<std::string>{"two words", dir.Path().string(), "oops"}));
}

TEST(ChildProcessRun, RefusesASecondStartWhileRunningAndRestartsAfterTheEnd) {
    test::TempDir dir;
    std::string quick = WriteScript(dir, "quick.sh", "exit 0\n");
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start(quick, {}, dir.Path().string(), error)) << error;
    // Sleeping instead of polling IsRunning leaves the finished child uncollected, which is the
    // state the next Start has to cope with.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The ended child is collected by the next start.
    ASSERT_TRUE(child.Start(quick, {}, dir.Path().string(), error)) << error;
    ASSERT_TRUE(WaitUntilEnded(child));
    EXPECT_EQ(child.ExitCode(), 0);

    // Thirty seconds outlasts the test, so the second Start surely meets a live child.
    std::string sleeper = WriteScript(dir, "sleep.sh", "sleep 30\n");
    ASSERT_TRUE(child.Start(sleeper, {}, dir.Path().string(), error)) << error;
    EXPECT_FALSE(child.Start(sleeper, {}, dir.Path().string(), error));
    EXPECT_EQ(error, "already running");
    child.Stop(2000);
    EXPECT_FALSE(child.IsRunning());
}

TEST(ChildProcessRun, StopAsksPolitelyThenTerminates) {
    test::TempDir dir;
    // The loop sleeps in short steps because a shell runs its trap only after the current
    // foreground command returns.
    std::string polite = WriteScript(dir, "polite.sh", "trap 'exit 7' INT\nwhile true; do sleep 0.05; done\n");
    std::string stubborn = WriteScript(dir, "stubborn.sh", "trap '' INT\nwhile true; do sleep 0.05; done\n");
    ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start(polite, {}, dir.Path().string(), error)) << error;
    // Gives the shell time to install its trap; an interrupt arriving earlier would end it without
    // code 7.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    child.Stop(3000);
    EXPECT_FALSE(child.IsRunning());
    EXPECT_EQ(child.ExitCode(), 7);

    ASSERT_TRUE(child.Start(stubborn, {}, dir.Path().string(), error)) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The interrupt is ignored, so the 300 ms run out and Stop has to terminate the script by
    // force, which is reported as exit code 1.
    child.Stop(300);
    EXPECT_FALSE(child.IsRunning());
    EXPECT_EQ(child.ExitCode(), 1);
}

TEST(ChildProcessRun, ReportsAProgramThatCannotStart) {
    ChildProcess child;
    std::string error;
    EXPECT_FALSE(child.Start("/nonexistent/tovud", {}, "/", error));
    // Error 2 is ENOENT. The failure comes back from Start itself, not as a child that exits at
    // once.
    EXPECT_EQ(error, "could not start /nonexistent/tovud (error 2)");
    EXPECT_FALSE(child.IsRunning());
}

// Backslashes are doubled only where a quote follows them: a\"b needs three before its quote, and
// a trailing one is doubled because the closing quote comes next. Those in the middle of a path
// stay single. An empty argument becomes a pair of quotes, or it would vanish from the command
// line.
TEST(QuoteArgument, FollowsTheCommandLineConvention) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"--threads=4", "--threads=4"},
        {"", "\"\""},
        {"C:\\Program Files\\Tovu", "\"C:\\Program Files\\Tovu\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"end with\\", "\"end with\\\\\""},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteArgument(c.in), c.out) << c.in;
}

TEST(LogLines, KeepsTheNewest1500) {
    LogLines log;
    // One push more than the limit, so "0" is dropped and "1" becomes the oldest line.
    for (int i = 0; i < 1501; ++i) log.Push(std::to_string(i));
    ASSERT_EQ(log.lines.size(), 1500u);
    EXPECT_EQ(log.lines.front(), "1");
}

}  // namespace
}  // namespace tovu::gui

namespace tovu::gui {
namespace {

// The stand-in for the job object: when the wallet's process dies without stopping its children, they die too.
TEST(ChildProcessRun, ChildrenEndWithTheWalletProcess) {
    test::TempDir dir;
    // With exec the shell becomes the sleep, so the reported process id is that of the sleeper
    // itself.
    std::string sleeper = WriteScript(dir, "long.sh", "exec sleep 30\n");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t wallet = ::fork();
    if (wallet == 0) {
        ::close(report[0]);
        auto* child = new ChildProcess;  // never destroyed: the process is killed while the child runs
        std::string error;
        // A failed start sends -1, so the reader is not left waiting and the check on the id
        // fails.
        pid_t pid = child->Start(sleeper, {}, dir.Path().string(), error) ? child->ProcessId() : -1;
        ssize_t ignored = ::write(report[1], &pid, sizeof pid);
        (void)ignored;
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t grandchild = -1;
    ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ::close(report[0]);
    ASSERT_GT(grandchild, 0);
    // Signal 0 only tests that the process exists; without this check, a child that had already
    // ended would pass for one that died with its parent.
    EXPECT_EQ(::kill(grandchild, 0), 0);
    ::kill(wallet, SIGKILL);
    int status = 0;
    ::waitpid(wallet, &status, 0);
    bool gone = false;
    // Waits about three seconds at most, far less than the 30 second sleep, so a natural end
    // cannot pass the test.
    for (int i = 0; i < 300 && !gone; ++i) {
        // The orphan is reaped by init (or a subreaper); until then it may linger as a zombie.
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string text;
        std::getline(stat, text);
        // The state letter follows the bracketed command name in the stat line, so ") Z" marks a
        // zombie; an empty text means that the entry is gone.
        gone = text.empty() || text.find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace tovu::gui
