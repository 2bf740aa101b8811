/*
 * Pins the text functions behind the console page: a typed line becomes a JSON request, a reply
 * becomes indented text, output is cut and limited, and the arrow keys step through earlier
 * commands. They work on plain strings, vectors and indexes, so no window or node is needed. The
 * parsing rules are tables of cases, where a new rule is a new row.
 */
#include "gui/pages/console_syntax.h"

#include <gtest/gtest.h>

namespace tovu::gui {
namespace {

TEST(ConsoleLineToJson, BuildsRequestsFromMethodsAndKeyValueWords) {
    struct Case {
        const char* line;
        const char* request;
    };
    // Only true, false and values made of digits go out bare, so 007 stays as typed while -5 and
    // 1.5 become strings. One enclosing pair of quotes is removed and any quote left is escaped:
    // three quotes give a string of one. The first = splits key from value, so x=a=b has the value
    // a=b. A line that is already an object is only trimmed.
    const Case cases[] = {
        {"getblockchaininfo", R"({"method":"getblockchaininfo"})"},
        {"  getblock\thash=ab12  ", R"({"method":"getblock","hash":"ab12"})"},
        {"getrichlist count=10", R"({"method":"getrichlist","count":10})"},
        {"m a=true b=false c=-5 d=1.5 e=", R"({"method":"m","a":true,"b":false,"c":"-5","d":"1.5","e":""})"},
        {"m note=\"hello\"", R"({"method":"m","note":"hello"})"},
        {"m q=a\"b\\c", R"({"method":"m","q":"a\"b\\c"})"},
        {"m q=\"\"\"", R"({"method":"m","q":"\""})"},
        {"m x=a=b", R"({"method":"m","x":"a=b"})"},
        {"m n=007", R"({"method":"m","n":007})"},
        {"Help", R"({"method":"Help"})"},
        {"  {\"method\":\"x\", \"p\": [1]}  ", R"({"method":"x", "p": [1]})"},
    };
    for (const auto& c : cases) {
        std::string request, error;
        ASSERT_TRUE(ConsoleLineToJson(c.line, request, error)) << c.line << ": " << error;
        EXPECT_EQ(request, c.request) << c.line;
    }
}

TEST(ConsoleLineToJson, RefusesMalformedLinesWithTheirMessage) {
    struct Case {
        const char* line;
        const char* error;
    };
    // A word without = and a word with nothing before it get the same message, while a key with a
    // character that is not allowed is named in a message of its own.
    const Case cases[] = {
        {"", "empty command"},
        {" \t ", "empty command"},
        {"get-block", "bad method name"},
        {"get\"block", "bad method name"},
        {"getblock hash", "arguments look like key=value (got 'hash')"},
        {"getblock =ab", "arguments look like key=value (got '=ab')"},
        {"getblock my-key=1", "bad key 'my-key'"},
        {"getblock k\"=1", "bad key 'k\"'"},
    };
    for (const auto& c : cases) {
        // The preset text shows that a refused line leaves the caller's request untouched.
        std::string request = "unchanged", error;
        EXPECT_FALSE(ConsoleLineToJson(c.line, request, error)) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
        EXPECT_EQ(request, "unchanged");
    }
}

TEST(FormatRpcReply, IndentsContainersAndCopiesStrings) {
    EXPECT_EQ(FormatRpcReply(R"({"error":"x"})"), "{\n  \"error\": \"x\"\n}");
    EXPECT_EQ(FormatRpcReply(R"({"a":[1,2],"b":{},"c":[]})"),
              "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {},\n  \"c\": []\n}");
    // Separators and blanks inside strings, escaped quotes included, stay as they are.
    EXPECT_EQ(FormatRpcReply(R"({"s":"a, b: {c} \" ]"})"), "{\n  \"s\": \"a, b: {c} \\\" ]\"\n}");
    // Unbalanced closers never indent below zero; an unterminated string runs to the end.
    EXPECT_EQ(FormatRpcReply("]]1"), "\n]\n]1");
    // The text ends in a lone backslash, so the escape has no character after it and the scan has
    // to stop at the end.
    EXPECT_EQ(FormatRpcReply("\"abc\\"), "\"abc\\");
    EXPECT_EQ(FormatRpcReply("  true \r\n"), "true");
}

// Every description starts in column 38; the two wallet commands are longer than that, so theirs follow them on
// lines of their own.
TEST(ConsoleOutput, HelpDescribesEachCommandInOneColumn) {
    const auto& help = ConsoleHelpLines();
    ASSERT_EQ(help.size(), 13u);
    EXPECT_EQ(help[0], "getblockchaininfo                     height, tip, genesis, version, commit, connections");
    EXPECT_EQ(help[6], "listwalletunspent ownershipcommitment=<64 hex>");
    EXPECT_EQ(help[7], std::string(38, ' ') + "coins of one ownership commitment");
    EXPECT_EQ(help[8], "scanwallettransactions ownershipcommitment=<64 hex> startheight=0 maxblocks=16");
    EXPECT_EQ(help[9], std::string(38, ' ') + "transactions that pay or spend it, a page of blocks");
    // The 16 characters of the example are padded with 22 blanks to reach column 38.
    EXPECT_EQ(help[10].substr(0, 38), "{\"method\":\"...\"}                      ");
    EXPECT_EQ(help[12], "Up/Down arrows recall earlier commands.");
}

TEST(ConsoleOutput, CutsLongLinesAndKeepsTheNewest3000) {
    std::vector<std::string> lines;
    // 300 characters pass whole, and 301 are cut to 300 with the full length noted. The newline at
    // the end opens a third, empty line.
    AppendConsoleReply(lines, std::string(300, 'a') + "\n" + std::string(301, 'b') + "\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(300, 'a'));
    EXPECT_EQ(lines[1], std::string(300, 'b') + "... (301 chars)");
    EXPECT_EQ(lines[2], "");

    lines.clear();
    // The buffer starts full with "0" to "2999"; one more line pushes out the oldest, so "1"
    // becomes the first.
    for (int i = 0; i < 3000; ++i) lines.push_back(std::to_string(i));
    AppendConsoleReply(lines, "new");
    ASSERT_EQ(lines.size(), 3000u);
    EXPECT_EQ(lines.front(), "1");
    EXPECT_EQ(lines.back(), "new");
}

TEST(ConsoleHistory, UpWalksOlderAndDownReturnsToTheEmptyInput) {
    // The arguments are the current index, the number of entries and whether Up was pressed. -1
    // stands for the empty input, 0 is the oldest entry and count - 1 the newest, so Up from -1
    // with three entries gives 2, and Up at 0 stays there.
    EXPECT_EQ(ConsoleHistoryStep(-1, 0, true), -1);
    EXPECT_EQ(ConsoleHistoryStep(-1, 3, true), 2);
    EXPECT_EQ(ConsoleHistoryStep(2, 3, true), 1);
    EXPECT_EQ(ConsoleHistoryStep(0, 3, true), 0);
    EXPECT_EQ(ConsoleHistoryStep(0, 3, false), 1);
    EXPECT_EQ(ConsoleHistoryStep(2, 3, false), -1);  // Down after Up from the newest clears the field
    EXPECT_EQ(ConsoleHistoryStep(-1, 3, false), -1);
}

}  // namespace
}  // namespace tovu::gui
