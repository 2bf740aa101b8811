/*
 * Prompts on the terminal and reads single keys from it, even when standard output is redirected.
 * ConsoleKeyReader switches the terminal to raw input when built and restores it when destroyed;
 * in between, ReadKey folds the bytes from ReadByte into keys and holds back one byte read too
 * far.
 */
#include "core/platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tovu {

namespace {

constexpr int kEscape = 27;
// An escape sequence arrives in one burst; a lone Escape key is followed by nothing for much longer.
constexpr int kSequenceGapMs = 50;
// Bounds the loop in ReadKey, so endless parameter bytes cannot hold it.
constexpr int kMaxSequenceBytes = 16;

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

struct OwnedFd {
    int fd;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

void WriteToConsole(std::string_view text) {
    char name[256];
    if (::ttyname_r(STDIN_FILENO, name, sizeof(name)) == 0) {
        // O_NOCTTY keeps this open from making the terminal the process's controlling one.
        const OwnedFd terminal{::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC)};
        if (terminal.fd >= 0) {
            WriteAll(terminal.fd, text);
            return;
        }
    }
    WriteAll(STDERR_FILENO, text);
}

ConsoleKeyReader::ConsoleKeyReader() {
    if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // With ICRNL off, Enter arrives as 13 rather than 10.
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
    // One byte minimum and no timer: read blocks until a byte is there, and time limits come from
    // poll in ReadByte.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Stays false when the switch fails, so the destructor restores nothing and ReadKey gives -1.
    active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

ConsoleKeyReader::~ConsoleKeyReader() {
    if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

// One byte; waitMs < 0 waits without limit, otherwise -1 when nothing arrives in time.
int ConsoleKeyReader::ReadByte(int waitMs) {
    if (waitMs >= 0) {
        pollfd descriptor{STDIN_FILENO, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&descriptor, 1, waitMs);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return -1;
    }
    unsigned char c = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

int ConsoleKeyReader::ReadKey() {
    if (!active_) return -1;
    if (pending_ >= 0) {
        const int c = pending_;
        pending_ = -1;
        return c;
    }
    const int c = ReadByte(-1);
    if (c != kEscape) return c;
    // Up sends 27 '[' 'A', and 'A' (0x41) ends it. Delete sends 27 '[' '3' '~': '3' (0x33) is
    // below 0x40, so reading goes on to '~' (0x7e).
    const int next = ReadByte(kSequenceGapMs);
    if (next == '[') {
        // Control sequence: parameters, then one final byte from @ to ~.
        for (int i = 0; i < kMaxSequenceBytes; ++i) {
            const int b = ReadByte(kSequenceGapMs);
            if (b < 0 || (b >= 0x40 && b <= 0x7e)) break;
        }
        return kConsoleFunctionKey;
    }
    if (next == 'O') {
        ReadByte(kSequenceGapMs);
        return kConsoleFunctionKey;
    }
    // After a lone Escape the timeout's -1 is stored, which is also the mark for nothing pending.
    pending_ = next;  // a lone Escape, or Escape followed by an ordinary key
    return kEscape;
}

}  // namespace tovu
