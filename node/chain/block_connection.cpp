/*
 * Tests a block against its parent's state and moves the chain state onto it, or back.
 * PlanBlockConnection finds the fork, rewinds the coin map to the parent, connects the block as a
 * trial and restores the coins, leaving a plan. Activate carries the plan out on the index, coins,
 * active chain and tip; after that the caller either drops the rollback data with DiscardViews or
 * undoes everything with RollbackIndexEntry. The coin map is changed in place even during a trial,
 * so nothing else may use it meanwhile, and a plan holds only for the tip it was made on.
 */
#include "node/chain/block_connection.h"

#include <algorithm>
#include <limits>

#include "core/amount.h"
#include "core/block_check.h"
#include "core/block_hash.h"
#include "core/hash.h"
#include "core/platform/wall_clock.h"
#include "core/pow.h"
#include "core/transaction_check.h"
#include "core/uint256.h"
#include "node/chain/chain_state.h"
#include "node/chain/verification_pool.h"

namespace tovu {

namespace {

// Puts a coin map back as it was before a block's trial connection: the coins the block created leave it and the
// coins it spent return. Runs on every exit, exceptions included.
class TrialRestore {
  public:
    // Keeps references only, so the three maps must outlive this object and must not be moved from
    // before Run or Keep.
    TrialRestore(CoinMap& coins, const CoinMap& created, CoinMap& taken)
        : coins_(coins), created_(created), taken_(taken) {}
    TrialRestore(const TrialRestore&) = delete;
    TrialRestore& operator=(const TrialRestore&) = delete;
    ~TrialRestore() { Run(); }

    void Run() {
        if (done_) return;
        for (const auto& entry : created_) coins_.erase(entry.first);
        // Moves the map nodes back instead of copying coins. A key still present in coins_ would
        // be left behind in taken_, which is why the created coins are erased first.
        coins_.merge(taken_);
        done_ = true;
    }
    // The block is connected for good: its changes stay.
    void Keep() { done_ = true; }

  private:
    CoinMap& coins_;
    const CoinMap& created_;
    CoinMap& taken_;
    bool done_ = false;
};

// Rolls applied views back in reverse order on every exit, exceptions included.
class ViewsRollback {
  public:
    ViewsRollback(std::vector<CoinsView>& views, CoinMap& coins) : views_(views), coins_(coins) {}
    ViewsRollback(const ViewsRollback&) = delete;
    ViewsRollback& operator=(const ViewsRollback&) = delete;
    ~ViewsRollback() { Run(); }

    void Run() {
        // The last view goes first, because a later view may have spent a coin that an earlier one
        // brought in.
        for (auto it = views_.rbegin(); it != views_.rend(); ++it) it->Rollback(coins_);
    }

  private:
    std::vector<CoinsView>& views_;
    CoinMap& coins_;
};

// Applies the views in order; on a refusal the applied ones are rolled back and the result is false.
bool ApplyAll(std::vector<CoinsView>& views, CoinMap& coins) {
    for (size_t i = 0; i < views.size(); ++i) {
        // The refusing view itself is not rolled back, so Apply has to leave the coins unchanged
        // when it returns false. If views[2] refuses, views[1] and then views[0] are rolled back.
        if (!views[i].Apply(coins)) {
            while (i-- > 0) views[i].Rollback(coins);
            return false;
        }
    }
    return true;
}

// The binary search needs the checkpoints sorted by ascending height. The result is null unless
// one sits at exactly this height, and otherwise points into the given vector.
const Checkpoint* CheckpointAt(const std::vector<Checkpoint>& checkpoints, uint64_t height) {
    const auto it = std::lower_bound(checkpoints.begin(), checkpoints.end(), height,
                                     [](const Checkpoint& c, uint64_t h) { return c.height < h; });
    return it != checkpoints.end() && it->height == height ? &*it : nullptr;
}

}  // namespace

// Once the views are gone, RollbackIndexEntry must not be used with this plan: it would move the
// tip back without restoring the coins.
void BlockConnectionPlan::DiscardViews() {
    views.clear();
    activated = false;
}

BlockCheckHooks ChainState::CheckHooks() const { return pool_ != nullptr ? pool_->Hooks() : BlockCheckHooks{}; }

ValidationCode ChainState::ConnectBlock(const Block& block, const BlockIndexEntry& parent,
                                        std::optional<uint64_t> currentTime, CoinMap& coins, BlockIndexEntry& out,
                                        bool checkCheckpoint) const {
    return ConnectBlockWith(CheckHooks(), block, parent, currentTime, coins, out, checkCheckpoint);
}

// The coins must be in the state just after the parent. Header rules run before any coin is
// touched, then the transactions are applied one by one to the map itself. On every refusal the
// map is restored and out is not written; on success the changes stay only with keepChanges, while
// out carries the undo record either way.
ValidationCode ChainState::ConnectBlockWith(const BlockCheckHooks& hooks, const Block& block,
                                            const BlockIndexEntry& parent, std::optional<uint64_t> currentTime,
                                            CoinMap& coins, BlockIndexEntry& out, bool checkCheckpoint,
                                            bool keepChanges) const {
    if (parent.height < 0) return ValidationCode::NoChainContext;
    const uint64_t height = static_cast<uint64_t>(parent.height) + 1;
    const BlockHeader& header = block.header;

    const Hash256 hash = BlockHash(block);
    if (checkCheckpoint) {
        const Checkpoint* checkpoint = CheckpointAt(checkpoints_, height);
        if (checkpoint != nullptr && checkpoint->hash != hash) return ValidationCode::CheckpointMismatch;
    }
    // Relies on the last checkpoint being the highest. With checkpoints at 1000 and 5000 and the
    // option on, height 5000 skips signatures and 5001 verifies them; the remaining checks run at
    // both heights.
    const bool skipSignatures =
        checkpointSkipSignatures_ && !checkpoints_.empty() && height <= checkpoints_.back().height;
    if (const ValidationCode code = CheckBlock(block, height, params_, !skipSignatures, hooks);
        code != ValidationCode::Valid) {
        return code;
    }

    uint64_t medianTime = 0;
    // Every indexed entry has its ancestors, so a failed walk means a parent from outside this index.
    if (!index_.MedianTimePast(&parent, medianTime)) return ValidationCode::NoChainContext;
    // The time must be strictly later than the median; an equal time is refused.
    if (header.time <= medianTime) return ValidationCode::BadBlockTime;
    // The first comparison keeps the sum from wrapping near the top of the range, where no limit
    // is applied. With a current time of 1000000, a block time of 1007200 passes and 1007201 is
    // refused. Without a current time the limit is not checked at all.
    if (currentTime && *currentTime < std::numeric_limits<uint64_t>::max() - kMaxFutureBlockSeconds &&
        header.time > *currentTime + kMaxFutureBlockSeconds) {
        return ValidationCode::BadBlockTime;
    }
    const uint32_t requiredBits = index_.NextRequiredBits(&parent, height, params_);
    // Zero is how NextRequiredBits reports that it could not work out a value, so it must not be
    // compared as if it were a real one.
    if (requiredBits == 0 || requiredBits != header.bits) return ValidationCode::BadDifficulty;
    if (!CheckProofOfWork(header, hash, hooks)) return ValidationCode::BadProofOfWork;
    Hash256 target;
    if (!CompactToTarget(header.bits, target)) return ValidationCode::BadDifficulty;
    const boost::multiprecision::cpp_int work = BlockWork(header.bits);
    if (work == 0) return ValidationCode::BadDifficulty;

    BlockIndexEntry entry;
    entry.header = header;
    entry.parentHash = header.previousBlockHash;
    entry.height = static_cast<int64_t>(height);
    entry.chainWork = parent.chainWork + work;
    // Declared before the guard, as is entry, so that on an early return the guard is destroyed
    // first and still finds both maps alive.
    CoinMap taken;
    TrialRestore restore(coins, entry.undo.created, taken);
    uint64_t totalFees = 0;

    // The coinbase at index 0 waits until the fees are summed. Each transaction is checked and
    // applied before the next one, so it can spend outputs of earlier ones but not of later ones.
    for (size_t i = 1; i < block.transactions.size(); ++i) {
        const Transaction& tx = block.transactions[i];
        uint64_t fee = 0;
        if (const ValidationCode code = CheckTransactionInputs(tx, coins, height, fee); code != ValidationCode::Valid) {
            return code;
        }
        // The fee stated in the transaction has to equal the one computed from its inputs.
        if (fee != tx.fee || !AddMoney(totalFees, fee)) return ValidationCode::BadAmounts;
        for (const TxInput& in : tx.inputs) {
            const OutPoint outpoint{in.prevTxid, in.prevIndex};
            const auto coin = coins.find(outpoint);
            // An outpoint named twice by the same transaction is found the first time only, since
            // that pass removes it from the map.
            if (coin == coins.end()) return ValidationCode::MissingInput;
            // An output of an earlier transaction of this block leaves no trace in the undo record.
            if (entry.undo.created.erase(outpoint) != 0) {
                coins.erase(coin);
                continue;
            }
            // The undo record gets a copy that stays with the index entry for later
            // reorganisations, while the extracted node is kept for restoring this trial.
            if (!entry.undo.spent.try_emplace(outpoint, coin->second).second) return ValidationCode::DuplicateSpend;
            taken.insert(coins.extract(coin));
        }
        const Hash256 txid = ComputeTxid(tx);
        for (size_t j = 0; j < tx.outputs.size(); ++j) {
            if (!AddCoin(OutPoint{txid, static_cast<uint32_t>(j)}, Coin{tx.outputs[j], height, false}, entry.undo,
                         coins)) {
                return ValidationCode::BadAmounts;
            }
        }
    }

    const Transaction& coinbase = block.transactions.front();
    // Needs the complete fee total, so it can only follow the loop over the other transactions.
    if (const ValidationCode code = CheckCoinbaseValue(coinbase, height, totalFees, params_);
        code != ValidationCode::Valid) {
        return code;
    }
    if (!IsValidCoinbase(coinbase, height)) return ValidationCode::BadCoinbase;
    // Only now, so that no transaction of the block can spend its own block's coinbase.
    const Hash256 coinbaseTxid = ComputeTxid(coinbase);
    for (size_t j = 0; j < coinbase.outputs.size(); ++j) {
        if (!AddCoin(OutPoint{coinbaseTxid, static_cast<uint32_t>(j)}, Coin{coinbase.outputs[j], height, true},
                     entry.undo, coins)) {
            return ValidationCode::BadCoinbase;
        }
    }

    // Has to happen before entry is moved out: the guard reads entry.undo.created to know which
    // coins to erase, and the move would take that map away.
    if (keepChanges) {
        restore.Keep();
    } else {
        restore.Run();
    }
    out = std::move(entry);
    return ValidationCode::Valid;
}

// Brings both ends to the same height, then steps them down together until the hashes meet. For an
// old tip at 102 and a target at 103 that fork at 100, disconnect holds 102 and 101, connect holds
// 101, 102 and 103 of the other branch, and forkHeight is 100. If from and to are equal, both
// lists are empty. A missing ancestor gives false and may leave the lists partly filled.
bool ChainState::FindForkPath(const Hash256& from, const Hash256& to, std::vector<Hash256>& disconnect,
                              std::vector<Hash256>& connect, uint64_t& forkHeight) const {
    disconnect.clear();
    connect.clear();
    const BlockIndexEntry* a = index_.Find(from);
    const BlockIndexEntry* b = index_.Find(to);
    if (a == nullptr || b == nullptr) return false;
    Hash256 aHash = from;
    Hash256 bHash = to;
    // Records the hash before moving to the parent, so the common block itself lands in neither
    // list.
    const auto stepDown = [this](const BlockIndexEntry*& entry, Hash256& hash, std::vector<Hash256>& list) {
        list.push_back(hash);
        hash = entry->parentHash;
        entry = index_.Find(hash);
        return entry != nullptr;
    };
    while (a->height > b->height) {
        if (!stepDown(a, aHash, disconnect)) return false;
    }
    while (b->height > a->height) {
        if (!stepDown(b, bHash, connect)) return false;
    }
    while (aHash != bHash) {
        if (!stepDown(a, aHash, disconnect) || !stepDown(b, bHash, connect)) return false;
    }
    // Collected from the top down, but the blocks have to be applied from the lowest up.
    std::reverse(connect.begin(), connect.end());
    forkHeight = static_cast<uint64_t>(a->height);
    return true;
}

// Index, coins and tip end up as they were; only the capacity of activeChain_ may grow. The plan
// is written only on success.
ValidationCode ChainState::PlanBlockConnection(const Block& block, std::optional<uint64_t> currentTime,
                                               BlockConnectionPlan& plan) {
    // Resolved here, so blocks that come through a plan are held to the future limit even when the
    // caller gives no time.
    const uint64_t now = currentTime ? *currentTime : WallClockSeconds();
    if (!initialized_) return ValidationCode::NoChainContext;
    const Hash256 hash = BlockHash(block);
    if (index_.Contains(hash)) return ValidationCode::AlreadyKnown;
    const BlockIndexEntry* parent = index_.Find(block.header.previousBlockHash);
    if (parent == nullptr) return ValidationCode::NoChainContext;

    std::vector<Hash256> disconnect, connect;
    uint64_t forkHeight = 0;
    if (!FindForkPath(tipHash_, block.header.previousBlockHash, disconnect, connect, forkHeight)) {
        return ValidationCode::NoChainContext;
    }
    if (const BlockIndexEntry* tip = TipEntry(); !checkpoints_.empty() && tip != nullptr) {
        const Checkpoint* passed = nullptr;
        // Ends with the last checkpoint at or below the tip, which is the highest as long as the
        // list ascends. With one at 1000 and the tip at 1200, a fork at 1000 is allowed and one at
        // 999 is refused, even if the block would only join a side branch.
        for (const Checkpoint& checkpoint : checkpoints_) {
            if (tip->height >= 0 && checkpoint.height <= static_cast<uint64_t>(tip->height)) passed = &checkpoint;
        }
        if (passed != nullptr && forkHeight < passed->height) return ValidationCode::CheckpointMismatch;
    }

    // Rewind the coin set to the parent's state for the test.
    std::vector<CoinsView> views;
    views.reserve(disconnect.size() + connect.size());
    for (const Hash256& h : disconnect) {
        const BlockIndexEntry* entry = index_.Find(h);
        if (entry == nullptr) return ValidationCode::NoChainContext;
        // A view built with false takes the block's changes out, one built with true puts them in.
        // The old branch is therefore undone from the tip down before the new one is applied
        // upwards.
        views.emplace_back(entry->undo, false);
    }
    for (const Hash256& h : connect) {
        const BlockIndexEntry* entry = index_.Find(h);
        if (entry == nullptr) return ValidationCode::NoChainContext;
        views.emplace_back(entry->undo, true);
    }
    if (!ApplyAll(views, coins_)) return ValidationCode::NoChainContext;
    BlockIndexEntry entry;
    ValidationCode code;
    {
        // The inner scope ends the rewind before the result is looked at, so the coins match the
        // tip again on success, refusal or exception.
        ViewsRollback rollback(views, coins_);
        code = ConnectBlock(block, *parent, now, coins_, entry, true);
    }
    if (code != ValidationCode::Valid) return code;

    const BlockIndexEntry* tip = TipEntry();
    const bool becomesTip = tip == nullptr || IsBetterTip(entry, hash, *tip, tipHash_);
    if (becomesTip) {
        // Activation then never allocates in the active chain. Room grows by doubling: reserving exactly one more
        // hash each time would copy the whole chain for every block.
        const size_t needed = forkHeight + connect.size() + 2;
        if (activeChain_.capacity() < needed) activeChain_.reserve(std::max(needed, 2 * activeChain_.capacity()));
    } else {
        disconnect.clear();
        connect.clear();
    }
    plan.hash = hash;
    plan.entry = std::move(entry);
    plan.disconnect = std::move(disconnect);
    plan.connect = std::move(connect);
    plan.views.clear();
    plan.forkHeight = forkHeight;
    plan.tipChanged = becomesTip;
    plan.activated = false;
    return ValidationCode::Valid;
}

// Returns false with the state unchanged if the plan was already activated, its block is indexed
// by now, or the views cannot be built or applied. A side-branch block is only put in the index.
bool ChainState::Activate(BlockConnectionPlan& plan) {
    if (plan.activated || !plan.views.empty()) return false;
    if (index_.Contains(plan.hash)) return false;
    std::vector<CoinsView> views;
    if (plan.tipChanged) {
        views.reserve(plan.disconnect.size() + plan.connect.size() + 1);
        // Every lookup is done before the first change, so a missing entry can simply return.
        for (const Hash256& h : plan.disconnect) {
            const BlockIndexEntry* entry = index_.Find(h);
            if (entry == nullptr) return false;
            views.emplace_back(entry->undo, false);
        }
        for (const Hash256& h : plan.connect) {
            const BlockIndexEntry* entry = index_.Find(h);
            if (entry == nullptr) return false;
            views.emplace_back(entry->undo, true);
        }
        views.emplace_back(plan.entry.undo, true);
    }
    // Inserts a copy, so the plan keeps its own entry.
    index_.Insert(plan.hash, plan.entry);
    if (plan.tipChanged) {
        if (!ApplyAll(views, coins_)) {
            index_.Erase(plan.hash);
            return false;
        }
        plan.views = std::move(views);
        // Keeps heights 0 to the fork. The coins are already switched by now, and the plan
        // reserved the room, so the chain can be rewritten without allocating.
        activeChain_.resize(plan.forkHeight + 1);
        activeChain_.insert(activeChain_.end(), plan.connect.begin(), plan.connect.end());
        activeChain_.push_back(plan.hash);
        tipHash_ = plan.hash;
    }
    plan.activated = true;
    return true;
}

// Undoes Activate while the plan still has its views; a plan whose block is not indexed is
// ignored. For a side-branch block only the index entry goes.
void ChainState::RollbackIndexEntry(BlockConnectionPlan& plan) {
    if (!index_.Contains(plan.hash)) return;
    if (plan.tipChanged && tipHash_ == plan.hash) {
        for (auto it = plan.views.rbegin(); it != plan.views.rend(); ++it) it->Rollback(coins_);
        activeChain_.resize(plan.forkHeight + 1);
        // The list is tip first, so it is appended backwards. With a fork at 100 and disconnect
        // holding 102 and 101, the chain regains 101, then 102, and 102 is the tip again.
        activeChain_.insert(activeChain_.end(), plan.disconnect.rbegin(), plan.disconnect.rend());
        tipHash_ = activeChain_.back();
    }
    index_.Erase(plan.hash);
    plan.views.clear();
    plan.activated = false;
}

bool ChainState::ConnectGenesis(const Block& genesis) { return ConnectGenesisWith(CheckHooks(), genesis); }

// Works once, on an uninitialised state. The block must match the chain parameters in hash, time,
// bits and nonce, and the members are assigned only after the last check, so a refusal leaves them
// alone.
bool ChainState::ConnectGenesisWith(const BlockCheckHooks& hooks, const Block& genesis) {
    if (initialized_ || !params_.IsValid()) return false;
    if (!CheckBlock(genesis, 0, params_, hooks)) return false;
    const Hash256 hash = BlockHash(genesis);
    const BlockHeader& header = genesis.header;
    if (hash != params_.genesisHash || header.previousBlockHash != Hash256{}) return false;
    if (header.time != params_.genesisTime || header.bits != params_.genesisBits ||
        header.nonce != params_.genesisNonce) {
        return false;
    }
    if (!CheckProofOfWork(header, hash, hooks)) return false;
    // A larger target is easier to meet, so one above the limit is refused.
    Hash256 target, limit;
    if (!CompactToTarget(header.bits, target) || !CompactToTarget(params_.powLimitBits, limit) ||
        Uint256ToBigInt(target) > Uint256ToBigInt(limit)) {
        return false;
    }

    BlockIndexEntry entry;
    entry.header = header;
    entry.height = 0;
    entry.chainWork = BlockWork(header.bits);
    const Transaction& coinbase = genesis.transactions.front();
    // Height 0 and no fees: the genesis coinbase may claim nothing from other transactions.
    if (!IsValidCoinbase(coinbase, 0) || CheckCoinbaseValue(coinbase, 0, 0, params_) != ValidationCode::Valid) {
        return false;
    }
    CoinMap coins;
    const Hash256 txid = ComputeTxid(coinbase);
    for (size_t j = 0; j < coinbase.outputs.size(); ++j) {
        if (!AddCoin(OutPoint{txid, static_cast<uint32_t>(j)}, Coin{coinbase.outputs[j], 0, true}, entry.undo, coins)) {
            return false;
        }
    }

    BlockIndex index;
    index.Insert(hash, std::move(entry));
    index_ = std::move(index);
    activeChain_.assign(1, hash);
    coins_ = std::move(coins);
    initialized_ = true;
    tipHash_ = hash;
    return true;
}

// Plans and activates in memory without storing anything. With no write that could fail, the views
// are dropped at once.
ValidationCode ChainState::ProcessBlock(const Block& block, std::optional<uint64_t> currentTime) {
    BlockConnectionPlan plan;
    if (const ValidationCode code = PlanBlockConnection(block, currentTime, plan); code != ValidationCode::Valid) {
        return code;
    }
    if (!Activate(plan)) return ValidationCode::NoChainContext;
    plan.DiscardViews();
    return ValidationCode::Valid;
}

bool ChainState::TryProcessBlock(const Block& block) {
    return ProcessBlock(block, std::nullopt) == ValidationCode::Valid;
}

bool ChainState::TryProcessBlock(const Block& block, uint64_t currentTime) {
    return ProcessBlock(block, currentTime) == ValidationCode::Valid;
}

}  // namespace tovu
