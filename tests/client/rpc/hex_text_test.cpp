/*
 * Checks hex writing and strict fixed-length hex reading, then runs accepted texts through both to
 * show that they agree.
 */
#include "client/rpc/hex_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace tovu {
namespace {

TEST(BytesToHex, WritesTwoLowerCaseDigitsPerByte) {
    const Bytes bytes = {0x00, 0xAB, 0xFF};
    EXPECT_EQ(BytesToHex(bytes), "00abff");
    EXPECT_EQ(BytesToHex(Bytes{}), "");
}

TEST(DecodeHexFixed, TakesExactlyTwoDigitsPerByte) {
    // 8 + 54 + 2 makes 64 digits. The cases below swap the first one for a bad character, so the
    // length stays right and only that character can cause the refusal.
    const std::string mixed = "00aBcDeF" + std::string(54, '0') + "Ff";
    struct Case {
        const char* name;
        std::string text;
        size_t n;
        bool ok;
    };
    // The largest size_t doubled wraps to another huge number, so two digits cannot match it.
    const Case cases[] = {
        {"64 digits of mixed case", mixed, 32, true},
        {"63 digits", mixed.substr(1), 32, false},
        {"65 digits", mixed + "0", 32, false},
        {"a g among 64 digits", "g" + mixed.substr(1), 32, false},
        {"a space among 64 digits", " " + mixed.substr(1), 32, false},
        {"a sign among 64 digits", "+" + mixed.substr(1), 32, false},
        {"empty text for no bytes", "", 0, true},
        {"a byte for no bytes", "00", 0, false},
        {"a huge count", "00", static_cast<size_t>(-1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out = {0x42};
        ASSERT_EQ(DecodeHexFixed(c.text, c.n, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out.size(), c.n);
            // BytesToHex writes lower case, so the input is lowered before the comparison.
            EXPECT_EQ(BytesToHex(out), [&] {
                std::string lower = c.text;
                for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                return lower;
            }());
        } else {
            EXPECT_EQ(out, Bytes{0x42});  // a refusal keeps the old contents
        }
    }
}

}  // namespace
}  // namespace tovu
