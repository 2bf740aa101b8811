#pragma once
// Looking at stored chain data: "getblock" (a bare size summary by hash, or the block at verbosity 0, 1 or 2 by
// hash or height) and "gettransaction" (one transaction of a named active block with its confirmations).
#include <string>

#include "node/rpc/node_context.h"
#include "node/rpc/request_params.h"

namespace tovu {

// "getblock" with only a "hash": hash and stored size of any stored block, side branches included. Reads the
// store without the chain mutex.
std::string HandleGetBlockSummary(const NodeContext& node, const RequestParams& params);
// "getblock" with "height" or "verbosity": an active-chain block.
std::string HandleGetBlock(const NodeContext& node, const RequestParams& params);
std::string HandleGetTransaction(const NodeContext& node, const RequestParams& params);

}  // namespace tovu
