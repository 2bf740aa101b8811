#pragma once
// A block read back from the store: parsed, under the key it was stored with.
#include <cstdint>
#include <functional>

#include "core/block.h"
#include "core/types.h"

namespace tovu {

struct StoredBlock {
    Hash256 hash{};
    Block block;
};

// Told (checked, total) now and then while stored blocks are checked, on the thread that checks them.
using CheckProgress = std::function<void(uint64_t checked, uint64_t total)>;

}  // namespace tovu
