/*
 * Collects a password as raw bytes, either key by key from a terminal or in pieces from a
 * descriptor. Both paths wipe the caller's string before their first check, so a refused read
 * leaves no earlier password in it. The terminal path fills that string directly, while the
 * descriptor path gathers into a local text and hands it over only once its length and characters
 * have passed.
 */
#include "client/password_input.h"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/platform/console.h"
#include "core/secure_bytes.h"

namespace tovu {

namespace {

constexpr int kCtrlC = 3;
constexpr size_t kFdReadPiece = 256;
// One byte more than a password, for the LF that may end it.
constexpr size_t kMaxFdText = kMaxPasswordBytes + 1;

// Wipes the buffer when it goes, on every path.
struct WipedPiece {
    std::array<char, kFdReadPiece> bytes{};
    ~WipedPiece() { Cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

bool PromptPassword(std::string& password) {
    WipeString(password);
    if (!StandardInputIsTerminal()) return false;
    ConsoleKeyReader keys;
    if (!keys.Active()) return false;
    // Room for the longest password up front, so growing never leaves a copy in freed memory.
    password.reserve(kMaxPasswordBytes);
    WriteToConsole("Wallet password: ");
    for (;;) {
        const int key = keys.ReadKey();
        if (key == '\r' || key == '\n') {
            WriteToConsole("\r\n");
            return !password.empty();
        }
        // Enter is handled above, so a password of exactly 1024 keys can still be confirmed; one
        // more key of any other kind ends the prompt before it is stored.
        if (key == 0 || key == kConsoleFunctionKey || key == kCtrlC || key < 0 ||
            password.size() == kMaxPasswordBytes) {
            WriteToConsole("\r\n");
            WipeString(password);
            return false;
        }
        password.push_back(static_cast<char>(key));
    }
}

bool ReadPasswordFromFd(int fd, std::string& password) {
    WipeString(password);
    if (fd < 0) return false;
    WipedPiece piece;
    std::string text;
    // The text is held to 1025 bytes, below this capacity, so appending never reallocates and
    // leaves no unwiped copy behind.
    text.reserve(kMaxFdText + kFdReadPiece);
    const auto fail = [&] {
        WipeString(text);
        return false;
    };
    for (;;) {
        const ssize_t n = ::read(fd, piece.bytes.data(), piece.bytes.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        // Lets 1025 bytes through because the last may be the LF; without one, the length test
        // after the loop refuses them.
        if (text.size() + static_cast<size_t>(n) > kMaxFdText) return fail();
        text.append(piece.bytes.data(), static_cast<size_t>(n));
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty() || text.size() > kMaxPasswordBytes) return fail();
    // The explicit length 3 keeps the NUL in the searched set. Since one LF is dropped, text
    // ending in two still holds one and fails here.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return fail();
    password = std::move(text);
    return true;
}

}  // namespace tovu
