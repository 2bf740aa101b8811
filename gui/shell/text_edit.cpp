/*
 * Works out the text and caret that follow from a paste or a cut, without touching the field's own
 * buffer: callers pass views and get new strings back. Paste, copy and cut first run the selection
 * through ClampSelection, so they accept reversed offsets and offsets past the end.
 */
#include "gui/shell/text_edit.h"

#include <algorithm>

namespace tovu::gui {

TextSelection ClampSelection(size_t a, size_t b, size_t length) {
    a = std::min(a, length);
    b = std::min(b, length);
    return a <= b ? TextSelection{a, b} : TextSelection{b, a};
}

std::string FilterPastedText(std::string_view clipboard, bool decimal, bool multiline) {
    std::string out;
    bool haveDot = false;
    for (char c : clipboard) {
        if (c == '\r') continue;
        // The cast matters: where char is signed, UTF-8 bytes from 0x80 up would compare as
        // negative and be dropped as control bytes.
        if (!multiline && static_cast<unsigned char>(c) < 0x20) continue;
        if (!decimal) {
            out.push_back(c);
        } else if (c >= '0' && c <= '9') {
            out.push_back(c);
        } else if (c == '.' && !haveDot) {
            // Later dots are dropped but the digits after them stay: "-1.2.3" becomes "-1.23".
            haveDot = true;
            out.push_back(c);
        } else if (c == '-' && out.empty()) {
            out.push_back(c);
        }
    }
    return out;
}

TextEdit PasteIntoSelection(std::string_view text, TextSelection sel, std::string_view insert, size_t bufferSize) {
    sel = ClampSelection(sel.start, sel.end, text.size());
    const size_t kept = text.size() - (sel.end - sel.start);
    // One byte is kept for the NUL. With "abcdef", selection 2 to 4 and a buffer of 8, kept is 4
    // and room is 3, so "wxyz" gives "abwxyef".
    const size_t room = bufferSize > kept + 1 ? bufferSize - 1 - kept : 0;
    size_t take = std::min(insert.size(), room);
    // Never leave half of a multi-byte character behind.
    if (take < insert.size())
        while (take > 0 && (static_cast<unsigned char>(insert[take]) & 0xC0) == 0x80) --take;
    TextEdit r;
    r.text.reserve(kept + take);
    r.text.append(text.substr(0, sel.start));
    r.text.append(insert.substr(0, take));
    r.text.append(text.substr(sel.end));
    r.caret = sel.start + take;
    return r;
}

std::string SelectedOrAll(std::string_view text, TextSelection sel) {
    sel = ClampSelection(sel.start, sel.end, text.size());
    if (sel.Empty()) return std::string(text);
    return std::string(text.substr(sel.start, sel.end - sel.start));
}

TextEdit CutSelection(std::string_view text, TextSelection sel) {
    sel = ClampSelection(sel.start, sel.end, text.size());
    // With nothing selected the whole text goes, leaving empty text and caret 0.
    if (sel.Empty()) return {};
    TextEdit r;
    r.text.append(text.substr(0, sel.start));
    r.text.append(text.substr(sel.end));
    r.caret = sel.start;
    return r;
}

}  // namespace tovu::gui
