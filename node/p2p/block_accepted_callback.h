#pragma once
// How the peer server hands a received block to the node: the node's start-up installs a function that accepts
// the block into its chain store, chain state and mempool. The server calls it only with the chain mutex held;
// HashFailure and allocation failures raised inside pass through to the calling peer thread.
#include <cstdint>
#include <functional>

#include "core/block.h"

namespace tovu {

// The store's block acceptance result: 0 connected (new tip or side branch), 1 already known, 2 parent missing or
// no genesis yet, 3 invalid, 4 write failed and rolled back.
enum class AcceptBlockResult : uint8_t;

// An empty callback makes every received block fail.
using BlockAcceptedCallback = std::function<AcceptBlockResult(const Block& block)>;

}  // namespace tovu
