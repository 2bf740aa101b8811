#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "core/block_check.h"
#include "node/chain/chain_state.h"
#include "node/chain/verification_pool.h"

namespace tovu {

namespace {

constexpr uint32_t kNoBlock = std::numeric_limits<uint32_t>::max();
// The most blocks read ahead of the replay at a time, whatever their size.
constexpr size_t kWindowBlocks = 1024;

// The stored blocks as a tree below the genesis block: each block's parent among them, and the order of
// connection, depth first from the genesis block with each block's children in list order.
struct ReplayOrder {
    std::vector<uint32_t> parent;
    std::vector<uint32_t> order;
};

// False for a hash listed twice, and unless exactly one block, the record's genesis block, has no parent hash.
bool OrderStoredBlocks(const StoredBlockSource& blocks, const Hash256& genesisHash, ReplayOrder& out) {
    const size_t count = blocks.Count();
    if (count >= kNoBlock) return false;
    std::vector<uint32_t> byHash(count);
    std::iota(byHash.begin(), byHash.end(), 0);
    const auto hashLess = [&blocks](uint32_t a, uint32_t b) { return blocks.HashAt(a) < blocks.HashAt(b); };
    std::sort(byHash.begin(), byHash.end(), hashLess);
    for (size_t i = 1; i < count; ++i) {
        if (blocks.HashAt(byHash[i - 1]) == blocks.HashAt(byHash[i])) return false;
    }
    const auto find = [&](const Hash256& hash) {
        const auto it = std::lower_bound(byHash.begin(), byHash.end(), hash,
                                         [&blocks](uint32_t i, const Hash256& h) { return blocks.HashAt(i) < h; });
        return it != byHash.end() && blocks.HashAt(*it) == hash ? *it : kNoBlock;
    };

    uint32_t genesis = kNoBlock;
    std::vector<uint32_t> parent(count, kNoBlock);
    // Children of block b at children[start[b]] up to children[start[b + 1]], in list order.
    std::vector<uint32_t> start(count + 1, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const Hash256& previous = blocks.HeaderAt(i).previousBlockHash;
        if (previous == Hash256{}) {
            if (genesis != kNoBlock || blocks.HashAt(i) != genesisHash) return false;
            genesis = i;
        } else if ((parent[i] = find(previous)) != kNoBlock) {
            ++start[parent[i] + 1];
        }
    }
    if (genesis == kNoBlock) return false;
    byHash = {};
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<uint32_t> children(start[count]);
    {
        std::vector<uint32_t> next(start.begin(), start.end() - 1);
        for (uint32_t i = 0; i < count; ++i) {
            if (parent[i] != kNoBlock) children[next[parent[i]]++] = i;
        }
    }

    std::vector<uint32_t> order;
    order.reserve(count);
    // Each frame: a block and the position of its next child.
    std::vector<std::pair<uint32_t, uint32_t>> stack{{genesis, start[genesis]}};
    order.push_back(genesis);
    while (!stack.empty()) {
        auto& [block, next] = stack.back();
        if (next == start[block + 1]) {
            stack.pop_back();
            continue;
        }
        const uint32_t child = children[next++];
        order.push_back(child);
        stack.emplace_back(child, start[child]);
    }
    out.parent = std::move(parent);
    out.order = std::move(order);
    return true;
}

// The next blocks in connection order, read and with their transactions checked across the pool's workers (when
// there is one) before any of them is connected.
class ReadAhead {
  public:
    ReadAhead(const StoredBlockSource& blocks, const std::vector<uint32_t>& order, const ChainParams& params,
              VerificationPool* pool)
        : blocks_(blocks), order_(order), params_(params), pool_(pool), buffers_(kWindowBlocks) {}

    // Block `position` of the order, or null when it cannot be read; its transaction checks in `checks`, null
    // without a pool.
    const Block* At(size_t position, const BlockTransactionChecks*& checks) {
        if (position < begin_ || position >= begin_ + window_.size()) {
            if (!Fill(position)) return nullptr;
        }
        const size_t k = position - begin_;
        checks = pool_ != nullptr ? &checks_[k] : nullptr;
        return window_[k];
    }

  private:
    bool Fill(size_t position) {
        begin_ = position;
        window_.clear();
        checks_.clear();
        uint64_t bytes = 0;
        for (size_t p = position;
             p < order_.size() && window_.size() < kWindowBlocks && (bytes == 0 || bytes < blocks_.readAheadBytes);
             ++p) {
            const Block* block = blocks_.Read(order_[p], buffers_[window_.size()]);
            if (block == nullptr) return false;
            window_.push_back(block);
            bytes += blocks_.SizeAt(order_[p]);
        }
        if (pool_ == nullptr) return true;
        checks_.reserve(window_.size());
        std::vector<std::pair<uint32_t, uint32_t>> items;
        for (const Block* block : window_) {
            const BlockTransactionChecks& checks = checks_.emplace_back(*block, params_, true);
            for (size_t j = 0; j < checks.Count(); ++j) {
                items.emplace_back(static_cast<uint32_t>(checks_.size() - 1), static_cast<uint32_t>(j));
            }
        }
        pool_->Run(items.size(), [&](size_t i, unsigned) { checks_[items[i].first].Run(items[i].second); });
        return true;
    }

    const StoredBlockSource& blocks_;
    const std::vector<uint32_t>& order_;
    const ChainParams& params_;
    VerificationPool* pool_;
    // Parsed blocks for a source that does not hold them; reused from window to window.
    std::vector<Block> buffers_;
    size_t begin_ = 0;
    std::vector<const Block*> window_;
    std::vector<BlockTransactionChecks> checks_;
};

}  // namespace

bool ChainState::ReplayStoredBlock(const std::vector<StoredBlock>& blocks, const Hash256& expectedTip,
                                   const CheckProgress& progress) {
    return ReplayStoredBlock(StoredBlockList(blocks), expectedTip, progress);
}

bool ChainState::ReplayStoredBlock(const StoredBlockSource& blocks, const Hash256& expectedTip,
                                   const CheckProgress& progress) {
    if (initialized_) return false;
    ReplayOrder tree;
    if (!OrderStoredBlocks(blocks, params_.genesisHash, tree)) return false;
    // Anything not reached does not descend from the genesis block through stored blocks.
    if (tree.order.size() != blocks.Count()) return false;

    // The proof of work of every header ahead on all workers, in fast mode for a long chain. The transactions are
    // checked a window of blocks at a time as the replay reaches them.
    std::vector<uint8_t> prechecked;
    if (pool_ != nullptr) prechecked = pool_->Precheck(blocks, progress);
    ReadAhead ahead(blocks, tree.order, params_, pool_);
    // The block being connected, its place in `blocks` and its transaction checks, for the hooks.
    const Block* current = nullptr;
    uint32_t currentIndex = 0;
    const BlockTransactionChecks* currentChecks = nullptr;
    BlockCheckHooks hooks;
    if (pool_ != nullptr) {
        BlockCheckHooks plain = pool_->Hooks();
        hooks.proofOfWork = [&prechecked, &current, &currentIndex, pow = std::move(plain.proofOfWork)](
                                const BlockHeader& header, const Hash256& hash) {
            if (current == nullptr || &header != &current->header) return pow(header, hash);
            return prechecked[currentIndex] != 0;
        };
        hooks.transactions = [&current, &currentChecks, transactions = std::move(plain.transactions)](
                                 const Block& block, const Hash256& hash, const ChainParams& params,
                                 bool verifySignatures) {
            // Only signatures verified were checked ahead.
            if (&block != current || currentChecks == nullptr || !verifySignatures) {
                return transactions(block, hash, params, verifySignatures);
            }
            return currentChecks->Result();
        };
    }

    currentIndex = tree.order.front();
    current = ahead.At(0, currentChecks);
    if (current == nullptr || !ConnectGenesisWith(hooks, *current)) return false;

    // `coins_` always holds the coins as of the block on top of the stack: each block is connected on its own
    // parent's coins, and a block's changes are taken back once the blocks after it in the order leave its subtree.
    // Entry h of the stack is at height h.
    struct Frame {
        uint32_t block;
        const BlockIndexEntry* entry;
    };
    std::vector<Frame> stack{{tree.order.front(), index_.Find(params_.genesisHash)}};
    const auto revertTop = [&] {
        if (!RevertUndoRecord(stack.back().entry->undo, coins_)) return false;
        stack.pop_back();
        return true;
    };
    for (size_t position = 1; position < tree.order.size(); ++position) {
        const uint32_t child = tree.order[position];
        // The order is depth first, so the child's parent is on the stack, the genesis block at the bottom at least.
        while (stack.back().block != tree.parent[child]) {
            if (stack.size() == 1 || !revertTop()) return false;
        }
        currentIndex = child;
        current = ahead.At(position, currentChecks);
        if (current == nullptr || stack.back().entry == nullptr) return false;
        // The replay applies every block it connects, so the block's changes stay in `coins_` (a failed replay is
        // discarded whole).
        BlockIndexEntry entry;
        if (ConnectBlockWith(hooks, *current, *stack.back().entry, std::nullopt, coins_, entry, false, true) !=
            ValidationCode::Valid) {
            return false;
        }
        const BlockIndexEntry* indexed = index_.Insert(blocks.HashAt(child), std::move(entry));
        if (indexed == nullptr) return false;
        stack.push_back({child, indexed});
    }
    current = nullptr;

    const BlockIndexEntry* tip = index_.Find(expectedTip);
    if (tip == nullptr) return false;
    for (const auto& [hash, entry] : index_) {
        if (IsBetterTip(entry, hash, *tip, expectedTip)) return false;
    }

    // The active chain: up to the last block it shares with the stack (entry h of the stack is at height h, the
    // genesis block at the bottom) it is the stack; the blocks above that are found from the tip down.
    std::vector<std::pair<Hash256, const BlockIndexEntry*>> above;
    Hash256 hash = expectedTip;
    const BlockIndexEntry* entry = tip;
    while (static_cast<uint64_t>(entry->height) >= stack.size() ||
           blocks.HashAt(stack[static_cast<size_t>(entry->height)].block) != hash) {
        above.emplace_back(hash, entry);
        hash = entry->parentHash;
        entry = index_.Find(hash);
        if (entry == nullptr) return false;
    }
    const size_t shared = static_cast<size_t>(entry->height) + 1;
    std::vector<Hash256> active;
    active.reserve(shared + above.size());
    for (size_t height = 0; height < shared; ++height) active.push_back(blocks.HashAt(stack[height].block));
    for (auto it = above.rbegin(); it != above.rend(); ++it) active.push_back(it->first);

    // From the coins of the last block connected to those of the tip: its changes and its ancestors' are taken
    // back down to the last block it shares with the active chain, and the active blocks above that connected
    // again. Taking every block back to the genesis block's outputs and connecting the whole active chain again
    // comes to the same coins.
    while (stack.size() > shared) {
        if (!revertTop()) return false;
    }
    for (auto it = above.rbegin(); it != above.rend(); ++it) {
        if (!ApplyUndoRecord(it->second->undo, coins_)) return false;
    }
    for (const Checkpoint& checkpoint : checkpoints_) {
        if (checkpoint.height < active.size() && active[checkpoint.height] != checkpoint.hash) return false;
    }
    activeChain_ = std::move(active);
    tipHash_ = expectedTip;
    return true;
}

}  // namespace tovu
