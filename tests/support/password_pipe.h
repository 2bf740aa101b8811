#pragma once
// A password handed to a wallet program as --password-fd expects it: the read end of a pipe that holds the
// password line, its write end already closed so the reader sees the end of input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace tovu::test {

class PasswordPipe {
  public:
    // `inheritable`: the read end survives exec, for a child process; otherwise it stays in this process.
    explicit PasswordPipe(const std::string& password, bool inheritable = false) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot create a password pipe";
            return;
        }
        const std::string line = password + "\n";
        EXPECT_EQ(::write(ends[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(ends[1]);
        readEnd_ = ends[0];
        if (inheritable) ::fcntl(readEnd_, F_SETFD, 0);
    }
    ~PasswordPipe() {
        if (readEnd_ >= 0) ::close(readEnd_);
    }
    PasswordPipe(const PasswordPipe&) = delete;
    PasswordPipe& operator=(const PasswordPipe&) = delete;

    std::string Option() const { return "--password-fd=" + std::to_string(readEnd_); }

    // What is still unread: the whole password line when nobody asked for it.
    std::string Unread() {
        std::string text;
        char buffer[256];
        ::fcntl(readEnd_, F_SETFL, ::fcntl(readEnd_, F_GETFL) | O_NONBLOCK);
        for (;;) {
            const ssize_t n = ::read(readEnd_, buffer, sizeof(buffer));
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

  private:
    int readEnd_ = -1;
};

}  // namespace tovu::test
