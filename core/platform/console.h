#pragma once
// The console stand-in for password prompts: a terminal test, output straight to the terminal, and key-by-key
// reading without echo through termios.
#include <termios.h>

#include <string_view>

namespace tovu {

// The code a function or cursor key reads as, whatever bytes the terminal sends for it.
inline constexpr int kConsoleFunctionKey = 224;

// Standard input is a terminal.
bool StandardInputIsTerminal();

// Writes straight to the terminal of standard input, never to standard output; to standard error when that
// terminal cannot be opened for writing.
void WriteToConsole(std::string_view text);

// While it lives, standard input's terminal neither echoes nor collects lines, and Ctrl+C, Ctrl+Z and the flow
// keys arrive as plain codes instead of acting; the previous settings come back on destruction.
class ConsoleKeyReader {
  public:
    ConsoleKeyReader();
    ~ConsoleKeyReader();
    ConsoleKeyReader(const ConsoleKeyReader&) = delete;
    ConsoleKeyReader& operator=(const ConsoleKeyReader&) = delete;

    // The terminal could be switched; without that no key is read.
    bool Active() const { return active_; }

    // One key: its byte (0 to 255), kConsoleFunctionKey for an escape sequence of a function or cursor key
    // (consumed whole), or -1 at end of input or on a read error.
    int ReadKey();

  private:
    int ReadByte(int waitMs);

    bool active_ = false;
    int pending_ = -1;
    termios saved_{};
};

}  // namespace tovu
