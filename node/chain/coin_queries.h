#pragma once
// Records of the coin, balance and rich-list queries over the chain state's coin set.
#include <cstdint>

#include "core/coin.h"
#include "core/transaction.h"
#include "core/types.h"

namespace tovu {

// Most outputs one unspent-output query may ask for.
inline constexpr uint64_t kMaxKeyUnspentLimit = 1000;

struct UnspentOutput {
    OutPoint outpoint;
    Coin coin;
    // Always true for a non-coinbase coin; for a coinbase coin, whether it is mature at the next block's height.
    bool spendable = false;

    friend bool operator==(const UnspentOutput&, const UnspentOutput&) = default;
};

struct RichListEntry {
    // A 32-byte ownership commitment.
    Bytes script;
    uint64_t total = 0;
    uint64_t count = 0;

    friend bool operator==(const RichListEntry&, const RichListEntry&) = default;
};

}  // namespace tovu
