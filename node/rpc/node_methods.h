#pragma once
// Binds the RPC methods to the node: the tip services the server's new-tip record reads, and the handlers of the
// methods that work on the node context.
#include "node/rpc/new_tip_wait.h"
#include "node/rpc/node_context.h"
#include "node/rpc/rpc_server.h"

namespace tovu {

// The chain reads of "waitfornewblock" and of the tip notifications. `node` must outlive the server.
RPCTipServices MakeTipServices(const NodeContext& node);

// Installs the handlers of every RPC method: chain status, lookup, cargo, mining, submission, wallet-serving, rich
// list and peers. Call before the server starts; `node` must outlive it.
void InstallNodeMethods(RPCServer& server, const NodeContext& node);

}  // namespace tovu
