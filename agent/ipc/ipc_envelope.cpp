/*
 * Checks the outer shape of a request and finds the capability its method needs. ReadEnvelope
 * parses the JSON, tests the members, the version and the method name in that order, and fills the
 * envelope once all have passed. On failure it hands back a finished error reply instead, which
 * Dispatch returns as it is. The token is not judged here, only its type and length; Run checks it
 * afterwards.
 */
#include "agent/ipc/ipc_envelope.h"

#include <array>
#include <utility>

#include "agent/ipc/ipc_reply.h"

namespace tovu {
namespace {

// Each value is a bit of its own, so one number can hold several rights: the 17 in
// kTokenFileCapabilities is 16 + 1, admin together with read.
constexpr uint32_t kRead = 1;
constexpr uint32_t kPrepare = 2;
constexpr uint32_t kAuthorize = 4;
constexpr uint32_t kSubmit = 8;
constexpr uint32_t kAdmin = 16;

constexpr std::array<std::pair<std::string_view, uint32_t>, 14> kMethods = {{
    {"wallet.info", kRead},
    {"wallet.balance", kRead},
    {"wallet.history", kRead},
    {"policy.get", kRead},
    {"tx.status", kRead},
    {"audit.read", kRead},
    {"cargo.read", kRead},
    {"tx.prepare", kPrepare},
    {"tx.cancel", kPrepare},
    {"tx.authorize", kAuthorize},
    {"tx.submit", kSubmit},
    {"policy.update", kAdmin},
    {"session.revoke", kAdmin},
    {"session.rotate", kAdmin},
}};

}  // namespace

// Names are compared exactly, case included. On a miss the capability is left unchanged.
bool RequiredCapability(std::string_view method, uint32_t& capability) {
    for (const auto& [name, bit] : kMethods) {
        if (name == method) {
            capability = bit;
            return true;
        }
    }
    return false;
}

bool ReadEnvelope(std::string_view request, IpcEnvelope& envelope, uint32_t& capability, std::string& failureReply) {
    IpcJsonParser parser(request);
    IpcJsonValue root;
    if (!parser.Parse(root)) {
        failureReply = MakeErrorResponse("", "invalid_request", "invalid request");
        return false;
    }
    SkipJsonWhitespace(parser);
    // AtEnd refuses text after the object, as in "{...} x". The exact key check makes the Find
    // calls below non-null. The id has not been read yet, so these first two errors carry an empty
    // one.
    if (!parser.AtEnd() || !root.HasExactlyKeys({"version", "id", "method", "token", "params"})) {
        failureReply = MakeErrorResponse("", "schema_error", "invalid envelope");
        return false;
    }
    const IpcJsonValue& id = *root.Find("id");
    const std::string replyId = id.IsString() ? id.text : std::string();
    const IpcJsonValue& method = *root.Find("method");
    const IpcJsonValue& token = *root.Find("token");
    // A pointer that is not const is needed here, because the params are moved out of the tree at
    // the end. The key check above ensures that the loop finds them.
    IpcJsonValue* paramsMember = nullptr;
    for (auto& [key, value] : root.members) {
        if (key == "params") paramsMember = &value;
    }
    IpcJsonValue& params = *paramsMember;
    uint64_t version = 0;
    if (!root.Find("version")->AsUnsigned(version) || !id.IsString() || !method.IsString() || !token.IsString() ||
        !params.IsObject() || id.text.size() > kMaxEnvelopeIdBytes || method.text.size() > kMaxEnvelopeMethodBytes ||
        token.text.size() > kMaxEnvelopeTokenBytes) {
        failureReply = MakeErrorResponse(replyId, "schema_error", "invalid envelope");
        return false;
    }
    // Comes after the type checks, so a request with version 2 and a numeric id gets
    // "schema_error", not "unsupported_version".
    if (version != 1) {
        failureReply = MakeErrorResponse(replyId, "unsupported_version", "unsupported IPC version");
        return false;
    }
    if (!RequiredCapability(method.text, capability)) {
        failureReply = MakeErrorResponse(replyId, "unknown_method", "unknown method");
        return false;
    }
    envelope.version = version;
    envelope.id = replyId;
    envelope.method = method.text;
    envelope.token = token.text;
    envelope.params = std::move(params);
    return true;
}

}  // namespace tovu
