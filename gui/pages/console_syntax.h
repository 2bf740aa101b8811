#pragma once
// The RPC console's input syntax and output handling: a typed line becomes the node's JSON request, and a
// reply is pretty-printed into output lines. Pure functions; the console page draws and runs them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::gui {

inline constexpr size_t kConsoleMaxLines = 3000;
inline constexpr size_t kConsoleMaxLineLength = 300;

// `method key=value ...` or a raw `{...}` line to the request text; false with the error text otherwise.
bool ConsoleLineToJson(std::string_view line, std::string& request, std::string& error);

// A character-by-character pretty-printer of a JSON reply (not a parser): two spaces per depth, strings copied.
std::string FormatRpcReply(std::string_view reply);

// The lines the word help prints: each command padded to 38 characters and its description, a description
// on a line of its own below a longer command.
const std::vector<std::string>& ConsoleHelpLines();

// Appends the formatted reply split at line feeds, cutting lines over 300 characters, then drops the oldest
// lines until at most 3000 remain.
void AppendConsoleReply(std::vector<std::string>& lines, std::string_view formatted);
void TrimConsoleLines(std::vector<std::string>& lines);

// The history cursor after Up (`up` true) or Down; -1 means the input shows no history entry.
int ConsoleHistoryStep(int cursor, size_t historySize, bool up);

}  // namespace tovu::gui
