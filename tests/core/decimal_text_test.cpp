/*
 * Pins how decimal text becomes a uint64_t: one reader takes the digit run at a position inside a
 * text and moves the position past it, one parser accepts a text only if it is digits from end to
 * end. Both must leave the caller's variables as they were when they refuse.
 */
#include "core/decimal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tovu {
namespace {

TEST(DecimalText, ReadsTheDigitRunAndRefusesWhatDoesNotFit) {
    struct Case {
        std::string text;
        size_t start;
        bool ok;
        uint64_t value;
        size_t end;
    };
    const Case cases[] = {
        {"0", 0, true, 0, 1},
        {"007,", 0, true, 7, 3},
        {"x12y", 1, true, 12, 3},
        {"18446744073709551615", 0, true, UINT64_MAX, 20},
        {"18446744073709551616", 0, false, 0, 0},
        {"99999999999999999999", 0, false, 0, 0},
        {"", 0, false, 0, 0},
        {"-1", 0, false, 0, 0},
        {" 1", 0, false, 0, 0},
        {"12", 2, false, 0, 2},
    };
    for (const Case& c : cases) {
        size_t pos = c.start;
        // 42 marks an untouched output: a refused read may change neither it nor the position.
        uint64_t value = 42;
        EXPECT_EQ(ReadDecimalDigits(c.text, pos, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 42u) << c.text;
        EXPECT_EQ(pos, c.ok ? c.end : c.start) << c.text;
    }
}

TEST(DecimalText, WholeTextMustBeDigits) {
    uint64_t out = 5;
    // Leading zeros do not count against the range: these 22 characters still give 2^64 - 1.
    EXPECT_TRUE(ParseDecimalU64("0018446744073709551615", out));
    EXPECT_EQ(out, UINT64_MAX);
    for (const char* bad : {"", "1 ", "+1", "1e3", "0x10", "18446744073709551616"}) {
        out = 5;
        EXPECT_FALSE(ParseDecimalU64(bad, out)) << bad;
        EXPECT_EQ(out, 5u) << bad;
    }
}

}  // namespace
}  // namespace tovu
