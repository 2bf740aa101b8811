/*
 * Turns one request text into one reply text for the pipe server. HandleRequest passes the text to
 * Dispatch, which has ReadEnvelope parse it and name the capability the method needs; Run then
 * checks the token against that capability and calls the method. The methods share the store and
 * the hooks held by the server object. Errors travel back as ordinary reply strings along the same
 * path.
 */
#include "agent/ipc/agent_ipc_server.h"

#include "agent/ipc/ipc_reply.h"
#include "core/secure_bytes.h"

namespace tovu {

// The pipe's callback captures this, so the server has to stay at one address while the pipe can
// call it. The store and the chain parameters are held as plain pointers and must outlive the
// server.
AgentSafeIpcServer::AgentSafeIpcServer(AgentStateStore* store, NetworkType network, const ChainParams* params,
                                       ListOutputsHook listOutputs, BroadcastHook broadcast, TokenRotationHook rotation,
                                       IpcServerOptions options)
    : store_(store),
      network_(network),
      params_(params),
      listOutputsHook_(std::move(listOutputs)),
      broadcastHook_(std::move(broadcast)),
      tokenRotationHook_(std::move(rotation)),
      pipe_(options, [this](std::string_view request) { return HandleRequest(request); }) {}

std::string AgentSafeIpcServer::HandleRequest(std::string_view request) {
    std::string reply = Dispatch(request);
    // The oversized reply is dropped whole rather than cut, since a cut one would not be valid
    // JSON. The envelope is gone by now, so the error carries an empty id.
    if (reply.size() > kMaxReplyBytes) return MakeErrorResponse("", "internal_error", "response exceeds limit");
    return reply;
}

std::string AgentSafeIpcServer::Dispatch(std::string_view request) {
    IpcEnvelope envelope;
    uint32_t capability = 0;
    std::string failure;
    if (!ReadEnvelope(request, envelope, capability, failure)) return failure;
    // The methods read the token and params by reference, so the wiping has to wait until the
    // reply is built.
    std::string reply = Run(envelope, capability);
    // The token, and a password in the params, do not outlive the request.
    WipeString(envelope.token);
    WipeJsonValue(envelope.params);
    return reply;
}

std::string AgentSafeIpcServer::Run(const IpcEnvelope& envelope, uint32_t capability) {
    // The token is checked before any parameter is looked at, so a caller without a valid token learns nothing
    // about its parameters.
    switch (store_->CheckToken(envelope.token, capability)) {
        case TokenCheckResult::Ok:
            break;
        case TokenCheckResult::Unauthorized:
            return MakeErrorResponse(envelope.id, "unauthorized", "request denied");
        case TokenCheckResult::CapabilityDenied:
            return MakeErrorResponse(envelope.id, "capability_denied", "capability denied");
        // A result without a case of its own is refused, so a value added to TokenCheckResult
        // later does not let a request through.
        default:
            return MakeErrorResponse(envelope.id, "internal_error", "request failed");
    }
    const std::string& m = envelope.method;
    if (m == "wallet.info") return WalletInfo(envelope, false);
    if (m == "wallet.balance") return WalletInfo(envelope, true);
    if (m == "wallet.history") return WalletHistory(envelope);
    if (m == "policy.get") return PolicyGet(envelope);
    if (m == "tx.status") return TxStatus(envelope);
    if (m == "audit.read") return AuditRead(envelope);
    if (m == "cargo.read") return CargoRead(envelope);
    if (m == "tx.prepare") return TxPrepare(envelope);
    // Three methods share one handler, and the capability passed in tells it which of them was
    // asked for.
    if (m == "tx.cancel") return HandleProposalAction(envelope, kCapabilityPrepare);
    if (m == "tx.authorize") return HandleProposalAction(envelope, kCapabilityAuthorize);
    if (m == "tx.submit") return HandleProposalAction(envelope, kCapabilitySubmit);
    if (m == "policy.update") return PolicyUpdate(envelope);
    if (m == "session.revoke") return SessionRevoke(envelope);
    if (m == "session.rotate") return SessionRotate(envelope);
    // ReadEnvelope has already refused names missing from its table, so this is reached when a
    // name stands there but not in the chain above. A new method needs an entry in both.
    return MakeErrorResponse(envelope.id, "unknown_method", "unknown method");
}

}  // namespace tovu
