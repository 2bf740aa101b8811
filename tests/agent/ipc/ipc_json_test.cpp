/*
 * Fixes the narrow JSON dialect the agent reads, the tree it builds from it, and the helpers for
 * hex and escaping. The parser reads one value and leaves what follows, so a small helper adds the
 * check that only whitespace remains. Numbers stay as text in the tree and are converted on
 * request, which splits syntax tests from range tests. The last test watches freed memory while a
 * request is read and its tree wiped.
 */
#include "agent/ipc/ipc_json.h"

#include <gtest/gtest.h>

#include <string>

#include "core/secure_bytes.h"
#include "tests/agent/ipc/session/freed_memory_watch.h"

namespace tovu {
namespace {

// Parse succeeds once one value is read, whatever comes after it. Without the skip and the end
// check, "[1,]" style errors would still be caught, but "{}x" would pass.
bool ParseWhole(std::string_view text, IpcJsonValue& out) {
    IpcJsonParser parser(text);
    if (!parser.Parse(out)) return false;
    SkipJsonWhitespace(parser);
    return parser.AtEnd();
}

TEST(IpcJson, AcceptsAndRefusesTheDialect) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {R"({"a":1,"b":"x"})", true},
        {R"({"a":1,"a":2})", false},  // repeated key
        {R"(["a\/b"])", true},
        {R"(["a\nb"])", false},
        {R"(["a\u0041"])", false},
        {"[\"a\tb\"]", false},         // raw control byte
        {"[\"\xc3\xa9\xff\"]", true},  // high bytes are taken as they are
        {"[]", true},
        {"{}", true},
        {" [ 1 , 2 ,\r\n3 ] ", true},
        {"[1,]", false},
        {R"({"a":1,})", false},
        {"[-1]", false},
        {"[1.5]", false},
        {"[1e3]", false},
        {"[true,false,null]", true},
        {"[True]", false},
        {"[NULL]", false},
        {"[fAlse]", false},
        {"", false},
        {"   ", false},
        {R"({"a" : [ {} ] })", true},
        {R"({a:1})", false},
        {R"(["unterminated)", false},
        {R"(["ends in backslash\)", false},
        {R"({"a":1)", false},
    };
    for (const Case& c : cases) {
        IpcJsonValue v;
        EXPECT_EQ(ParseWhole(c.text, v), c.ok) << c.text;
    }
}

TEST(IpcJson, KeepsValuesAndOrder) {
    IpcJsonValue v;
    ASSERT_TRUE(ParseWhole(R"({"z":"a\"b\\c\/","a":007,"t":true,"n":null,"l":[1,"x"]})", v));
    ASSERT_EQ(v.type, IpcJsonType::Object);
    ASSERT_EQ(v.members.size(), 5u);
    EXPECT_EQ(v.members[0].first, "z");
    EXPECT_EQ(v.members[0].second.text, "a\"b\\c/");
    // Leading zeros survive in the text, and only the conversion turns 007 into 7.
    EXPECT_EQ(v.members[1].second.text, "007");
    uint64_t n = 0;
    EXPECT_TRUE(v.members[1].second.AsUnsigned(n));
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(v.members[2].second.type, IpcJsonType::Boolean);
    EXPECT_EQ(v.members[2].second.text, "true");
    EXPECT_EQ(v.members[3].second.type, IpcJsonType::Null);
    EXPECT_EQ(v.members[4].second.elements.size(), 2u);
    // The object holds its keys as z, a, t, n, l, so document order plays no part in the match.
    EXPECT_TRUE(v.HasExactlyKeys({"a", "l", "n", "t", "z"}));
    EXPECT_FALSE(v.HasExactlyKeys({"a", "l", "n", "t"}));
    // The count is right here and one name differs, so comparing sizes alone would not do.
    EXPECT_FALSE(v.HasExactlyKeys({"a", "l", "n", "t", "q"}));
    IpcJsonValue empty;
    ASSERT_TRUE(ParseWhole("{}", empty));
    EXPECT_TRUE(empty.HasExactlyKeys({}));
}

// The parser takes digits of any of these lengths, and the range is judged at conversion. The
// limit is on the value and not on the digit count: 2^64-1 behind 22 zeros still converts, while
// 20 nines do not fit.
TEST(IpcJson, UnsignedConversionStopsAtSixtyFourBits) {
    struct Case {
        std::string text;
        bool ok;
        uint64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"000000000000000000000018446744073709551615", true, UINT64_MAX},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        IpcJsonValue v;
        ASSERT_TRUE(ParseWhole(c.text, v)) << c.text;
        uint64_t out = 123;
        EXPECT_EQ(v.AsUnsigned(out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.value);
        }
    }
    // A quoted 1 has convertible text but is a string, so the type is checked too.
    IpcJsonValue s;
    ASSERT_TRUE(ParseWhole(R"("1")", s));
    uint64_t out = 0;
    EXPECT_FALSE(s.AsUnsigned(out));
}

TEST(IpcJson, TrailingTextIsLeftForTheCaller) {
    IpcJsonParser parser("{} \n");
    IpcJsonValue v;
    ASSERT_TRUE(parser.Parse(v));
    SkipJsonWhitespace(parser);
    EXPECT_TRUE(parser.AtEnd());
    IpcJsonParser second("{}x");
    ASSERT_TRUE(second.Parse(v));
    SkipJsonWhitespace(second);
    EXPECT_FALSE(second.AtEnd());
}

// The bound is inclusive: kIpcJsonMaxDepth nested arrays parse and one more is refused, although
// its brackets balance.
TEST(IpcJson, BoundsNesting) {
    std::string ok(kIpcJsonMaxDepth, '[');
    ok += std::string(kIpcJsonMaxDepth, ']');
    IpcJsonValue v;
    EXPECT_TRUE(ParseWhole(ok, v));
    std::string deep(kIpcJsonMaxDepth + 1, '[');
    deep += std::string(kIpcJsonMaxDepth + 1, ']');
    EXPECT_FALSE(ParseWhole(deep, v));
    // Far beyond the bound: refused without descending that far.
    const std::string huge(65536, '[');
    EXPECT_FALSE(ParseWhole(huge, v));
}

// Hex input may mix cases and must be exactly 64 digits; output is lower case with bytes in text
// order, so digits 10 and 11 give h[5]. Sixty-three, sixty-five, or one non-hex digit are refused.
TEST(IpcJson, HexAndEscapeHelpers) {
    Hash256 h{};
    const std::string upper = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
    ASSERT_TRUE(ParseHex32(upper, h));
    EXPECT_EQ(h[5], 0x55);
    EXPECT_EQ(h[10], 0xaa);
    EXPECT_EQ(Hash32ToHex(h), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    EXPECT_FALSE(ParseHex32(upper.substr(1), h));
    EXPECT_FALSE(ParseHex32(upper + "0", h));
    EXPECT_FALSE(ParseHex32(std::string(63, '0') + "g", h));
    EXPECT_EQ(IpcJsonEscape("\"\\"), "\\\"\\\\");
    EXPECT_EQ(IpcJsonEscape("\"\\").size(), 4u);
    // Only the quote and the backslash are escaped; a newline and a control byte pass through as
    // they are.
    EXPECT_EQ(IpcJsonEscape("a\nb\x01"), "a\nb\x01");
}


// Requests carry tokens and passwords: reading one and wiping its tree leaves no copy of either in freed memory,
// neither of a long text that grew while it was read nor of a short one moved when its object grew.
TEST(IpcJson, ReadingAndWipingARequestLeavesNoSecretInFreedMemory) {
    const std::string token(64, 'c');
    const std::string longPassword = "a long wallet password of well over thirty bytes";
    const std::string shortPassword = "hunter2-secret";
    const std::string request = R"({"token":")" + token + R"(","params":{"password":")" + longPassword +
                                R"(","other":"x"},"short":{"password":")" + shortPassword +
                                R"(","proposal_id":"y","more":"z"}})";
    // A part of each secret is searched for, not the whole text, so a shorter copy dropped while a
    // string was still growing is found as well. Each round gets a fresh watch and a fresh tree
    // for its one secret.
    for (const std::string& secret : {token.substr(0, 20), longPassword.substr(0, 20), shortPassword.substr(1)}) {
        SCOPED_TRACE(secret);
        IpcJsonValue value;
        test::FreedMemoryWatch watch(TextBytes(secret));
        IpcJsonParser parser(request);
        ASSERT_TRUE(parser.Parse(value));
        WipeJsonValue(value);
        // Shows that the watch examined some freed blocks. Without this, a watch that inspected
        // nothing would also report the secret as unseen.
        EXPECT_GT(watch.Inspected(), 0u);
        EXPECT_FALSE(watch.Seen());
    }
}

}  // namespace
}  // namespace tovu
