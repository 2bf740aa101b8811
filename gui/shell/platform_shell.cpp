/*
 * Starts desktop helper programs through Spawn and collects their exit status. OpenWithShell
 * leaves the waiting to a detached thread and returns at once, while OpenFilesDialog blocks its
 * caller: it reads the chooser's output through a pipe to the end, waits for the exit code and
 * only then splits the text into paths.
 */
#include "gui/shell/platform_shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace tovu::gui {

namespace {

// Starts `argv[0]` found on PATH; stdout goes to `stdoutFd` when it is not -1, else stays the wallet's own.
bool Spawn(std::vector<std::string> args, int stdoutFd, pid_t& pid) {
    std::vector<char*> argv;
    // These pointers reach into `args`, a copy owned by this call, so they stay valid until the
    // spawn has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on stdout loses the close-on-exec flag, so the child keeps it while the
    // original pipe ends close.
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}

}  // namespace

void OpenWithShell(const std::string& target) {
    pid_t pid = 0;
    if (!Spawn({"xdg-open", target}, -1, pid)) return;
    // Collect the helper when it ends so that it leaves no zombie behind; the window does not wait for it.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::vector<std::string> SplitChooserOutput(const std::string& output) {
    std::vector<std::string> paths;
    size_t start = 0;
    // Running up to and including the size also takes a last path without a line feed; "/a\n/b"
    // gives "/a" and "/b".
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        if (end > start) paths.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

bool OpenFilesDialog(std::vector<std::string>& paths) {
    paths.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t pid = 0;
    bool started = Spawn({"zenity", "--file-selection", "--multiple", "--title=Add files to cargo", "--separator=\n"},
                         fds[1], pid);
    // The wallet's own write end must be closed before reading, or the loop below would never see
    // the end of the output.
    close(fds[1]);
    std::string output;
    if (started) {
        char buf[4096];
        for (;;) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            output.append(buf, static_cast<size_t>(n));
        }
    }
    close(fds[0]);
    if (!started) return false;
    // The wait comes after the pipe is drained; a child blocked on a full pipe would otherwise
    // never exit.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    paths = SplitChooserOutput(output);
    return !paths.empty();
}

}  // namespace tovu::gui
