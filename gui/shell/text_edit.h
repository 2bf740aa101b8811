#pragma once
// The text work behind the right-click edit menus of text fields, kept apart from drawing so that it can
// be checked on its own. Offsets are byte offsets into the field's UTF-8 text.
#include <cstddef>
#include <string>
#include <string_view>

namespace tovu::gui {

// A selection ordered and clamped to a text of `length` bytes.
struct TextSelection {
    size_t start = 0;
    size_t end = 0;
    bool Empty() const { return start == end; }
};
TextSelection ClampSelection(size_t a, size_t b, size_t length);

// Clipboard text as it may enter a field: carriage returns dropped; for a decimal field only the digits,
// the first '.', and a '-' that comes before any kept character. A single-line field also drops line feeds
// and the other control bytes, as Dear ImGui's own paste does: such a field's text is written as one line of
// gui.conf, where a line feed would start a setting of its own.
std::string FilterPastedText(std::string_view clipboard, bool decimal, bool multiline);

struct TextEdit {
    std::string text;
    size_t caret = 0;
};

// Replaces the selection by `insert`, cut short (at a whole UTF-8 character) so that the result fits a
// buffer of `bufferSize` bytes with its terminating NUL; the caret goes after what was inserted.
TextEdit PasteIntoSelection(std::string_view text, TextSelection sel, std::string_view insert, size_t bufferSize);

// What Copy and Cut take: the selected text, or the whole text when nothing is selected.
std::string SelectedOrAll(std::string_view text, TextSelection sel);

// Cut: removes SelectedOrAll; the caret goes where the removed text began.
TextEdit CutSelection(std::string_view text, TextSelection sel);

}  // namespace tovu::gui
