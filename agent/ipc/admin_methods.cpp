// The admin methods: replace the spending policy, revoke a token, rotate a token file.
#include "agent/ipc/agent_ipc_server.h"
#include "agent/ipc/ipc_reply.h"
#include "core/amount.h"

namespace tovu {

// Checks the whole request before the store is touched, so a bad recipient at the end of the list
// leaves the policy in force as it was. HasExactlyKeys has to come first: the Find results below
// are dereferenced without a null check.
std::string AgentSafeIpcServer::PolicyUpdate(const IpcEnvelope& request) {
    const std::string& id = request.id;
    const IpcJsonValue& params = request.params;
    if (!params.HasExactlyKeys({"maximum_amount", "maximum_fee", "allowed_recipients"}))
        return MakeErrorResponse(id, "schema_error", "invalid params");
    AgentPolicy policy;
    const IpcJsonValue& recipients = *params.Find("allowed_recipients");
    // An amount limit of 0 is refused while a fee limit of 0 passes; both may go up to and
    // including MAX_MONEY. The recipient count is bounded here, before the loop parses a single
    // element.
    if (!params.Find("maximum_amount")->AsUnsigned(policy.maximumAmount) ||
        !params.Find("maximum_fee")->AsUnsigned(policy.maximumFee) || policy.maximumAmount < 1 ||
        policy.maximumAmount > MAX_MONEY || policy.maximumFee > MAX_MONEY || !recipients.IsArray() ||
        recipients.elements.size() > kMaxAllowedRecipients) {
        return MakeErrorResponse(id, "schema_error", "invalid policy");
    }
    for (const IpcJsonValue& element : recipients.elements) {
        Hash256 commitment{};
        if (!element.IsString() || !ParseHex32(element.text, commitment))
            return MakeErrorResponse(id, "schema_error", "invalid recipient");
        policy.allowedRecipients.insert(Bytes(commitment.begin(), commitment.end()));
    }
    // The caller's token goes along with the policy, so the store can still refuse what Run has
    // let through.
    if (!store_->UpdatePolicy(request.token, policy))
        return MakeErrorResponse(id, "policy_denied", "policy update denied");
    return MakeOkResponse(id, true, R"({"status":"updated"})");
}

// Two tokens are in play: request.token is the caller's, target.text the one to be revoked. The
// target is checked here for type and length alone; whether it may be revoked is the store's
// answer, and a refusal gives no further reason.
std::string AgentSafeIpcServer::SessionRevoke(const IpcEnvelope& request) {
    const std::string& id = request.id;
    if (!request.params.HasExactlyKeys({"token"})) return MakeErrorResponse(id, "schema_error", "invalid params");
    const IpcJsonValue& target = *request.params.Find("token");
    if (!target.IsString() || target.text.size() != kTokenTextLength)
        return MakeErrorResponse(id, "schema_error", "invalid token");
    if (!store_->RevokeToken(request.token, target.text))
        return MakeErrorResponse(id, "capability_denied", "revocation denied");
    return MakeOkResponse(id, true, R"({"status":"revoked"})");
}

// The name must match one of five fixed words before the hook sees it. The hook gets that name and
// not the caller's token, so the caller's right to rotate rests on the capability check in Run.
std::string AgentSafeIpcServer::SessionRotate(const IpcEnvelope& request) {
    const std::string& id = request.id;
    if (!request.params.HasExactlyKeys({"name"})) return MakeErrorResponse(id, "schema_error", "invalid params");
    const IpcJsonValue& name = *request.params.Find("name");
    const bool known = name.IsString() && (name.text == "read" || name.text == "prepare" || name.text == "authorize" ||
                                           name.text == "submit" || name.text == "admin");
    if (!known) return MakeErrorResponse(id, "schema_error", "invalid token name");
    // An empty std::function would throw when called, so a server built without a rotation hook
    // answers with an error instead.
    if (!tokenRotationHook_) return MakeErrorResponse(id, "internal_error", "rotation unavailable");
    if (!tokenRotationHook_(name.text)) return MakeErrorResponse(id, "rotation_failed", "rotation failed");
    return MakeOkResponse(id, true, R"({"status":"rotated"})");
}

}  // namespace tovu
