#pragma once
// A block of the active chain as the chain store holds it.
#include <cstdint>
#include <vector>

#include "core/block.h"
#include "core/types.h"
#include "node/rpc/node_context.h"

namespace tovu {

// True when `hash` lies on the active chain (its height into `height`), its stored bytes can be read (into
// `bytes`) and they decode as one block (into `block`). The caller holds the chain mutex.
bool ReadActiveBlock(const NodeContext& node, const Hash256& hash, Block& block, Bytes& bytes, uint64_t& height);

// One page of the active chain's stored blocks, read for a paging method.
struct ActivePage {
    struct StoredBlock {
        Hash256 hash{};
        uint64_t height = 0;
        Bytes bytes;
    };
    uint64_t tipHeight = 0;
    Hash256 tipHash{};
    // Where the next page starts: past the last block read, or past the tip when nothing was.
    uint64_t nextHeight = 0;
    std::vector<StoredBlock> blocks;
};

// Reads the tip and the stored bytes of the active blocks from `start` on, at most `maxBlocks` (at least 1), under
// one holding of the chain mutex, so a page is consistent with one tip; decoding is left to the caller, after the
// mutex is released. False when an active block's hash or bytes cannot be read.
bool ReadActivePage(const NodeContext& node, uint64_t start, uint64_t maxBlocks, ActivePage& page);

}  // namespace tovu
