/*
 * Builds the block a miner will work on from a snapshot of the next block's context, a payout and
 * optional pool candidates. Both public overloads go through one routine, which starts from a
 * coinbase paying the subsidy alone, adds candidates in fee rate order while keeping running
 * totals of bytes and fees, and then raises the coinbase to its final value. The merkle root has
 * to come after that last change. The finished block is serialized once more and must match the
 * running byte count before the output is written.
 */
#include "node/chain/block_template.h"

#include <algorithm>
#include <limits>

#include "core/amount.h"
#include "core/block_hash.h"
#include "core/bytes.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "core/transaction.h"
#include "core/transaction_check.h"

namespace tovu {

namespace {

constexpr uint64_t kNoValue = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kNullIndex = 0xffffffff;
constexpr size_t kPayoutBytes = 32;

bool ContextConsistent(const NextBlockContext& c) {
    // The maximum value stands for a missing height or time; ruling it out first keeps the two
    // additions below from wrapping to 0.
    return c.nextHeight != 0 && c.tipHeight != kNoValue && c.medianTimePast != kNoValue &&
           c.nextHeight == c.tipHeight + 1 && c.minTime == c.medianTimePast + 1 && c.requiredBits != 0;
}

Transaction TemplateCoinbase(uint64_t height, uint64_t value, ByteSpan payout) {
    Transaction coinbase;
    coinbase.version = 1;
    coinbase.inputs.push_back(TxInput{Hash256{}, kNullIndex, kNullIndex});
    coinbase.outputs.push_back(TxOutput{value, Bytes(payout.begin(), payout.end())});
    // The coinbase carries its block's height in the fee field, so this is not an amount.
    coinbase.fee = height;
    return coinbase;
}

// Candidates null: the coinbase-only template.
bool Assemble(const NextBlockContext& context, ByteSpan payout, uint64_t now, std::vector<TemplateEntry>* candidates,
              BlockTemplate& out) {
    if (!ContextConsistent(context) || payout.size() != kPayoutBytes) return false;
    // A clock behind minTime is tolerated up to the limit, and the header then takes minTime. With
    // minTime 10000, a clock of 2800 gives a header time of 10000, while 2799 is refused.
    if (now < context.minTime && context.minTime - now > kMaxTemplateClockLagSeconds) return false;
    const uint64_t subsidy = BlockSubsidy(context.nextHeight, context.params);
    if (subsidy > MAX_MONEY) return false;

    Block block;
    block.transactions.push_back(TemplateCoinbase(context.nextHeight, subsidy, payout));
    if (!IsValidCoinbase(block.transactions.front(), context.nextHeight)) return false;
    BlockHeader& header = block.header;
    header.version = 1;
    header.previousBlockHash = context.tipHash;
    header.time = std::max(context.minTime, now);
    header.bits = context.requiredBits;

    const uint64_t headerBytes = SerializeBlockHeader(header).size();
    // Measured while the output holds only the subsidy; the size comparison at the end covers the
    // later change of value.
    uint64_t txBytes = SerializeTransaction(block.transactions.front()).size();
    uint64_t fees = 0;
    std::vector<TemplateEntry> entries;

    if (candidates != nullptr) {
        // An entry with neither fee nor size has no fee rate: the cross products tie it with every entry, which
        // breaks the strict order sorting needs. Such entries are skipped anyway, so they wait at the end.
        const auto rated = std::stable_partition(candidates->begin(), candidates->end(),
                                                 [](const TemplateEntry& e) { return e.fee != 0 || e.size != 0; });
        std::sort(candidates->begin(), rated, CompareTemplateEntries);
        for (const TemplateEntry& candidate : *candidates) {
            // A full block stops the walk, whereas a candidate too large is passed over because a
            // smaller one may still fit.
            if (block.transactions.size() >= kMaxBlockTransactions) break;
            // The subtraction cannot wrap: subsidy is at most MAX_MONEY, and this test keeps
            // subsidy plus fees within it after each addition.
            if (candidate.size == 0 || candidate.fee > MAX_MONEY - subsidy - fees) continue;
            const uint64_t size = SerializeTransaction(candidate.transaction).size();
            if (size != candidate.size || ComputeTxid(candidate.transaction) != candidate.txid) continue;
            // Testing size by itself first keeps the subtraction from wrapping, and passing both
            // tests bounds the sum txBytes + size used below.
            if (size > kMaxBlockBytes || kMaxBlockBytes - size < txBytes) continue;
            // Counts the candidate too, since the length of the count prefix depends on how many
            // transactions follow it.
            const uint64_t countBytes = CompactSizeLength(block.transactions.size() + 1);
            if (headerBytes + countBytes > kMaxBlockBytes ||
                txBytes + size > kMaxBlockBytes - headerBytes - countBytes) {
                continue;
            }
            fees += candidate.fee;
            block.transactions.push_back(candidate.transaction);
            entries.push_back(candidate);
            txBytes += size;
        }
    }

    const uint64_t coinbaseValue = subsidy + fees;
    if (candidates != nullptr && coinbaseValue > MAX_MONEY) return false;
    block.transactions.front().outputs.front().value = coinbaseValue;
    header.merkleRoot = MerkleRoot(block.transactions);

    const uint64_t blockBytes = SerializeBlock(block).size();
    if (blockBytes != CompactSizeLength(block.transactions.size()) + headerBytes + txBytes ||
        blockBytes > kMaxBlockBytes) {
        return false;
    }
    out.block = std::move(block);
    out.height = context.nextHeight;
    out.minTime = context.minTime;
    out.coinbaseValue = coinbaseValue;
    out.fees = fees;
    out.entries = std::move(entries);
    return true;
}

}  // namespace

bool CompareTemplateEntries(const TemplateEntry& a, const TemplateEntry& b) {
    __extension__ using Wide = unsigned __int128;
    // Multiplying crosswise compares fee/size without division or rounding, and 128 bits hold any
    // product of two 64-bit values. Fee 300 at size 200 beats fee 400 at size 300, as 300 * 300 =
    // 90000 exceeds 400 * 200 = 80000.
    const Wide aRate = static_cast<Wide>(a.fee) * b.size;
    const Wide bRate = static_cast<Wide>(b.fee) * a.size;
    if (aRate != bRate) return aRate > bRate;
    return a.txid < b.txid;
}

bool AssembleBlockTemplate(const NextBlockContext& context, ByteSpan payout, uint64_t now,
                           std::vector<TemplateEntry>& candidates, BlockTemplate& out) {
    return Assemble(context, payout, now, &candidates, out);
}

bool AssembleBlockTemplate(const NextBlockContext& context, ByteSpan payout, uint64_t now, BlockTemplate& out) {
    return Assemble(context, payout, now, nullptr, out);
}

}  // namespace tovu
