/*
 * Checks password entry at a terminal and password reading from a pipe. In the terminal cases a
 * second thread plays the person at the keyboard on the master side, while the main thread calls
 * PromptPassword with the slave side in place of standard input. Both threads work during the
 * call, and the main thread looks at the shown text only after joining the other. Both readers
 * must replace what the output string held before, with an empty string when they fail.
 */
#include "client/password_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace tovu {
namespace {

// Puts another descriptor in place of standard input for the scope.
class StdinReplaced {
  public:
    // The duplicate is taken in the initializer list, before dup2 overwrites descriptor 0; the
    // other way round the real standard input would be lost. The caller keeps ownership of `fd`.
    explicit StdinReplaced(int fd) : saved_(::dup(STDIN_FILENO)) { EXPECT_GE(::dup2(fd, STDIN_FILENO), 0); }
    ~StdinReplaced() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }

  private:
    int saved_;
};

// A pseudo-terminal whose slave side stands in for the console.
struct PseudoTerminal {
    int master = -1;
    int slave = -1;
    // The slave can be opened only after grantpt and unlockpt. O_NOCTTY keeps the pair from
    // becoming the test process's controlling terminal.
    PseudoTerminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        EXPECT_EQ(::grantpt(master), 0);
        EXPECT_EQ(::unlockpt(master), 0);
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        EXPECT_GE(slave, 0);
    }
    ~PseudoTerminal() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    // Whatever the terminal shows within the wait, appended to `out`; stops early once `until` has appeared.
    void ReadShown(std::string& out, const std::string& until, int waitMs) const {
        // Each round counts as 20 ms even when data arrives at once, so `waitMs` is a ceiling:
        // 5000 allows at most 250 rounds. The search covers all of `out`, earlier text included.
        for (int waited = 0; waited < waitMs && out.find(until) == std::string::npos; waited += 20) {
            pollfd d{master, POLLIN, 0};
            if (::poll(&d, 1, 20) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(master, buffer, sizeof(buffer));
            if (n <= 0) return;
            out.append(buffer, static_cast<size_t>(n));
        }
    }
};

constexpr char kPrompt[] = "Wallet password: ";

TEST(PromptPassword, ReadsKeysWithoutEchoUntilEnter) {
    struct Case {
        const char* name;
        std::string keys;
        bool ok;
        std::string password;
        bool hangUp = false;  // the terminal goes away after the keys
    };
    // Literals are split after a hex escape because \x takes every hex digit that follows: "\x08b"
    // would be one character, not a backspace and a b. The zero-code case passes its length, 6,
    // since the text would otherwise end at the NUL.
    const Case cases[] = {
        {"Enter as CR", "secret\r", true, "secret"},
        {"Enter as LF", "secret\n", true, "secret"},
        {"backspace is stored",
         "a\x08"
         "b\r",
         true,
         "a\x08"
         "b"},
        {"a lone Escape is stored",
         "a\x1b"
         "b\r",
         true,
         "a\x1b"
         "b"},
        {"1024 keys", std::string(1024, 'x') + "\r", true, std::string(1024, 'x')},
        {"a 1025th key", std::string(1025, 'x') + "\r", false, ""},
        {"Enter alone", "\r", false, ""},
        {"Ctrl+C",
         "ab\x03"
         "cd\r",
         false, ""},
        {"a cursor key",
         "ab\x1b[A"
         "cd\r",
         false, ""},
        {"a function key",
         "ab\x1bOP"
         "cd\r",
         false, ""},
        {"a zero code", std::string("ab\0cd\r", 6), false, ""},
        {"end of input", "ab", false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PseudoTerminal terminal;
        std::string shown;
        std::thread typist([&] {
            terminal.ReadShown(shown, kPrompt, 5000);
            // Waiting for the prompt first fixes the point after which any echoed key would
            // appear.
            const size_t afterPrompt = shown.size();
            ASSERT_EQ(::write(terminal.master, c.keys.data(), c.keys.size()), static_cast<ssize_t>(c.keys.size()));
            // Closing the master hangs up the slave, which ends the input there. The -1 keeps the
            // destructor from closing the same number twice.
            if (c.hangUp) {
                ::close(terminal.master);
                terminal.master = -1;
                return;
            }
            terminal.ReadShown(shown, "\n", 5000);
            // Nothing typed shows on the terminal: only the line end follows the prompt.
            EXPECT_EQ(shown.substr(afterPrompt).find_first_not_of("\r\n"), std::string::npos) << shown;
        });
        std::string password = "earlier";
        bool ok = false;
        {
            StdinReplaced replaced(terminal.slave);
            ok = PromptPassword(password);
        }
        // The typist appends to `shown`, so it must have finished before the checks below read it.
        typist.join();
        EXPECT_EQ(shown.substr(0, sizeof(kPrompt) - 1), kPrompt);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(password, c.password);
    }
}

TEST(PromptPassword, RefusesWithoutPromptingWhenInputIsNotATerminal) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "secret\n", 7), 7);
    std::string password = "earlier";
    testing::internal::CaptureStderr();
    {
        StdinReplaced replaced(fds[0]);
        EXPECT_FALSE(PromptPassword(password));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(password, "");
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(ReadPasswordFromFd, TakesOneTrailingLineFeedAndNothingElse) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string password;
    };
    const std::string full(1024, 'p');
    // The line feed does not count towards the limit: 1024 bytes plus LF is 1025 bytes and passes,
    // while 1025 bytes without LF has the same length and is refused.
    const Case cases[] = {
        {"password and LF", "secret\n", true, "secret"},
        {"password without LF", "secret", true, "secret"},
        {"1024 bytes", full, true, full},
        {"1024 bytes and LF", full + "\n", true, full},
        {"1025 bytes", full + "p", false, ""},
        {"1025 bytes and LF", full + "p\n", false, ""},
        {"far too long", std::string(5000, 'p'), false, ""},
        {"CR LF", "secret\r\n", false, ""},
        {"two LF", "secret\n\n", false, ""},
        {"a LF inside", "sec\nret", false, ""},
        {"a NUL inside", std::string("sec\0ret", 7), false, ""},
        {"empty stream", "", false, ""},
        {"LF alone", "\n", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // The whole text goes into the pipe before anyone reads, so it has to fit the pipe's
        // buffer. The write end is then closed; otherwise a password without LF would leave the
        // reader waiting for more.
        ASSERT_EQ(::write(fds[1], c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
        ::close(fds[1]);
        std::string password = "earlier";
        EXPECT_EQ(ReadPasswordFromFd(fds[0], password), c.ok);
        EXPECT_EQ(password, c.password);
        ::close(fds[0]);
    }
    std::string password = "earlier";
    // A descriptor that cannot be read must still clear the output.
    EXPECT_FALSE(ReadPasswordFromFd(-1, password));
    EXPECT_EQ(password, "");
}

}  // namespace
}  // namespace tovu
