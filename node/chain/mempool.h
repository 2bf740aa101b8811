#pragma once
// The node's pool of valid transactions waiting for a block. Every entry passed the context-free rules with its
// signature verified, the input rule against the tip's coins and the cargo fee policy. No two entries spend the
// same coin and no entry spends another's output, so every input refers to a coin of the active chain.
//
// Locking: the pool's own mutex is always taken after the node's chain mutex, never before it. AcceptTransaction
// takes the chain mutex itself; Add, ReadmitTransaction, UpdateAfterBlock and SelectTemplateTransactions read the
// chain state and need the caller to hold it; the other operations take only the pool's mutex.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "core/block.h"
#include "core/transaction.h"
#include "core/types.h"
#include "core/validation_code.h"
#include "node/chain/mempool_entry.h"

namespace tovu {

class ChainState;

// The defaults are the node's limits.
struct MempoolLimits {
    uint64_t maxCount = 10000;
    // Bound of the sum of the entries' sizes.
    uint64_t maxTotalBytes = 67108864;
    // Bound of one transaction's full serialisation.
    uint64_t maxTxSize = 262144;
};

inline constexpr MempoolLimits kNodeMempoolLimits{};
inline constexpr uint64_t kDefaultCargoFeePerByte = 50;

enum class MempoolAcceptCode : uint8_t {
    Accepted = 0,
    Duplicate = 1,        // the id is already pooled
    Conflict = 2,         // an input is already spent by a pooled transaction
    Coinbase = 3,         // the shape of a coinbase
    Invalid = 4,          // a consensus rule failed; the ValidationCode comes out beside it
    TooLarge = 5,         // the full serialisation is longer than maxTxSize
    CargoFeeTooLow = 6,   // the fee does not cover the cargo fee
    FullCount = 7,        // maxCount entries already
    FullBytes = 8,        // the size would take the total above maxTotalBytes
    InternalFailure = 9,  // memory or hashing failed during admission
};

// The error text of a refusal, as sendrawtransaction replies with it; empty for Accepted. `validation` is read
// only for Invalid. Values outside the table give "internal-failure".
std::string_view MempoolAcceptText(MempoolAcceptCode code, ValidationCode validation);

class Mempool {
  public:
    explicit Mempool(const MempoolLimits& limits);
    Mempool(const Mempool&) = delete;
    Mempool& operator=(const Mempool&) = delete;

    const uint64_t maxCount;
    const uint64_t maxTotalBytes;
    const uint64_t maxTxSize;
    // Base units per serialised byte of a transaction's encrypted note. Set once by the node's start-up before
    // any other thread can reach the pool, and read without a lock afterwards.
    uint64_t cargoFeePerByte = kDefaultCargoFeePerByte;

    // The whole admission: CheckPolicy without a lock (signature verification runs in parallel on many threads),
    // then Add under `chainMutex`, which the caller must not hold. `code`, when given, is set to Valid first and
    // receives the consensus code of an Invalid refusal.
    MempoolAcceptCode AcceptTransaction(const Transaction& tx, const ChainState& chain, std::mutex& chainMutex,
                                        ValidationCode* code = nullptr);
    // The checks that need no coins: coinbase shape, the context-free rules with the signature, the size limit
    // and the cargo fee on the declared fee. Reads only the chain's parameters. On Accepted `candidate` holds the
    // transaction, its id and size; its fee is left to Add.
    MempoolAcceptCode CheckPolicy(const Transaction& tx, const ChainState& chain, MempoolEntry& candidate,
                                  ValidationCode* code = nullptr) const;
    // The tip check and the pool's own rules; the caller holds the chain mutex. The pool is unchanged after any
    // refusal.
    MempoolAcceptCode Add(MempoolEntry candidate, const ChainState& chain, ValidationCode* code = nullptr);
    // CheckPolicy and Add for a transaction of a disconnected block; the caller holds the chain mutex. One that
    // goes back is kept for TakeReadmittedTransactions.
    MempoolAcceptCode ReadmitTransaction(const Transaction& tx, const ChainState& chain);
    // The transactions put back by ReadmitTransaction since the last call that are still pooled, in the order
    // they went back: for the node to announce once the new tip is active, as it announces a new admission.
    std::vector<Transaction> TakeReadmittedTransactions();

    bool Contains(const Hash256& txid) const;
    // The outpoints that pooled transactions spend.
    std::set<OutPoint> SpentOutpoints() const;
    // A copy of the entry; `out` is untouched when the id is not pooled.
    bool Get(const Hash256& txid, MempoolEntry& out) const;
    uint64_t Size() const;
    uint64_t TotalBytes() const;
    void Clear();

    // Drops the transactions of the blocks (their coinbases aside) and the pooled transactions that spend a coin
    // one of them spends. False only when an exception interrupted it; the caller then clears the pool.
    bool RemoveForBlock(const std::vector<Block>& blocks);
    // After a reorganisation, with the chain state already at the new tip (the caller holds the chain mutex):
    // RemoveForBlock of the connected blocks, a re-check of every entry against the tip, then the transactions
    // of the disconnected blocks offered again in the order given. False when something failed on the way.
    bool UpdateAfterBlock(const ChainState& chain, const std::vector<Block>& disconnected,
                          const std::vector<Block>& connected);
    // Copies of the entries that still pass the tip check and the cargo fee rule, in ascending id order, each
    // with the fee the check computed; failing entries stay pooled. `out` is replaced on true and untouched on
    // false. The caller holds the chain mutex.
    bool SelectTemplateTransactions(const ChainState& chain, std::vector<TemplateEntry>& out) const;

  private:
    // Under mutex_. Erases only the outpoints that map to this id.
    void RemoveEntryLocked(const Hash256& txid);

    mutable std::mutex mutex_;
    std::map<Hash256, MempoolEntry> entries_;
    // For every input of every entry: the outpoint → the id of the entry that spends it.
    std::map<OutPoint, Hash256> spentOutpoints_;
    uint64_t totalBytes_ = 0;
    // Ids of readmitted transactions not yet taken; at most maxCount, the oldest dropped first.
    std::deque<Hash256> readmitted_;
};

}  // namespace tovu
