#pragma once
// One unspent output of the wallet as the node reports it, and the wallet's confirmed and spendable sums. The
// node's unspent-output reader fills both; coin selection consumes the list.
#include <cstdint>

#include "core/types.h"

namespace tovu {

struct WalletOutput {
    Hash256 txid{};
    uint32_t vout = 0;
    uint64_t value = 0;     // base units, at most MAX_MONEY
    Bytes ownerCommitment;  // the 32-byte commitment the list was asked for
    bool confirmed = false;
    bool spendable = false;
    uint64_t originatingHeight = 0;  // height of the block that created the output
    bool coinbase = false;
    // Tip height - originatingHeight + 1 for a confirmed output at or below the tip; 0 otherwise.
    uint64_t confirmations = 0;
};

struct WalletBalance {
    uint64_t confirmed = 0;
    uint64_t spendable = 0;
};

}  // namespace tovu
