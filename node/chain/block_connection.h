#pragma once
// A block placed on the chain but not yet committed: what activation will change and what a rollback needs.
#include <cstdint>
#include <vector>

#include "core/types.h"
#include "node/chain/block_index.h"
#include "node/chain/coins_view.h"

namespace tovu {

// Tolerance for block times ahead of the current time.
inline constexpr uint64_t kMaxFutureBlockSeconds = 7200;

struct BlockConnectionPlan {
    Hash256 hash{};
    // Header, parent, height, chain work and undo record as block connection built them.
    BlockIndexEntry entry;
    // Active blocks above the fork point, tip first; empty when the tip does not move.
    std::vector<Hash256> disconnect;
    // Indexed blocks of the new branch above the fork point, lowest first, without the new block; empty when the
    // tip does not move.
    std::vector<Hash256> connect;
    // Empty until activation; then the views it applied, kept for a rollback.
    std::vector<CoinsView> views;
    uint64_t forkHeight = 0;
    bool tipChanged = false;
    bool activated = false;

    // The activation stands: drops what a rollback would have needed.
    void DiscardViews();
};

}  // namespace tovu
