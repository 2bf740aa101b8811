#pragma once
// How the peer server hands a received block to the node: the node's start-up installs a function that accepts
// the block into its chain store, chain state and mempool. The server calls it only with the chain mutex held;
// HashFailure and allocation failures raised inside pass through to the calling peer thread.
#include <functional>

#include "core/block.h"
#include "core/types.h"
#include "node/chain/block_acceptance.h"

namespace tovu {

// `serialized` is the block's serialisation as it arrived, for the store to keep as it is; empty when the server
// holds the block only parsed. An empty callback makes every received block fail.
using BlockAcceptedCallback = std::function<AcceptBlockResult(const Block& block, ByteSpan serialized)>;

}  // namespace tovu
