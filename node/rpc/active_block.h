#pragma once
// A block of the active chain as the chain store holds it.
#include <cstdint>

#include "core/block.h"
#include "core/types.h"
#include "node/rpc/node_context.h"

namespace tovu {

// True when `hash` lies on the active chain (its height into `height`), its stored bytes can be read (into
// `bytes`) and they decode as one block (into `block`). The caller holds the chain mutex.
bool ReadActiveBlock(const NodeContext& node, const Hash256& hash, Block& block, Bytes& bytes, uint64_t& height);

}  // namespace tovu
