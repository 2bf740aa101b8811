/*
 * Checks the text layer under the RPC methods without any node or chain: strict validation of JSON
 * objects, lookup of members in a raw request, and the building of replies and hex fields. Most
 * tests walk a table of inputs and expected outcomes. The typed getters and hex parsers must leave
 * their output alone on failure, so those tests preset it to a recognisable value and check that
 * it survives. Escaped reply text is fed back through the validator, which ties the writing side
 * to the reading side.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "node/rpc/json_syntax.h"
#include "node/rpc/request_params.h"
#include "node/rpc/rpc_reply.h"

namespace tovu {
namespace {

// The validator leaves the cursor where the object ends, so the position check is what refuses
// trailing text.
bool IsValidObject(const std::string& body) {
    JsonSyntaxCursor cursor{body, 0};
    return ValidateJsonObject(cursor, 0) && cursor.pos == body.size();
}

// The arrays sit inside one object, which is not counted in levels: two levels give {"a":[[]]}.
std::string NestedArrays(int levels) { return "{\"a\":" + std::string(levels, '[') + std::string(levels, ']') + "}"; }

TEST(JsonSyntax, AcceptsStrictJsonAndRefusesEverythingElse) {
    struct Case {
        std::string body;
        bool valid;
    };
    // Whitespace here includes vertical tab and form feed, which the JSON standard does not list.
    // The pair at 64 and 65 arrays pins the depth limit from both sides. The refusals cover
    // trailing commas, malformed numbers, raw control bytes, unknown escapes, misspelt literals
    // and unclosed text.
    const Case cases[] = {
        {"{}", true},
        {"{ \t\n\v\f\r}", true},
        {R"({"a":-0,"b":0.5e-3,"c":1E+2,"d":[true,false,null],"e":{}})", true},
        {"{\"a\":\"caf\xc3\xa9 \xff\"}", true},  // high bytes are not checked for encoding
        {R"({"a":"\"\\\/\b\f\n\r\t\u00aF"})", true},
        {NestedArrays(64), true},
        {NestedArrays(65), false},
        {R"({"a":1,})", false},
        {R"({"a":[1,]})", false},
        {R"({"a":01})", false},
        {R"({"a":-})", false},
        {R"({"a":.5})", false},
        {R"({"a":1.})", false},
        {R"({"a":1e})", false},
        {R"({"a":1E+})", false},
        {"{\"a\":\"x\x01y\"}", false},
        {R"({"a":"\x41"})", false},
        {R"({"a":"\u12G4"})", false},
        {R"({"a":tru})", false},
        {R"({"a":True})", false},
        {R"({a:1})", false},
        {R"({"a" 1})", false},
        {R"({"a":1)", false},
        {R"({"a":"open)", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidObject(c.body), c.valid) << c.body;
}

// The depth limit ends the descent after a few dozen levels, so the remaining brackets cost no
// stack.
TEST(JsonSyntax, DeepNestingIsRefusedWithoutExhaustingTheStack) { EXPECT_FALSE(IsValidObject(NestedArrays(200000))); }

TEST(RequestParams, FindsOnlyTopLevelKeysGivenOnce) {
    struct Case {
        std::string request;
        bool found;
    };
    const Case cases[] = {
        {R"({"method":"version"})", true},
        {"POST / HTTP/1.1\r\nX-Note: {\"method\":1}\r\n\r\n{\"method\":\"version\"}", true},
        {R"({"method":"version","method":"version"})", false},
        {R"({"params":{"method":"version"}})", false},
        {R"({"list":["method",{"method":1}],"x":"a,}\"b"})", false},
        {R"({"list":["method",{"method":1}],"x":"a,}\"b","method":2})", true},
        {R"({"\u006dethod":"version"})", true},
        {R"({"\u00ed":1,"method":"x"})", true},  // a wide escape decodes to byte 0 and matches nothing
        {R"(["method"])", false},
        {R"(  {"method":3}  )", true},
    };
    for (const Case& c : cases) EXPECT_EQ(RequestParams(c.request).Has("method"), c.found) << c.request;
}

TEST(RequestParams, GetStringDecodesOnlyQuoteBackslashAndLineEscapes) {
    struct Case {
        std::string request;
        bool ok;
        std::string value;
    };
    const Case cases[] = {
        {R"({"k":"plain"})", true, "plain"},
        {R"({"k":"a\"b\\c\nd\re\tf"})", true, "a\"b\\c\nd\re\tf"},
        {R"({"k":"\/\b\f"})", true, "/bf"},
        {R"({"k":"\u0041"})", true, "u0041"},
        {R"({"k":""})", true, ""},
        {R"({"k":5})", false, "keep"},
        {R"({"k":"unterminated)", false, "keep"},
    };
    for (const Case& c : cases) {
        std::string out = "keep";
        EXPECT_EQ(RequestParams(c.request).GetString("k", out), c.ok) << c.request;
        EXPECT_EQ(out, c.value) << c.request;
    }
}

TEST(RequestParams, GetUnsignedReadsTheLeadingDigitRunWithinSixtyFourBits) {
    struct Case {
        std::string value;
        bool ok;
        uint64_t result;
    };
    // Reading stops at the first character that is not a digit, so 12.5 gives 12 and 1e3 gives 1.
    // The largest 64-bit value is accepted, and one more is refused instead of wrapping to 0. A
    // value that does not start with a digit fails.
    const Case cases[] = {
        {"0", true, 0},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 7},
        {"99999999999999999999", false, 7},
        {"12.5", true, 12},
        {"1e3", true, 1},
        {"-1", false, 7},
        {"\"5\"", false, 7},
        {"true", false, 7},
    };
    for (const Case& c : cases) {
        uint64_t out = 7;
        // The value is spliced in without quotes, so only the case that brings its own becomes a
        // JSON string.
        EXPECT_EQ(RequestParams("{\"n\":" + c.value + "}").GetUnsigned("n", out), c.ok) << c.value;
        EXPECT_EQ(out, c.result) << c.value;
    }
}

TEST(RequestParams, GetBoolAcceptsOnlyTheTwoLiterals) {
    bool out = false;
    EXPECT_TRUE(RequestParams(R"({"b":true})").GetBool("b", out));
    EXPECT_TRUE(out);
    EXPECT_TRUE(RequestParams(R"({"b":false})").GetBool("b", out));
    EXPECT_FALSE(out);
    // Starting from true makes a stray write of false visible. The last request has no b at all
    // and must fail in the same way as a wrong type.
    out = true;
    for (const char* request : {R"({"b":1})", R"({"b":"true"})", R"({"b":null})", R"({"c":true})"}) {
        EXPECT_FALSE(RequestParams(request).GetBool("b", out)) << request;
        EXPECT_TRUE(out);
    }
}

TEST(RpcReply, EscapesEveryControlByteSoRepliesStayValidJson) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // Tab, line feed and carriage return get short escapes; other control bytes, backspace and
    // form feed included, get four hex digits. Byte 0x7f and high bytes pass unchanged. The
    // explicit length of 6 is needed because that text starts with a zero byte, where a plain C
    // string would end.
    const Case cases[] = {
        {"plain \xc3\xa9 /", "plain \xc3\xa9 /"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"\t\n\r", "\\t\\n\\r"},
        {std::string("\x00\x01\x08\x0c\x1b\x1f", 6), "\\u0000\\u0001\\u0008\\u000c\\u001b\\u001f"},
        {"\x7f ", "\x7f "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonEscape(c.text), c.escaped);
        const std::string reply = "{\"k\":\"" + JsonEscape(c.text) + "\"}";
        EXPECT_TRUE(IsValidObject(reply)) << reply;
    }
}

// A result is inserted as it stands and must already be JSON, so null stays bare. An error code is
// treated as text and escaped.
TEST(RpcReply, BuildsCompactEnvelopes) {
    EXPECT_EQ(MakeResultReply("{\"a\":1}"), "{\"result\":{\"a\":1}}");
    EXPECT_EQ(MakeResultReply("null"), "{\"result\":null}");
    EXPECT_EQ(MakeErrorReply("missing-hash"), "{\"error\":\"missing-hash\"}");
    EXPECT_EQ(MakeErrorReply("a\"b"), "{\"error\":\"a\\\"b\"}");
}

TEST(RpcReply, HashHexIsSixtyFourDigitsInStoredOrder) {
    // The digits add up to 4 + 58 + 2 = 64. Either case is read, but output is lower case, and the
    // first pair becomes byte 0 with no reversal.
    const std::string mixed = "00Ff" + std::string(58, 'a') + "01";
    Hash256 hash{};
    ASSERT_TRUE(ParseHash256Hex(mixed, hash));
    EXPECT_EQ(hash[0], 0x00);
    EXPECT_EQ(hash[1], 0xff);
    EXPECT_EQ(hash[31], 0x01);
    EXPECT_EQ(FormatHash256Hex(hash), "00ff" + std::string(58, 'a') + "01");
    for (const std::string& bad : {std::string(63, '0'), std::string(65, '0'), std::string(63, '0') + "g"}) {
        Hash256 keep{};
        keep[0] = 9;
        EXPECT_FALSE(ParseHash256Hex(bad, keep)) << bad;
        EXPECT_EQ(keep[0], 9);
    }
}

TEST(RpcReply, HexBytesRespectTheByteLimit) {
    // The limit counts bytes, so the longest accepted text has 4194304 digits.
    constexpr size_t kMax = 2097152;
    Bytes out;
    EXPECT_TRUE(ParseHexBytes(std::string(2 * kMax, 'a'), kMax, out));
    EXPECT_EQ(out.size(), kMax);
    EXPECT_TRUE(ParseHexBytes("0aBc", 2, out));
    EXPECT_EQ(FormatHexBytes(out), "0abc");
    // One byte over the limit, empty, an odd number of digits, and a digit outside the hex range.
    for (const std::string& bad :
         {std::string(2 * kMax + 2, 'a'), std::string(), std::string("abc"), std::string("0g")}) {
        Bytes keep = {7};
        // A failure prints only the length, since the first text runs to millions of characters.
        EXPECT_FALSE(ParseHexBytes(bad, kMax, keep)) << bad.size();
        EXPECT_EQ(keep, Bytes{7});
    }
}

}  // namespace
}  // namespace tovu
