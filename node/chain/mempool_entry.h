#pragma once
// One pooled transaction with the figures the pool and block templates work with.
#include <cstdint>

#include "core/transaction.h"
#include "core/types.h"

namespace tovu {

struct MempoolEntry {
    // Signature included.
    Transaction transaction;
    Hash256 txid{};
    // Inputs minus outputs as the tip check computed it; equal to the declared fee.
    uint64_t fee = 0;
    // Length of the full serialisation.
    uint64_t size = 0;

    friend bool operator==(const MempoolEntry&, const MempoolEntry&) = default;
};

// A block template's candidate and included transactions are pool entries.
using TemplateEntry = MempoolEntry;

}  // namespace tovu
