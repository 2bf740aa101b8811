#pragma once
// The block a miner works on: a coinbase paying the subsidy and the fees to the miner's commitment, pool
// transactions by fee rate while they fit the consensus caps, and a header that lacks only its nonce. Built from
// copies alone, so it needs no lock.
#include <cstdint>
#include <vector>

#include "core/block.h"
#include "core/types.h"
#include "node/chain/mempool_entry.h"
#include "node/chain/next_block_context.h"

namespace tovu {

// How far the clock may lag behind minTime.
inline constexpr uint64_t kMaxTemplateClockLagSeconds = 7200;

struct BlockTemplate {
    // The default extension; the coinbase first, then the included transactions in inclusion order.
    Block block;
    uint64_t height = 0;
    uint64_t minTime = 0;
    // The coinbase's one output: subsidy plus fees.
    uint64_t coinbaseValue = 0;
    uint64_t fees = 0;
    // The included transactions, without the coinbase, in block order.
    std::vector<TemplateEntry> entries;
};

// True when `a` pays the higher fee per byte (compared by 128-bit cross products), or the same and has the
// smaller id.
bool CompareTemplateEntries(const TemplateEntry& a, const TemplateEntry& b);

// `candidates` is left sorted by CompareTemplateEntries, entries with neither fee nor size (which have no fee
// rate to sort by) after the others. A candidate whose size or id does not match its transaction, whose fee
// would take the coinbase above MAX_MONEY, or that does not fit is skipped, and the walk goes on. False (and `out`
// untouched) when the context is inconsistent, `payout` is not 32 bytes, `now` is more than 7200 seconds before
// minTime, or the block does not come out as counted.
bool AssembleBlockTemplate(const NextBlockContext& context, ByteSpan payout, uint64_t now,
                           std::vector<TemplateEntry>& candidates, BlockTemplate& out);
// The coinbase-only template.
bool AssembleBlockTemplate(const NextBlockContext& context, ByteSpan payout, uint64_t now, BlockTemplate& out);

}  // namespace tovu
