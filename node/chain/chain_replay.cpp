#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "node/chain/chain_state.h"
#include "node/chain/coins_view.h"
#include "node/chain/verification_pool.h"

namespace tovu {

bool ChainState::ReplayStoredBlock(const std::vector<StoredBlock>& blocks, const Hash256& expectedTip,
                                   const CheckProgress& progress) {
    if (initialized_) return false;
    // The costly checks of every block ahead on all workers; the walk below then only reads their answers.
    const std::unique_ptr<PrecheckedBlocks> prechecked =
        pool_ != nullptr ? pool_->Precheck(blocks, params_, progress) : nullptr;
    const BlockCheckHooks hooks = prechecked ? pool_->Hooks(*prechecked) : BlockCheckHooks{};

    std::map<Hash256, const Block*> byHash;
    // Each child list keeps the order of `blocks`.
    std::map<Hash256, std::vector<Hash256>> children;
    const Block* genesis = nullptr;
    for (const StoredBlock& stored : blocks) {
        if (!byHash.emplace(stored.hash, &stored.block).second) return false;
        const Hash256& parent = stored.block.header.previousBlockHash;
        if (parent == Hash256{}) {
            if (genesis != nullptr || stored.hash != params_.genesisHash) return false;
            genesis = &stored.block;
        } else {
            children[parent].push_back(stored.hash);
        }
    }
    if (genesis == nullptr || !ConnectGenesisWith(hooks, *genesis)) return false;

    // Depth first, so that `coins_` always holds the coins as of the block on top of the stack: each child is
    // connected on its own parent's coins, and a block's changes are taken back when its subtree is done.
    struct Frame {
        Hash256 hash;
        size_t nextChild;
    };
    std::vector<Frame> stack{{params_.genesisHash, 0}};
    uint64_t connected = 1;
    while (!stack.empty()) {
        Frame& top = stack.back();
        const auto kids = children.find(top.hash);
        if (kids != children.end() && top.nextChild < kids->second.size()) {
            const Hash256 child = kids->second[top.nextChild++];
            const auto block = byHash.find(child);
            const BlockIndexEntry* parent = index_.Find(top.hash);
            if (block == byHash.end() || parent == nullptr || index_.Contains(child)) return false;
            BlockIndexEntry entry;
            if (ConnectBlockWith(hooks, *block->second, *parent, std::nullopt, coins_, entry, false) !=
                ValidationCode::Valid) {
                return false;
            }
            CoinsView view(entry.undo, true);
            if (!index_.Insert(child, std::move(entry))) return false;
            if (!view.Apply(coins_)) {
                index_.Erase(child);
                return false;
            }
            ++connected;
            stack.push_back({child, 0});
            continue;
        }
        if (stack.size() > 1) {
            const BlockIndexEntry* entry = index_.Find(top.hash);
            if (entry == nullptr || !RevertUndoRecord(entry->undo, coins_)) return false;
        }
        stack.pop_back();
    }
    // Anything not reached does not descend from the genesis block through stored blocks.
    if (connected != blocks.size()) return false;

    const BlockIndexEntry* tip = index_.Find(expectedTip);
    if (tip == nullptr) return false;
    for (const auto& [hash, entry] : index_) {
        if (IsBetterTip(entry, hash, *tip, expectedTip)) return false;
    }

    std::vector<Hash256> active{expectedTip};
    while (active.back() != params_.genesisHash) {
        const BlockIndexEntry* entry = index_.Find(active.back());
        if (entry == nullptr) return false;
        active.push_back(entry->parentHash);
    }
    std::reverse(active.begin(), active.end());

    // `coins_` holds the genesis outputs only again.
    for (size_t height = 1; height < active.size(); ++height) {
        if (!ApplyUndoRecord(index_.Find(active[height])->undo, coins_)) return false;
    }
    for (const Checkpoint& checkpoint : checkpoints_) {
        if (checkpoint.height < active.size() && active[checkpoint.height] != checkpoint.hash) return false;
    }
    activeChain_ = std::move(active);
    tipHash_ = expectedTip;
    return true;
}

}  // namespace tovu
