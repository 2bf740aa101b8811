/*
 * Checks one request and reply between the GUI and its agent, from the inputs through the framing
 * to the JSON envelope that comes back. AgentIpcCall checks its arguments, connects to the socket
 * behind the pipe name, sends an envelope and judges the answer strictly. A FakeAgent plays the
 * other end and replies with whatever the test's captured string holds at that moment, so the
 * string is set before each call. Failures of the exchange land in `transportError`, while an
 * error the agent itself reports fills `errorCode` and `errorMessage`.
 */
#include "gui/shell/agent_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/gui/shell/fake_agent.h"

namespace tovu::gui {
namespace {

// The process id keeps test runs at the same time apart, and the tag keeps the tests of one run
// apart.
std::string UniquePipe(const std::string& tag) {
    return "\\\\.\\pipe\\tovu-gui-test-" + tag + "-" + std::to_string(::getpid());
}

std::string IdOf(const std::string& envelope) {
    JsonValue v;
    if (!ParseSingleJsonObject(envelope, v) || v.Member("id") == nullptr) return {};
    return v.Member("id")->text;
}

TEST(AgentIpcCall, ChecksItsInputsBeforeConnecting) {
    const std::string pipe = UniquePipe("inputs");
    // Nothing listens on these names. The last case has valid inputs and gets as far as "connect
    // failed", which shows that the other cases were stopped before a connection was tried. In the
    // "too large" case the params are valid JSON of 65534 characters, so size alone refuses them.
    struct Case {
        std::string token, method, params, id, pipe, error;
    } cases[] = {
        {"t", "policy.get", "{}", std::string(129, 'i'), pipe, "invalid request"},
        {"t", std::string(65, 'm'), "{}", "", pipe, "invalid request"},
        {std::string(257, 't'), "m", "{}", "", pipe, "invalid request"},
        {"a\tb", "m", "{}", "", pipe, "invalid request"},
        {"t", "m", "[]", "", pipe, "invalid request"},
        {"t", "m", "", "", pipe, "invalid request"},
        {"t", "m", "{} x", "", pipe, "invalid request"},
        {"t", "m", "{\"a\":1,\"a\":2}", "", pipe, "invalid request"},
        {"t", "m", "{\"k\":\"" + std::string(65526, 'x') + "\"}", "", pipe, "request too large"},
        {"t", "m", "{}", "", "\\\\.\\pipe\\", "unsafe socket path"},
        {"t", "m", "{}", "", "\\\\.\\pipe\\a b", "unsafe socket path"},
        {"t", "m", "{}", "", "\\\\.\\pipe\\" + std::string(192, 'a'), "unsafe socket path"},
        {"t", "m", "{}", "", pipe, "connect failed"},
    };
    for (const auto& c : cases) {
        AgentIpcReply r = AgentIpcCall(c.pipe, c.token, c.method, c.params, c.id);
        EXPECT_EQ(r.transportError, c.error) << c.method << " " << c.params.size() << " " << c.pipe;
        EXPECT_FALSE(r.ok);
    }
}

// A name the pipe-name rule takes may still give a socket path longer than the system allows.
TEST(AgentIpcCall, NamesTheLongestPipeNameThatFitsWhenTheGivenOneDoesNot) {
    const std::string folder = std::string(::getenv("XDG_RUNTIME_DIR")) + "/tovu-pipe";
    // A socket address holds 107 bytes of path: the folder, a slash and the name.
    const size_t longest = 107 - folder.size() - 1;
    // The prefix takes 9 characters. If the longer name broke the 200-character rule, the call
    // would fail with "unsafe socket path" and never reach the length check meant here.
    ASSERT_LE(9 + longest + 1, 200u) << "the pipe-name rule must take the longer name";
    const std::string prefix = "\\\\.\\pipe\\";
    EXPECT_EQ(AgentIpcCall(prefix + std::string(longest + 1, 'a'), "t", "m", "{}", "").transportError,
              "pipe name too long for this system: the socket folder " + folder + " fits names of at most " +
                  std::to_string(longest) + " characters after \\\\.\\pipe\\");
    // The longest name that fits passes the length check and fails at connecting, as nobody
    // listens there.
    EXPECT_EQ(AgentIpcCall(prefix + std::string(longest, 'a'), "t", "m", "{}", "").transportError, "connect failed");
}

// An empty id asks for a generated one, which is filled in even when connecting fails. The numbers
// are compared as integers, because as text 10 would sort before 9.
TEST(AgentIpcCall, GeneratesIncreasingIds) {
    AgentIpcReply a = AgentIpcCall(UniquePipe("none"), "", "m", "{}", "");
    AgentIpcReply b = AgentIpcCall(UniquePipe("none"), "", "m", "{}", "");
    std::string prefix = "ipc-" + std::to_string(::getpid()) + "-";
    ASSERT_EQ(a.id.rfind(prefix, 0), 0u);
    EXPECT_EQ(std::stoull(b.id.substr(prefix.size())), std::stoull(a.id.substr(prefix.size())) + 1);
}

TEST(AgentIpcCall, AcceptsOnlyAStrictEnvelopeThatHidesTheToken) {
    const std::string token64(64, 'f');
    const std::string token31(31, 'f');
    std::string replyBody;
    // The handler puts the id of the request in place of each "ID", since the generated id is not
    // known when a reply is written. An empty body is sent as no answer at all.
    test::FakeAgent agent(UniquePipe("envelope"), [&](const std::string& envelope) {
        std::string id = IdOf(envelope);
        std::string body = replyBody;
        size_t at;
        while ((at = body.find("ID")) != std::string::npos) body.replace(at, 2, id);
        return body.empty() ? std::string() : test::FrameOf(body);
    });
    ASSERT_TRUE(agent.Ok());

    replyBody = R"({"version":1,"id":"ID","ok":true,"result":{"a":[1,"x"]}})";
    AgentIpcReply r = AgentIpcCall(agent.PipeName(), token64, "policy.get", "{}", "");
    ASSERT_TRUE(r.ok) << r.transportError;
    EXPECT_EQ(r.resultJson, R"({"a":[1,"x"]})");
    EXPECT_EQ(agent.LastEnvelope(),
              R"({"version":1,"id":")" + r.id + R"(","method":"policy.get","token":")" + token64 + R"(","params":{}})");

    // The version is compared as a number, so 001 passes as 1. A result of type string keeps its
    // quotes, because `resultJson` is JSON text and not the decoded value.
    replyBody = R"({"version":001,"id":"ID","ok":true,"result":"text"})";
    r = AgentIpcCall(agent.PipeName(), token64, "m", "{}", "");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.resultJson, "\"text\"");

    replyBody = R"({"version":1,"id":"ID","ok":false,"error":{"code":"unauthorized","message":"no"}})";
    r = AgentIpcCall(agent.PipeName(), token64, "m", "{}", "");
    EXPECT_FALSE(r.ok);
    // A well-formed refusal by the agent is not a transport failure, so callers must look at `ok`
    // and not just at `transportError`.
    EXPECT_TRUE(r.transportError.empty());
    EXPECT_EQ(r.errorCode, "unauthorized");
    EXPECT_EQ(r.errorMessage, "no");

    // Each body breaks one rule: a foreign id, another version, an extra key, an error without a
    // message or with an empty code, the token echoed in a result or an error message, and a reply
    // that is not an object.
    const std::string refused[] = {
        R"({"version":1,"id":"other","ok":true,"result":{}})",
        R"({"version":2,"id":"ID","ok":true,"result":{}})",
        R"({"version":1,"id":"ID","ok":true,"result":{},"extra":1})",
        R"({"version":1,"id":"ID","ok":false,"error":{"code":"x"}})",
        R"({"version":1,"id":"ID","ok":false,"error":{"code":"","message":"m"}})",
        R"({"version":1,"id":"ID","ok":true,"result":{"echo":")" + token64 + R"("}})",
        R"({"version":1,"id":"ID","ok":false,"error":{"code":"c","message":"bad )" + token64 + R"("}})",
        R"([1])",
    };
    for (const auto& body : refused) {
        replyBody = body;
        r = AgentIpcCall(agent.PipeName(), token64, "m", "{}", "");
        EXPECT_EQ(r.transportError, "invalid response") << body;
        EXPECT_FALSE(r.ok);
        // Nothing of a refused reply is handed on, so an echoed token cannot reach the caller
        // through the result.
        EXPECT_TRUE(r.resultJson.empty());
    }
    // A short token may appear in a result.
    replyBody = R"({"version":1,"id":"ID","ok":true,"result":{"echo":")" + token31 + R"("}})";
    EXPECT_TRUE(AgentIpcCall(agent.PipeName(), token31, "m", "{}", "").ok);
}

TEST(AgentIpcCall, ReportsBrokenFrames) {
    std::string raw;
    test::FakeAgent agent(UniquePipe("frames"), [&](const std::string&) { return raw; });
    ASSERT_TRUE(agent.Ok());
    raw = std::string(4, '\0');
    EXPECT_EQ(AgentIpcCall(agent.PipeName(), "", "m", "{}", "").transportError, "invalid response frame");
    // The explicit length is needed because the literal starts with a zero byte, at which a plain
    // C string would end.
    raw = std::string("\x00\x20\x00\x01", 4);
    EXPECT_EQ(AgentIpcCall(agent.PipeName(), "", "m", "{}", "").transportError, "invalid response frame");
    raw = std::string("\x00\x00\x00\x10{}", 6);  // shorter than announced
    EXPECT_EQ(AgentIpcCall(agent.PipeName(), "", "m", "{}", "").transportError, "invalid response frame");
    raw.clear();  // closed without an answer
    EXPECT_EQ(AgentIpcCall(agent.PipeName(), "", "m", "{}", "").transportError, "truncated response");
}

TEST(JsonParser, BoundsNestingAndRecordsValueSpans) {
    // Inside the outer object, 32 arrays make 33 levels, which are accepted; 34 arrays make 35,
    // which are refused.
    std::string deep32(32, '[');
    deep32 += std::string(32, ']');
    std::string deep34(34, '[');
    deep34 += std::string(34, ']');
    JsonValue v;
    EXPECT_TRUE(ParseSingleJsonObject("{\"a\":" + deep32 + "}", v));
    EXPECT_FALSE(ParseSingleJsonObject("{\"a\":" + deep34 + "}", v));
    // The raw literal holds a backslash and an n, not a line break: this parser refuses that
    // escape, though it takes an escaped quote below.
    EXPECT_FALSE(ParseSingleJsonObject(R"({"a":"\n"})", v));
    EXPECT_FALSE(ParseSingleJsonObject(R"({"a":1,})", v));
    EXPECT_FALSE(ParseSingleJsonObject(R"({"a":-1})", v));
    ASSERT_TRUE(ParseSingleJsonObject(R"( {"a": "x\"y" , "b":true} )", v));
    EXPECT_EQ(v.Member("a")->text, "x\"y");
    // The span covers the value as written, quotes included: the opening quote is at index 7, and
    // 13 is one past the closing one. `text` holds the 3 decoded characters instead.
    EXPECT_EQ(v.Member("a")->begin, 7u);
    EXPECT_EQ(v.Member("a")->end, 13u);
    EXPECT_TRUE(v.HasExactlyKeys({"b", "a"}));
    EXPECT_FALSE(v.HasExactlyKeys({"a"}));
    // Quotes and backslashes are escaped, while the line break passes through as it is.
    EXPECT_EQ(EscapeJsonQuotes("a\"b\\c\n"), "a\\\"b\\\\c\n");
}

}  // namespace
}  // namespace tovu::gui
