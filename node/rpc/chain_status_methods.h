#pragma once
// The parameterless status methods: "getblockchaininfo" (tip, genesis, peers, synchronisation, port mapping,
// version and header progress) and "getmininginfo" (the next block's figures and the chain's work). "version"
// is the dispatcher's own.
#include <string>

#include "node/rpc/node_context.h"

namespace tovu {

// Never fails.
std::string HandleGetBlockchainInfo(const NodeContext& node);
// "chain-snapshot-unavailable" when the chain cannot give the next block's context.
std::string HandleGetMiningInfo(const NodeContext& node);

}  // namespace tovu
