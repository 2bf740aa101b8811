/*
 * Routes a request to its handler by method name. Dispatch first requires the body to be a single
 * JSON object, then reads "method", looks the name up in the static table and calls the function
 * stored in that entry's slot. The table is fixed, while the slots are filled through SetHandler,
 * so a known name can still have no handler. Slots are read without a lock, hence all must be set
 * before serving begins.
 */
#include "node/rpc/rpc_dispatch.h"

#include "node/rpc/json_syntax.h"
#include "node/rpc/node_version.h"
#include "node/rpc/rpc_reply.h"

namespace tovu {

namespace {

// GetBlock has no row of its own: Dispatch picks that slot from the `getblock` row when the
// parameters ask for it.
constexpr RPCMethodEntry kMethods[] = {
    {"getblockchaininfo", RPCHandlerId::GetBlockchainInfo},
    {"version", RPCHandlerId::Version},
    {"getfeeinfo", RPCHandlerId::GetFeeInfo},
    {"getblock", RPCHandlerId::GetBlockSummary},
    {"getpeerinfo", RPCHandlerId::GetPeerInfo},
    {"getmininginfo", RPCHandlerId::GetMiningInfo},
    {"waitfornewblock", RPCHandlerId::WaitForNewBlock},
    {"getblocktemplate", RPCHandlerId::GetBlockTemplate},
    {"submitblock", RPCHandlerId::SubmitBlock},
    {"sendrawtransaction", RPCHandlerId::SendRawTransaction},
    {"listwalletunspent", RPCHandlerId::ListWalletUnspent},
    {"scanwallettransactions", RPCHandlerId::ScanWalletTransactions},
    {"gettransaction", RPCHandlerId::GetTransaction},
    {"getaddressbalance", RPCHandlerId::GetAddressBalance},
    {"getrichlist", RPCHandlerId::GetRichList},
    {"listcargo", RPCHandlerId::ListCargo},
    {"addnode", RPCHandlerId::AddNode},
    {"setupnp", RPCHandlerId::SetUpnp},
};

// The body must be exactly one JSON object, optionally surrounded by whitespace.
bool IsOneJsonObject(std::string_view requestText) {
    JsonSyntaxCursor cursor{RequestBody(requestText), 0};
    SkipRequestWhitespace(cursor);
    if (cursor.pos >= cursor.text.size() || cursor.text[cursor.pos] != '{') return false;
    if (!ValidateJsonObject(cursor, 0)) return false;
    SkipRequestWhitespace(cursor);
    // Anything left after the object, such as a second object, makes the request malformed.
    return cursor.pos == cursor.text.size();
}

}  // namespace

std::span<const RPCMethodEntry> RPCMethodTable() { return kMethods; }

std::string HandleVersion() {
    std::string object = "{\"version\":\"";
    object += JsonEscape(kNodeSoftwareVersion);
    object += "\",\"commit\":\"";
    object += JsonEscape(NodeBuildCommit());
    object += "\"}";
    return MakeResultReply(object);
}

RPCDispatcher::RPCDispatcher() {
    SetHandler(RPCHandlerId::Version, [](const RequestParams&) { return HandleVersion(); });
}

void RPCDispatcher::SetHandler(RPCHandlerId id, RPCHandler handler) {
    // The id is used directly as the array index. The array's size comes from the last enumerator,
    // so a handler id added after SetUpnp needs kRPCHandlerCount changed too.
    handlers_[static_cast<size_t>(id)] = std::move(handler);
}

std::string RPCDispatcher::Dispatch(std::string_view requestText) const {
    if (!IsOneJsonObject(requestText)) return MakeErrorReply("malformed-request");
    const RequestParams params(requestText);
    std::string method;
    if (!params.GetString("method", method)) return MakeErrorReply("missing-method");
    for (const RPCMethodEntry& entry : kMethods) {
        if (entry.name != method) continue;
        RPCHandlerId id = entry.handler;
        // Presence alone decides, not the value: a `getblock` request with "height" goes to the
        // full block handler, one without either member to the summary.
        if (id == RPCHandlerId::GetBlockSummary && (params.Has("height") || params.Has("verbosity"))) {
            id = RPCHandlerId::GetBlock;
        }
        const RPCHandler& handler = handlers_[static_cast<size_t>(id)];
        // Calling an empty std::function would throw, so an unfilled slot gets the same answer as
        // an unknown name.
        if (!handler) break;
        return handler(params);
    }
    return MakeErrorReply("method-not-found");
}

}  // namespace tovu
