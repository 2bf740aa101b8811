/*
 * Answers questions about the chain held in memory and edits coin maps through undo records. A
 * lookup by hash goes through the block index, which also holds side branches, so the active chain
 * list has the last word on whether a block leads to the tip. The coin map describes the tip
 * alone; coins as of another block come from walking undo records back from parent to parent.
 * Adding a coin keeps the undo record and the coin map in step, which that walk and later
 * disconnections rely on.
 */
#include "node/chain/chain_state.h"

#include <limits>

#include "core/amount.h"
#include "core/pow.h"
#include "core/transaction_check.h"
#include "node/chain/coins_view.h"

namespace tovu {

ChainState::ChainState(const ChainParams& params) : ChainState(params, tovu::Checkpoints(params)) {}

ChainState::ChainState(const ChainParams& params, std::vector<Checkpoint> checkpoints)
    : params_(params), checkpoints_(SortCheckpoints(std::move(checkpoints))) {
    SetPowNetwork(params_.type);
}

void ChainState::TakeOver(ChainState&& rebuilt) {
    // Both are read before the move assignment, which replaces them with the rebuilt state's
    // values, and put back after it.
    const bool skip = checkpointSkipSignatures_;
    VerificationPool* pool = pool_;
    *this = std::move(rebuilt);
    checkpointSkipSignatures_ = skip;
    pool_ = pool;
}

uint64_t ChainState::TipHeight() const {
    const BlockIndexEntry* tip = TipEntry();
    return tip == nullptr ? 0 : static_cast<uint64_t>(tip->height);
}

boost::multiprecision::cpp_int ChainState::TipWork() const {
    const BlockIndexEntry* tip = TipEntry();
    return tip == nullptr ? boost::multiprecision::cpp_int(0) : tip->chainWork;
}

uint64_t ChainState::UndoCoinCount() const {
    uint64_t count = 0;
    // A coin created by one block and spent by a later one counts twice, once in each block's
    // record.
    for (const auto& [hash, entry] : index_) count += entry.undo.spent.size() + entry.undo.created.size();
    return count;
}

bool ChainState::ActiveHashAt(uint64_t height, Hash256& out) const {
    if (height >= activeChain_.size()) return false;
    out = activeChain_[height];
    return true;
}

bool ChainState::HeaderStatus(const Hash256& hash, BlockHeader& out) const {
    const BlockIndexEntry* entry = index_.Find(hash);
    if (entry == nullptr) return false;
    out = entry->header;
    return true;
}

bool ChainState::ActiveHeightOf(const Hash256& hash, uint64_t& out) const {
    const BlockIndexEntry* entry = index_.Find(hash);
    if (entry == nullptr || entry->height < 0) return false;
    const uint64_t height = static_cast<uint64_t>(entry->height);
    // A side-branch block has an index height too, so the hash in that slot must match: a side
    // block at height 7 finds the active block's hash there and is refused.
    if (height >= activeChain_.size() || activeChain_[height] != hash) return false;
    out = height;
    return true;
}

bool ChainState::IndexHeightOf(const Hash256& hash, uint64_t& out) const {
    const BlockIndexEntry* entry = index_.Find(hash);
    if (entry == nullptr) return false;
    out = static_cast<uint64_t>(entry->height);
    return true;
}

ValidationCode ChainState::CheckTransactionAgainstTip(const Transaction& tx, uint64_t& fee) const {
    const BlockIndexEntry* tip = TipEntry();
    if (!initialized_ || tip == nullptr || tip->height < 0) return ValidationCode::NoChainContext;
    uint64_t computed = 0;
    // Inputs are judged as if the transaction were in the next block: with the tip at height 99
    // they are checked at height 100.
    const ValidationCode code = CheckTransactionInputs(tx, coins_, static_cast<uint64_t>(tip->height) + 1, computed);
    if (code != ValidationCode::Valid) return code;
    if (computed != tx.fee || computed > MAX_MONEY) return ValidationCode::BadAmounts;
    fee = computed;
    return ValidationCode::Valid;
}

bool ChainState::BlockUndoBytes(const Hash256& hash, Bytes& out) const {
    const BlockIndexEntry* entry = index_.Find(hash);
    return entry != nullptr && WriteUndoRecord(entry->undo, out);
}

bool ChainState::CoinAtBlock(const Hash256& hash, const OutPoint& outpoint, Coin& out) const {
    // The live coin map already is the state right after the tip, so no walk is needed.
    if (hash == tipHash_) {
        const auto it = coins_.find(outpoint);
        if (it == coins_.end()) return false;
        out = it->second;
        return true;
    }
    const BlockIndexEntry* entry = index_.Find(hash);
    while (entry != nullptr) {
        // Going back from the block, the nearest record that mentions the outpoint decides. For a
        // coin created at height 3 and asked for at height 5, records 5, 4 and 3 are searched in
        // turn.
        if (const auto it = entry->undo.created.find(outpoint); it != entry->undo.created.end()) {
            out = it->second;
            return true;
        }
        // A spend found before any creation means the coin was gone by the requested block; height
        // 0 has no parent to go on to.
        if (entry->undo.spent.contains(outpoint) || entry->height == 0) return false;
        entry = index_.Find(entry->parentHash);
    }
    return false;
}

bool ChainState::AddCoin(const OutPoint& outpoint, Coin&& coin, UndoRecord& undo, CoinMap& coins) {
    // The record gets a copy first, so the coin itself is still there to be moved into the map.
    const auto [recorded, inserted] = undo.created.try_emplace(outpoint, coin);
    if (!inserted) return false;
    try {
        if (!coins.try_emplace(outpoint, std::move(coin)).second) {
            // The map already has this outpoint. try_emplace does not move from its argument when
            // it inserts nothing, so the caller's coin is intact and only the record needs
            // undoing.
            undo.created.erase(recorded);
            return false;
        }
    } catch (...) {
        // An insertion that throws, for example for lack of memory, must not leave a created entry
        // without its coin in the map.
        undo.created.erase(recorded);
        throw;
    }
    return true;
}

bool ChainState::ApplyUndoRecord(const UndoRecord& undo, CoinMap& coins) {
    CoinsView view(undo, true);
    return view.Apply(coins);
}

bool ChainState::RevertUndoRecord(const UndoRecord& undo, CoinMap& coins) {
    CoinsView view(undo, false);
    return view.Apply(coins);
}

bool ChainState::GetNextBlockContext(NextBlockContext& out) const {
    const BlockIndexEntry* tip = TipEntry();
    if (tip == nullptr || !initialized_ || tip->height < 0) return false;
    uint64_t medianTime = 0;
    // The largest median time is refused because minTime below is the median plus one and would
    // wrap to 0.
    if (!index_.MedianTimePast(tip, medianTime) || medianTime == std::numeric_limits<uint64_t>::max()) return false;
    const uint64_t tipHeight = static_cast<uint64_t>(tip->height);
    const uint32_t bits = index_.NextRequiredBits(tip, tipHeight + 1, params_);
    if (bits == 0) return false;
    out = NextBlockContext{
        .tipHash = tipHash_,
        .tipHeight = tipHeight,
        .nextHeight = tipHeight + 1,
        .tipTime = tip->header.time,
        .medianTimePast = medianTime,
        .minTime = medianTime + 1,
        .requiredBits = bits,
        .params = params_,
    };
    return true;
}

bool ChainState::MedianTimePastOf(const Hash256& hash, uint64_t& out) const {
    return index_.MedianTimePast(index_.Find(hash), out);
}

}  // namespace tovu
