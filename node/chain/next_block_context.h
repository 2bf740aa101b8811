#pragma once
// Everything a block built on the current tip must satisfy, as one plain value.
#include <cstdint>

#include "core/chain_params.h"
#include "core/types.h"

namespace tovu {

// Holds copies only, so it stays valid after the chain mutex is released.
struct NextBlockContext {
    // The parent of the next block.
    Hash256 tipHash{};
    uint64_t tipHeight = 0;
    uint64_t nextHeight = 0;
    uint64_t tipTime = 0;
    uint64_t medianTimePast = 0;
    // The smallest time the next header may carry: medianTimePast + 1.
    uint64_t minTime = 0;
    // The bits the next header must carry.
    uint32_t requiredBits = 0;
    ChainParams params;
};

}  // namespace tovu
