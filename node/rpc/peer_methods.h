#pragma once
// The methods that show and change the node's networking: "getpeerinfo" lists the open peer connections,
// "addnode" registers and dials a peer, "setupnp" switches port mapping. Neither change is written to the
// configuration file. Each returns the whole reply body.
#include <string>
#include <string_view>

#include "node/rpc/node_context.h"
#include "node/rpc/request_params.h"

namespace tovu {

// One object per peer with an open connection, handshaken or not, in the peer table's order; never fails.
std::string HandleGetPeerInfo(const NodeContext& node);
// Registers "node" as a peer that maintenance keeps redialling, then dials it at once on the calling thread; a
// failed dial still answers, with "connected" false.
std::string HandleAddNode(const NodeContext& node, const RequestParams& params);
// Turns port mapping on exactly when the request text holds "enable":true (at most one space after the colon)
// anywhere, and reports the manager's state afterwards.
std::string HandleSetUpnp(const NodeContext& node, const RequestParams& params);

}  // namespace tovu
