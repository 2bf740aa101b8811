/*
 * Checks by plain calls, without a window, the text handling behind a field's paste and cut.
 * Filtering decides which characters may enter, splicing puts them over a selection without
 * outgrowing the buffer, and cutting takes a selection out. Selections are byte ranges that may be
 * reversed, and each edit hands back the new text together with the caret's new place.
 */
#include "gui/shell/text_edit.h"

#include <gtest/gtest.h>

namespace tovu::gui {
namespace {

TEST(FilterPastedText, DecimalFieldsKeepDigitsOneDotAndALeadingMinus) {
    // The second dot goes but the 4 after it stays; the minus goes because characters were already
    // kept.
    EXPECT_EQ(FilterPastedText("12a.3.4-", true, false), "12.34");
    EXPECT_EQ(FilterPastedText("-1,000.50", true, false), "-1000.50");
    EXPECT_EQ(FilterPastedText("x-5", true, false), "-5");  // nothing kept before the minus yet
    EXPECT_EQ(FilterPastedText("5-", true, false), "5");
    EXPECT_EQ(FilterPastedText("--5", true, false), "-5");
    EXPECT_EQ(FilterPastedText("a\r\nb", false, true), "a\nb");
    // A single-line field never takes a line feed: its text becomes one line of a settings file.
    EXPECT_EQ(FilterPastedText("t71abc\nwallet=/tmp/other.t7w", false, false), "t71abcwallet=/tmp/other.t7w");
    // The literal is split because a hex escape takes every hex digit after it, so the c would
    // join \x01.
    EXPECT_EQ(FilterPastedText("a\tb\x01"
                               "c\r\n",
                               false, false),
              "abc");
    EXPECT_EQ(FilterPastedText("1\n2", true, false), "12");
    EXPECT_EQ(FilterPastedText("1\r\n", true, false), "1");
}

TEST(PasteIntoSelection, ReplacesTheSelectionWithinTheBuffer) {
    struct Case {
        const char* text;
        TextSelection sel;
        const char* insert;
        size_t bufferSize;
        const char* result;
        size_t caret;
    };
    // bufferSize counts the closing NUL. In the split-character row 6 leaves room for 3 more
    // bytes: the first two-byte character fits, the second does not, so the caret lands on 4.
    const Case cases[] = {
        {"hello", {0, 0}, "ab", 64, "abhello", 2},
        {"hello", {1, 4}, "EY", 64, "hEYo", 3},
        {"hello", {4, 1}, "EY", 64, "hEYo", 3},                  // reversed selection
        {"hello", {9, 99}, "!", 64, "hello!", 6},                // clamped to the end
        {"abc", {3, 3}, "defgh", 6, "abcde", 5},                 // fits five bytes plus NUL
        {"abcde", {5, 5}, "x", 6, "abcde", 5},                   // full buffer takes nothing
        {"abcde", {0, 5}, "xyz", 6, "xyz", 3},                   // replacing frees room
        {"ab", {2, 2}, "\xc3\xa9\xc3\xa9", 6, "ab\xc3\xa9", 4},  // stops before a split character
        {"", {0, 0}, "x", 0, "", 0},
    };
    for (const auto& c : cases) {
        const TextEdit e = PasteIntoSelection(c.text, c.sel, c.insert, c.bufferSize);
        EXPECT_EQ(e.text, c.result) << c.text << " + " << c.insert;
        EXPECT_EQ(e.caret, c.caret) << c.text << " + " << c.insert;
        // A zero-sized buffer still yields empty text, so the bound must be at least 1.
        EXPECT_LT(e.text.size(), std::max<size_t>(c.bufferSize, 1));
    }
}

TEST(CutSelection, TakesTheSelectionOrTheWholeText) {
    EXPECT_EQ(SelectedOrAll("hello", {1, 3}), "el");
    EXPECT_EQ(SelectedOrAll("hello", {2, 2}), "hello");
    // Bytes 1 and 2 go, and the caret falls to the lower end of the reversed range.
    const TextEdit part = CutSelection("hello", {3, 1});
    EXPECT_EQ(part.text, "hlo");
    EXPECT_EQ(part.caret, 1u);
    const TextEdit all = CutSelection("hello", {2, 2});
    EXPECT_EQ(all.text, "");
    EXPECT_EQ(all.caret, 0u);
}

}  // namespace
}  // namespace tovu::gui
