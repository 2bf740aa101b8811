/*
 * Checks small lookups that search JSON text for a quoted key followed by a colon, without parsing
 * the structure around it. Each table therefore holds broken or nested JSON as well as proper
 * objects. The finders for numbers and strings must leave the caller's value alone when they find
 * nothing.
 */
#include "client/rpc/json_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovu {
namespace {

TEST(JsonFindBool, NeedsExactlyTrueOrFalseRightAfterTheColon) {
    struct Case {
        std::string text;
        std::optional<bool> value;  // nullopt: not found
    };
    // The opening quote is part of the search, so "xa" does not match a. A space after the colon
    // is already a miss.
    const Case cases[] = {
        {R"({"a":true})", true},
        {R"({"a":false})", false},
        {R"({"a":truex)", true},  // nothing is required after the word
        {R"({"a": true})", std::nullopt},
        {R"({"a":null})", std::nullopt},
        {R"({"a":1})", std::nullopt},
        {R"({"a":"true"})", std::nullopt},
        {R"({"a":tru)", std::nullopt},
        {R"({"a":)", std::nullopt},
        {R"({"xa":true})", std::nullopt},
        {R"({"A":true})", std::nullopt},
        {R"({"x":{"a":false},"a":true})", false},  // the first occurrence, whatever its nesting
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bool value = false;
        ASSERT_EQ(JsonFindBool(c.text, "a", value), c.value.has_value());
        // The value is compared only when found; on a miss this test asks nothing of it.
        if (c.value) {
            EXPECT_EQ(value, *c.value);
        }
    }
}

TEST(JsonFindUnsigned, ReadsPlainDecimalDigitsThatFitSixtyFourBits) {
    struct Case {
        std::string text;
        std::optional<uint64_t> value;
    };
    // Reading stops at the first character that is no digit, so 1.5 gives 1, but at least one
    // digit is needed. 18446744073709551615 is the largest value that fits; one more must be a
    // miss and not wrap to 0.
    const Case cases[] = {
        {R"({"a":0})", 0},
        {R"({"a":0012,)", 12},
        {R"({"a":1.5})", 1},
        {R"("a":7)", 7},
        {R"({"a":18446744073709551615})", UINT64_MAX},
        {R"({"a":18446744073709551616})", std::nullopt},
        {R"({"a":-1})", std::nullopt},
        {R"({"a":+1})", std::nullopt},
        {R"({"a":"1"})", std::nullopt},
        {R"({"a": 1})", std::nullopt},
        {R"({"a":)", std::nullopt},
        {R"({"ba":1})", std::nullopt},
        {R"({"x":{"a":1},"a":2})", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects 99, so finding it afterwards proves that a miss wrote nothing.
        uint64_t value = 99;
        ASSERT_EQ(JsonFindUnsigned(c.text, "a", value), c.value.has_value());
        EXPECT_EQ(value, c.value.value_or(99));
    }
}

TEST(JsonFindString, RunsToTheNextQuoteWithoutEscapes) {
    struct Case {
        std::string text;
        size_t maxLength;
        std::optional<std::string> value;
    };
    // The length limit is inclusive: abcd passes with 4, and with 3 it is a miss, not a shortened
    // value.
    const Case cases[] = {
        {R"({"a":"abc"})", 4096, "abc"},       {R"({"a":""})", 4096, ""},
        {R"({"a":"x\"y"})", 4096, "x\\"},  // an escaped quote ends the value, the backslash stays
        {R"({"a":"abcd"})", 4, "abcd"},        {R"({"a":"abcd"})", 3, std::nullopt},
        {R"({"a":"abc)", 4096, std::nullopt},  {R"({"a": "abc"})", 4096, std::nullopt},
        {R"({"a":5,"a":"s"})", 4096, "s"},  // the pattern includes the opening quote
        {R"({"xa":"s"})", 4096, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string value = "old";
        ASSERT_EQ(JsonFindString(c.text, "a", value, c.maxLength), c.value.has_value());
        EXPECT_EQ(value, c.value.value_or("old"));
    }
}

TEST(ContainsErrorKey, LooksForTheQuotedWordAnywhere) {
    EXPECT_TRUE(ContainsErrorKey(R"({"error":"x"})"));
    // The word counts as a value too, but both quotes must touch it, so "errors" does not match.
    EXPECT_TRUE(ContainsErrorKey(R"({"result":{"note":"error"}})"));
    EXPECT_FALSE(ContainsErrorKey(R"({"result":"errors"})"));
    EXPECT_FALSE(ContainsErrorKey("error"));
}

}  // namespace
}  // namespace tovu
