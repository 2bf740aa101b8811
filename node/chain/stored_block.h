#pragma once
// A block read back from the store: parsed, under the key it was stored with.
#include "core/block.h"
#include "core/types.h"

namespace tovu {

struct StoredBlock {
    Hash256 hash{};
    Block block;
};

}  // namespace tovu
