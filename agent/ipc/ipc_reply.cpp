/*
 * Joins replies as text around a body that the caller has already rendered as JSON. An error takes
 * the same path: its object is built first and then wrapped by MakeOkResponse with the flag false,
 * so both kinds share one envelope.
 */
#include "agent/ipc/ipc_reply.h"

#include <array>

#include "agent/ipc/ipc_json.h"

namespace tovu {
namespace {

constexpr std::array<std::string_view, 19> kErrorCodes = {
    "invalid_request",     "schema_error",         "unsupported_version",
    "unauthorized",        "capability_denied",    "unknown_method",
    "not_found",           "wallet_locked",        "no_cargo",
    "not_for_this_wallet", "malformed_payload",    "node_unavailable",
    "invalid_state",       "policy_denied",        "expired",
    "submission_failed",   "submission_uncertain", "rotation_failed",
    "internal_error",
};

}  // namespace

std::string_view NormalizeErrorCode(std::string_view code) {
    for (std::string_view known : kErrorCodes) {
        // Returns the table's own text, so the result does not depend on the argument's lifetime.
        if (code == known) return known;
    }
    // Spelling must match exactly: "schema" becomes schema_error, "Schema" internal_error.
    if (code == "schema" || code == "INVALID_PARAMS") return "schema_error";
    if (code == "CAPABILITY_DENIED") return "capability_denied";
    if (code == "method" || code == "UNKNOWN_METHOD") return "unknown_method";
    if (code == "malformed" || code == "frame") return "invalid_request";
    return "internal_error";
}

std::string MakeOkResponse(std::string_view id, bool ok, std::string_view body) {
    std::string out = R"({"version":1,"id":")";
    out += IpcJsonEscape(id);
    out += ok ? R"(","ok":true,"result":)" : R"(","ok":false,"error":)";
    out += body;
    out += '}';
    return out;
}

std::string MakeErrorResponse(std::string_view id, std::string_view code, std::string_view message) {
    std::string error = R"({"code":")";
    error += NormalizeErrorCode(code);
    error += R"(","message":")";
    // Not escaped, so the message must hold no quote or backslash.
    error += message;
    error += R"("})";
    return MakeOkResponse(id, false, error);
}

}  // namespace tovu
