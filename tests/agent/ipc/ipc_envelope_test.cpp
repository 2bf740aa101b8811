/*
 * Pins the exact bytes the agent writes for accepted and refused requests, the capability bit each
 * listed method needs, and the mapping of internal error codes to those put in replies. Requests
 * and expected errors are pasted together as text by two small helpers, so a change in key order
 * or spacing fails here as much as a wrong code. The tables are independent of each other, and
 * their rows share no state.
 */
#include "agent/ipc/ipc_envelope.h"

#include <gtest/gtest.h>

#include "agent/ipc/ipc_reply.h"

namespace tovu {
namespace {

// The id and message go in unescaped, so the caller passes them as they must stand in the JSON: an
// id of a"b is handed over with its backslash already in place.
std::string Failure(std::string_view id, std::string_view code, std::string_view message) {
    return R"({"version":1,"id":")" + std::string(id) + R"(","ok":false,"error":{"code":")" + std::string(code) +
           R"(","message":")" + std::string(message) + R"("}})";
}

// Each argument is a raw JSON fragment and strings bring their own quotes. That lets a case put
// the number 7 where a string belongs, or "1" in quotes where a number belongs.
std::string Envelope(std::string_view version, std::string_view id, std::string_view method,
                     std::string_view params = "{}") {
    return R"({"version":)" + std::string(version) + R"(,"id":)" + std::string(id) + R"(,"method":)" +
           std::string(method) + R"(,"token":"t","params":)" + std::string(params) + "}";
}

// Text that is not JSON is an invalid_request, while JSON of the wrong shape is a schema_error.
// The key set is judged before the id is taken: a missing or extra key gives an empty id in the
// reply, but a wrong type in params, version or method still echoes "a".
TEST(IpcEnvelope, ChecksInOrderAndEchoesTheIdOnceItIsAString) {
    const std::string id128(128, 'i');
    struct Case {
        std::string request;
        std::string reply;  // empty: accepted
    };
    // Limits sit at their edges. An id of 128 characters passes, and one of 129 is refused yet
    // echoed whole. Version 01 reads as 1, 2 is unsupported, and 18446744073709551616 no longer
    // fits 64 bits, so it is a schema_error. A method of 65 characters fails the schema before it
    // is looked up.
    const Case cases[] = {
        {"", Failure("", "invalid_request", "invalid request")},
        {" \n ", Failure("", "invalid_request", "invalid request")},
        {"[1,", Failure("", "invalid_request", "invalid request")},
        {Envelope("1", R"("a")", R"("wallet.info")") + "{}", Failure("", "schema_error", "invalid envelope")},
        {Envelope("1", R"("a")", R"("wallet.info")") + " \r\n", ""},
        {R"({"version":1,"id":"a","method":"wallet.info","token":"t"})",
         Failure("", "schema_error", "invalid envelope")},
        {R"({"version":1,"id":"a","method":"wallet.info","token":"t","params":{},"x":1})",
         Failure("", "schema_error", "invalid envelope")},
        {"[]", Failure("", "schema_error", "invalid envelope")},
        {Envelope("1", R"("a")", R"("wallet.info")", "[]"), Failure("a", "schema_error", "invalid envelope")},
        {Envelope(R"("1")", R"("a")", R"("wallet.info")"), Failure("a", "schema_error", "invalid envelope")},
        {Envelope("1", "7", R"("wallet.info")"), Failure("", "schema_error", "invalid envelope")},
        {Envelope("1", R"("a")", "7"), Failure("a", "schema_error", "invalid envelope")},
        {Envelope("01", R"("a")", R"("wallet.info")"), ""},
        {Envelope("2", R"("a")", R"("wallet.info")"), Failure("a", "unsupported_version", "unsupported IPC version")},
        {Envelope("18446744073709551616", R"("a")", R"("wallet.info")"),
         Failure("a", "schema_error", "invalid envelope")},
        {Envelope("1", "\"" + id128 + "\"", R"("wallet.info")"), ""},
        {Envelope("1", "\"" + id128 + "x\"", R"("wallet.info")"),
         Failure(id128 + "x", "schema_error", "invalid envelope")},
        {Envelope("1", R"("a")", R"("Wallet.Info")"), Failure("a", "unknown_method", "unknown method")},
        {Envelope("1", R"("a\"b")", R"("nope")"), Failure("a\\\"b", "unknown_method", "unknown method")},
        {Envelope("1", R"("a")", "\"" + std::string(65, 'm') + "\""), Failure("a", "schema_error", "invalid envelope")},
    };
    for (const Case& c : cases) {
        IpcEnvelope envelope;
        uint32_t capability = 0;
        std::string reply;
        const bool ok = ReadEnvelope(c.request, envelope, capability, reply);
        EXPECT_EQ(ok, c.reply.empty()) << c.request;
        if (!ok) {
            EXPECT_EQ(reply, c.reply) << c.request;
        }
    }
}

// Each method needs exactly one bit out of 1, 2, 4, 8 and 16. Names match exactly, so a trailing
// space makes "wallet.info " unknown.
TEST(IpcEnvelope, MethodsAndTheirCapabilities) {
    const std::pair<const char*, uint32_t> methods[] = {
        {"wallet.info", 1}, {"wallet.balance", 1}, {"wallet.history", 1},  {"policy.get", 1},      {"tx.status", 1},
        {"audit.read", 1},  {"cargo.read", 1},     {"tx.prepare", 2},      {"tx.cancel", 2},       {"tx.authorize", 4},
        {"tx.submit", 8},   {"policy.update", 16}, {"session.revoke", 16}, {"session.rotate", 16},
    };
    for (const auto& [name, bit] : methods) {
        uint32_t capability = 0;
        EXPECT_TRUE(RequiredCapability(name, capability)) << name;
        EXPECT_EQ(capability, bit) << name;
    }
    uint32_t capability = 0;
    EXPECT_FALSE(RequiredCapability("wallet.info ", capability));
}

// The id is escaped on the way out, one backslash becoming two, while the result is inserted as
// ready JSON. Code aliases are matched by exact spelling: "Policy_Denied" is not folded to lower
// case and ends as internal_error, as does an empty code.
TEST(IpcReply, BuildsRepliesAndBringsCodesOntoTheList) {
    EXPECT_EQ(MakeOkResponse("x\\", true, R"({"a":1})"), R"({"version":1,"id":"x\\","ok":true,"result":{"a":1}})");
    const std::pair<const char*, const char*> codes[] = {
        {"policy_denied", "policy_denied"},  {"schema", "schema_error"},
        {"INVALID_PARAMS", "schema_error"},  {"CAPABILITY_DENIED", "capability_denied"},
        {"method", "unknown_method"},        {"UNKNOWN_METHOD", "unknown_method"},
        {"malformed", "invalid_request"},    {"frame", "invalid_request"},
        {"Policy_Denied", "internal_error"}, {"", "internal_error"},
    };
    for (const auto& [given, written] : codes) EXPECT_EQ(NormalizeErrorCode(given), written) << given;
    // The error builder normalizes the code itself, so callers may pass the short alias "frame".
    EXPECT_EQ(MakeErrorResponse("", "frame", "invalid frame"), Failure("", "invalid_request", "invalid frame"));
}

}  // namespace
}  // namespace tovu
