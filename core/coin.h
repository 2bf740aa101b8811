#pragma once
// Unspent outputs: the value of the coin set and of every coin list of the chain state.
#include <cstdint>
#include <map>

#include "core/transaction.h"

namespace tovu {

struct Coin {
    TxOutput output;
    // Height of the block that created the output; 0 for the genesis coinbase.
    uint64_t height = 0;
    bool coinbase = false;

    friend bool operator==(const Coin&, const Coin&) = default;
};

// Ordered by OutPoint: txid bytes first, then the index.
using CoinMap = std::map<OutPoint, Coin>;

}  // namespace tovu
