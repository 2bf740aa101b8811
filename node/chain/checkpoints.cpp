/*
 * Builds sorted checkpoint lists and tests a run of header hashes against them. Text rows pass
 * through ParseCheckpointTable, which decodes each hash and hands the list to SortCheckpoints.
 * HeadersConflictWithCheckpoints works on the chain state's own checkpoints_, and its binary
 * search needs that list ascending by height, the order SortCheckpoints returns.
 */
#include "node/chain/checkpoints.h"

#include <algorithm>
#include <cstdlib>

#include "core/chain_params.h"
#include "node/chain/chain_state.h"

namespace tovu {

namespace {
constexpr CheckpointRow kMainnetRows[] = {
    {500, "3a549fa813248e498464ff1f487cb6f248ce66a2b0075a4f10e78d33ef60dc48", 1796500174},
    {1000, "1753935e2296be976bbf7df26a828b1721a4362e42889b3e462f3fc94772f5d0", 1796550891},
    {1500, "0ad2ce3920a0baff57f3955878db416d8a2b18e59e7c8702146ea73c0c0425d7", 1796604757},
    {2000, "17c9a7b9156faa045a1ecce3567f83b9685cd8edf9aac335a25b0ae4b9b4bd74", 1796664310},
    {2500, "d006a243796ff25b0106ce6e3013ba6b49c7d5a0a33d1e52f00ce7a38aecfd4a", 1796723842},
    {3000, "19f91ed95dc5396a640ec1bd30ca50d420d44b3c3a2216e46f312d455776e1be", 1796783844},
    {3500, "e2a8857b373e1c6736e84fc69a617ee643e52f8b6a27ecba444282e8ab0e4a26", 1796842993},
    {4000, "59bfd9dfb56392ffb45963a18ed0ba4fe425e30d521905b0a4a51372f50cef0d", 1796903064},
    // The last row is deliberately 4107, not 4500.
    {4107, "320ba0b56bb945579ca189b919112884bc292b7e5b4a50e05eadd34936edb36f", 1796918346},
};
}  // namespace

std::span<const CheckpointRow> MainnetCheckpointRows() { return kMainnetRows; }

std::vector<Checkpoint> SortCheckpoints(std::vector<Checkpoint> list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Checkpoint& a, const Checkpoint& b) { return a.height < b.height; });
    // std::unique drops only neighbouring repeats and keeps the first, so it depends on the sort
    // above; a stable sort makes that the row that came first in the input.
    list.erase(std::unique(list.begin(), list.end(),
                           [](const Checkpoint& a, const Checkpoint& b) { return a.height == b.height; }),
               list.end());
    return list;
}

std::vector<Checkpoint> ParseCheckpointTable(std::span<const CheckpointRow> rows) {
    std::vector<Checkpoint> list;
    list.reserve(rows.size());
    for (const CheckpointRow& row : rows) {
        Checkpoint checkpoint{row.height, {}, row.time};
        if (!ParseHash256(row.hashText, checkpoint.hash)) std::abort();
        list.push_back(checkpoint);
    }
    return SortCheckpoints(std::move(list));
}

const std::vector<Checkpoint>& MainnetCheckpointTable() {
    static const std::vector<Checkpoint> table = ParseCheckpointTable(kMainnetRows);
    return table;
}

const std::vector<Checkpoint>& Checkpoints(const ChainParams&) {
    // The main-network table was taken from a chain with another genesis block: no block of this build's main
    // network can ever match it, so applying it would stop that chain for good at height 500. Every record
    // therefore starts without checkpoints; a chain state may still be given the table explicitly.
    static const std::vector<Checkpoint> none;
    return none;
}

bool ChainState::HeadersConflictWithCheckpoints(uint64_t startHeight, const std::vector<Hash256>& hashes) const {
    if (checkpoints_.empty()) return false;
    const BlockIndexEntry* tip = TipEntry();
    // A missing tip or a negative height counts as 0; casting -1 would give a huge height and mark
    // every checkpoint as passed.
    const uint64_t tipHeight = tip != nullptr && tip->height >= 0 ? static_cast<uint64_t>(tip->height) : 0;
    const Checkpoint* passed = nullptr;
    for (const Checkpoint& checkpoint : checkpoints_) {
        if (checkpoint.height <= tipHeight) passed = &checkpoint;
    }
    uint64_t height = startHeight;
    for (const Hash256& hash : hashes) {
        // The first hash belongs to startHeight + 1.
        ++height;
        const auto at = std::lower_bound(checkpoints_.begin(), checkpoints_.end(), height,
                                         [](const Checkpoint& c, uint64_t h) { return c.height < h; });
        if (at != checkpoints_.end() && at->height == height && at->hash != hash) return true;
        // Up to the highest checkpoint the tip has reached, headers must repeat the active chain.
        // With rows at 1000 and 1500 and the tip at 1200, a different hash at 900 conflicts, one
        // at 1100 does not, and at 1500 only the row's hash passes.
        if (passed != nullptr && height <= passed->height) {
            // The size test keeps the index in range; a height the active chain lacks is a
            // conflict too.
            if (height >= activeChain_.size() || activeChain_[height] != hash) return true;
        }
    }
    return false;
}

}  // namespace tovu
