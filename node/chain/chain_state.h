#pragma once
// The node's consensus state in memory: every indexed block with its undo record, the active chain, the coin
// set as of the tip and the checkpoint list. It takes no lock and starts no thread of its own (with a verification
// pool, its checks run on the pool's workers while the caller waits): every caller holds the node's chain mutex
// around every call, reads included, and must not use returned references or entry pointers after releasing it.
#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "core/block.h"
#include "core/block_check.h"
#include "core/chain_params.h"
#include "core/coin.h"
#include "core/transaction.h"
#include "core/types.h"
#include "core/validation_code.h"
#include "node/chain/block_connection.h"
#include "node/chain/block_index.h"
#include "node/chain/checkpoints.h"
#include "node/chain/coin_queries.h"
#include "node/chain/next_block_context.h"
#include "node/chain/stored_block.h"
#include "node/chain/undo_record.h"

namespace tovu {

class VerificationPool;

class ChainState {
  public:
    // Copies the record and the checkpoint list (sorted by height), then selects the process-wide
    // proof-of-work network of the record.
    explicit ChainState(const ChainParams& params);
    ChainState(const ChainParams& params, std::vector<Checkpoint> checkpoints);

    // Takes over everything of a rebuilt chain state except the checkpoint-skip-signatures switch and the
    // verification pool, which keep what their owner set.
    void TakeOver(ChainState&& rebuilt);

    // Chain-wide queries; none changes the state.
    bool IsInitialized() const { return initialized_; }
    // All zero before the genesis block.
    const Hash256& TipHash() const { return tipHash_; }
    const ChainParams& Params() const { return params_; }
    // 0 when the tip is not indexed.
    uint64_t TipHeight() const;
    // Null when the tip is not indexed.
    const BlockIndexEntry* TipEntry() const { return index_.Find(tipHash_); }
    // 0 when the tip is not indexed.
    boost::multiprecision::cpp_int TipWork() const;
    uint64_t UtxoCount() const { return coins_.size(); }
    uint64_t IndexSize() const { return index_.Size(); }
    // Coins in all undo records, side branches included: the memory the index holds beyond its headers.
    uint64_t UndoCoinCount() const;

    // False (out untouched) at or above the active chain's length.
    bool ActiveHashAt(uint64_t height, Hash256& out) const;
    // A copy of an indexed block's header.
    bool HeaderStatus(const Hash256& hash, BlockHeader& out) const;
    // Indexed, on the active chain or on a side branch.
    bool IsKnown(const Hash256& hash) const { return index_.Contains(hash); }
    // Only for a block on the active chain.
    bool ActiveHeightOf(const Hash256& hash, uint64_t& out) const;
    // For any indexed block.
    bool IndexHeightOf(const Hash256& hash, uint64_t& out) const;
    const BlockIndexEntry* FindEntry(const Hash256& hash) const { return index_.Find(hash); }

    const BlockIndex& Index() const { return index_; }
    const std::vector<Hash256>& ActiveChain() const { return activeChain_; }
    const CoinMap& Coins() const { return coins_; }
    const std::vector<Checkpoint>& CheckpointList() const { return checkpoints_; }
    bool CheckpointSkipSignatures() const { return checkpointSkipSignatures_; }
    // When set, blocks at or below the last checkpoint's height are connected without verifying signatures.
    void SetCheckpointSkipSignatures(bool skip) { checkpointSkipSignatures_ = skip; }
    // Proof of work and signatures are then checked through the pool, which must outlive every use; without one
    // (the default) they are checked on the calling thread. Header synchronisation uses the chain state's pool too,
    // so it is set before any other thread uses the chain state and read without the chain mutex.
    void UseVerificationPool(VerificationPool* pool) { pool_ = pool; }
    VerificationPool* Verification() const { return pool_; }

    // The mempool's chain test: inputs against the tip's coins at the next height, and the declared fee equal to
    // inputs minus outputs. Neither the context-free rules nor the signature are checked here. `fee` is written
    // only on Valid.
    ValidationCode CheckTransactionAgainstTip(const Transaction& tx, uint64_t& fee) const;

    // Undo records and coins.
    bool BlockUndoBytes(const Hash256& hash, Bytes& out) const;
    // The coin of an outpoint as it stood right after the given indexed block.
    bool CoinAtBlock(const Hash256& hash, const OutPoint& outpoint, Coin& out) const;
    // Records a new coin in the undo record's created list and moves it into the coin map; false leaves the
    // coin with the caller and both maps as they were.
    static bool AddCoin(const OutPoint& outpoint, Coin&& coin, UndoRecord& undo, CoinMap& coins);
    // Connect (Apply) or disconnect (Revert) a block's undo record on a coin map for good; false leaves the map
    // unchanged.
    static bool ApplyUndoRecord(const UndoRecord& undo, CoinMap& coins);
    static bool RevertUndoRecord(const UndoRecord& undo, CoinMap& coins);

    // Block connection. ConnectBlock runs the contextual checks of a block on `parent` against `coins`, which
    // must hold the coins as of the parent and are the same on return, whatever the result; `out` is written
    // only on Valid. Without a current time the future-time rule is not applied.
    ValidationCode ConnectBlock(const Block& block, const BlockIndexEntry& parent, std::optional<uint64_t> currentTime,
                                CoinMap& coins, BlockIndexEntry& out, bool checkCheckpoint) const;
    // The blocks to disconnect (from first, walking down) and to connect (lowest first) to get from `from` to
    // `to`, and the height of the last common block.
    bool FindForkPath(const Hash256& from, const Hash256& to, std::vector<Hash256>& disconnect,
                      std::vector<Hash256>& connect, uint64_t& forkHeight) const;
    // Places a block and decides whether it becomes the tip, leaving no lasting change. Without a current time
    // the system clock is read. `plan` is written only on Valid.
    ValidationCode PlanBlockConnection(const Block& block, std::optional<uint64_t> currentTime,
                                       BlockConnectionPlan& plan);
    // Commits a fresh plan; on false nothing has changed.
    bool Activate(BlockConnectionPlan& plan);
    // Takes an activation back exactly, for a store write that failed; meaningful only before DiscardViews.
    void RollbackIndexEntry(BlockConnectionPlan& plan);
    // Starts the chain; false, and nothing changed, at the first failed check.
    bool ConnectGenesis(const Block& genesis);
    // Rebuilds a freshly constructed chain state from every stored block, listed in ascending hash order: each
    // block is checked again with the full rules (signatures and proof of work included, no clock, no checkpoint
    // per block) on the coins of its own parent, side branches included; `expectedTip` must be the best block and
    // becomes the tip. With a pool the proof of work of all blocks is checked on its workers first, telling
    // `progress`, and the transactions of the blocks read ahead of the replay a window at a time. On false the
    // state is half built and must be discarded.
    bool ReplayStoredBlock(const std::vector<StoredBlock>& blocks, const Hash256& expectedTip,
                           const CheckProgress& progress = {});
    // The same, reading each whole block only when the replay comes near it.
    bool ReplayStoredBlock(const StoredBlockSource& blocks, const Hash256& expectedTip,
                           const CheckProgress& progress = {});
    // Plan and activation in memory only.
    ValidationCode ProcessBlock(const Block& block, std::optional<uint64_t> currentTime);
    bool TryProcessBlock(const Block& block);
    bool TryProcessBlock(const Block& block, uint64_t currentTime);

    // True when a run of block hashes, the first at startHeight + 1, contradicts a checkpoint or the active
    // chain at or below the last checkpoint the tip has passed.
    bool HeadersConflictWithCheckpoints(uint64_t startHeight, const std::vector<Hash256>& hashes) const;

    // Coin, balance and rich-list queries, each a full walk of the coin set in outpoint order.
    // Up to `limit` (1 to 1000) outputs locked to the 32-byte key, leaving out those in `skip`; `out` is replaced
    // only on true.
    bool KeyUnspent(ByteSpan key, uint64_t limit, std::vector<UnspentOutput>& out,
                    const std::set<OutPoint>& skip = {}) const;
    // Total and count of every output locked to the key, and the first `limit` of them. The outputs are cleared
    // before any check.
    bool KeyBalance(ByteSpan key, uint64_t& total, uint64_t& count, uint64_t limit,
                    std::vector<UnspentOutput>& out) const;
    // One entry per distinct 32-byte script, in ascending script order; other scripts are left out.
    void RichList(std::vector<RichListEntry>& out) const;

    // The context of the block after the tip; `out` is written only on true.
    bool GetNextBlockContext(NextBlockContext& out) const;
    bool MedianTimePastOf(const Hash256& hash, uint64_t& out) const;

  private:
    // The coinbase maturity test of the coin queries, at the next block's height.
    bool IsSpendableAtNextHeight(const Coin& coin) const;
    // The pool's, or none.
    BlockCheckHooks CheckHooks() const;
    // ConnectBlock with the given hooks; with `keepChanges` a Valid block leaves `coins` as of itself (for a caller
    // that applies it anyway), any other result leaves them unchanged.
    ValidationCode ConnectBlockWith(const BlockCheckHooks& hooks, const Block& block, const BlockIndexEntry& parent,
                                    std::optional<uint64_t> currentTime, CoinMap& coins, BlockIndexEntry& out,
                                    bool checkCheckpoint, bool keepChanges = false) const;
    bool ConnectGenesisWith(const BlockCheckHooks& hooks, const Block& genesis);

    ChainParams params_;
    BlockIndex index_;
    std::vector<Hash256> activeChain_;
    CoinMap coins_;
    std::vector<Checkpoint> checkpoints_;
    bool checkpointSkipSignatures_ = false;
    VerificationPool* pool_ = nullptr;
    Hash256 tipHash_{};
    bool initialized_ = false;
};

}  // namespace tovu
