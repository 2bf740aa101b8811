#pragma once
// The two ways a console wallet program reads the wallet password. Passwords are 1 to 1024 bytes; neither reader
// accepts an empty one, and both wipe everything they collected on failure.
#include <cstddef>
#include <string>

namespace tovu {

inline constexpr size_t kMaxPasswordBytes = 1024;

// Prompts "Wallet password: " on the terminal and reads keys without echo until Enter. False at once, printing
// nothing, when standard input is not a terminal; false with an empty string on Ctrl+C, a function or cursor
// key, end of input, a 1025th key, or Enter alone. There is no line editing: backspace is stored like any key.
bool PromptPassword(std::string& password);

// Reads the descriptor to end of file (the writer must close its end). One trailing LF is dropped; what remains
// must be 1 to 1024 bytes without CR, LF or NUL.
bool ReadPasswordFromFd(int fd, std::string& password);

}  // namespace tovu
