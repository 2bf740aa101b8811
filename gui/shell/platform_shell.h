#pragma once
// The desktop's helpers: opening a folder or link with its default handler and the multi-select file chooser
// for cargo files. Both start a desktop program directly with an argument vector, never through a shell.
#include <string>
#include <vector>

namespace tovu::gui {

// Hands the text to xdg-open; the outcome is not examined.
void OpenWithShell(const std::string& target);

// The "Add files to cargo" chooser (zenity). False with an empty list when the user cancels or no chooser can
// be shown; otherwise the chosen files' full paths in the chooser's order.
bool OpenFilesDialog(std::vector<std::string>& paths);

// Splits the chooser's output (one path per line) into paths; empty lines are skipped.
std::vector<std::string> SplitChooserOutput(const std::string& output);

}  // namespace tovu::gui
