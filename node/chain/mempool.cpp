/*
 * Admits transactions in two stages and keeps the entries, the outpoints they spend and the total
 * of their sizes in step. CheckPolicy does the work that needs no coins and fills a candidate; Add
 * tests that candidate against the tip and then inserts it whole or not at all. RemoveEntryLocked
 * reverses an insertion, and RemoveForBlock and UpdateAfterBlock drop single entries through it.
 * After a reorganisation, confirmed transactions leave first, the survivors are tested again, and
 * only then do those of disconnected blocks pass through the same two stages.
 */
#include "node/chain/mempool.h"

#include <exception>
#include <new>
#include <utility>

#include "core/cargo_fee.h"
#include "core/hash.h"
#include "core/transaction_check.h"
#include "node/chain/chain_state.h"

namespace tovu {

namespace {

constexpr uint32_t kNullIndex = 0xffffffff;

OutPoint SpentBy(const TxInput& in) { return OutPoint{in.prevTxid, in.prevIndex}; }

// The sequence is not looked at: no spend may take this shape.
bool HasCoinbaseShape(const Transaction& tx) {
    // Only a lone input of this form matches. A transaction with two inputs, one of them like
    // this, goes on to CheckTransaction.
    return tx.inputs.size() == 1 && tx.inputs.front().prevTxid == Hash256{} &&
           tx.inputs.front().prevIndex == kNullIndex;
}

}  // namespace

std::string_view MempoolAcceptText(MempoolAcceptCode code, ValidationCode validation) {
    switch (code) {
        case MempoolAcceptCode::Accepted:
            return "";
        case MempoolAcceptCode::Duplicate:
            return "duplicate-transaction";
        case MempoolAcceptCode::Conflict:
            return "mempool-conflict";
        case MempoolAcceptCode::Coinbase:
            return "coinbase-rejected";
        case MempoolAcceptCode::Invalid:
            // Each case in here returns, so control cannot run on into TooLarge below.
            switch (validation) {
                case ValidationCode::BadSignature:
                    return "invalid-signature";
                case ValidationCode::MissingInput:
                    return "missing-or-spent-input";
                case ValidationCode::ImmatureCoinbase:
                    return "immature-coinbase-input";
                default:
                    return "invalid-transaction";
            }
        case MempoolAcceptCode::TooLarge:
            return "transaction-too-large";
        case MempoolAcceptCode::CargoFeeTooLow:
            return "cargo-fee-too-low";
        case MempoolAcceptCode::FullCount:
            return "mempool-full-count";
        case MempoolAcceptCode::FullBytes:
            return "mempool-full-bytes";
        case MempoolAcceptCode::InternalFailure:
            break;
    }
    return "internal-failure";
}

Mempool::Mempool(const MempoolLimits& limits)
    : maxCount(limits.maxCount), maxTotalBytes(limits.maxTotalBytes), maxTxSize(limits.maxTxSize) {}

MempoolAcceptCode Mempool::AcceptTransaction(const Transaction& tx, const ChainState& chain, std::mutex& chainMutex,
                                             ValidationCode* code) {
    // Written again only for Invalid, so a refusal such as TooLarge leaves Valid here rather than
    // the result of an earlier call.
    if (code != nullptr) *code = ValidationCode::Valid;
    MempoolEntry candidate;
    if (const MempoolAcceptCode policy = CheckPolicy(tx, chain, candidate, code);
        policy != MempoolAcceptCode::Accepted) {
        return policy;
    }
    // Held until Add returns, so the coins the tip check saw are still the current ones when the
    // entry goes in. The pool's mutex is taken inside Add, which keeps the order chain first, pool
    // second.
    std::lock_guard chainLock(chainMutex);
    return Add(std::move(candidate), chain, code);
}

MempoolAcceptCode Mempool::CheckPolicy(const Transaction& tx, const ChainState& chain, MempoolEntry& candidate,
                                       ValidationCode* code) const {
    if (HasCoinbaseShape(tx)) return MempoolAcceptCode::Coinbase;
    try {
        if (const ValidationCode rule = CheckTransaction(tx, chain.Params(), true); rule != ValidationCode::Valid) {
            if (code != nullptr) *code = rule;
            return MempoolAcceptCode::Invalid;
        }
        const uint64_t size = SerializeTransaction(tx).size();
        if (size > maxTxSize) return MempoolAcceptCode::TooLarge;
        MempoolEntry entry{.transaction = tx, .txid = ComputeTxid(tx), .fee = 0, .size = size};
        // A first test on the fee the transaction declares; Add repeats it on the fee worked out
        // from the coins.
        if (!CargoFeeSufficient(tx, tx.fee, cargoFeePerByte)) return MempoolAcceptCode::CargoFeeTooLow;
        // Assigned last, so a refusal leaves the caller's candidate as it was.
        candidate = std::move(entry);
    } catch (const std::exception&) {
        return MempoolAcceptCode::InternalFailure;
    }
    return MempoolAcceptCode::Accepted;
}

MempoolAcceptCode Mempool::Add(MempoolEntry candidate, const ChainState& chain, ValidationCode* code) {
    // The tip check runs before the pool's mutex is taken; its exceptions go to the caller.
    uint64_t fee = 0;
    if (const ValidationCode tip = chain.CheckTransactionAgainstTip(candidate.transaction, fee);
        tip != ValidationCode::Valid) {
        if (code != nullptr) *code = tip;
        return MempoolAcceptCode::Invalid;
    }
    candidate.fee = fee;
    if (!CargoFeeSufficient(candidate.transaction, fee, cargoFeePerByte)) return MempoolAcceptCode::CargoFeeTooLow;

    std::lock_guard lock(mutex_);
    // Tested before the inputs: a pooled transaction offered again would meet its own outpoints in
    // the loop below and be reported as Conflict.
    if (entries_.contains(candidate.txid)) return MempoolAcceptCode::Duplicate;
    for (const TxInput& in : candidate.transaction.inputs) {
        if (spentOutpoints_.contains(SpentBy(in))) return MempoolAcceptCode::Conflict;
    }
    if (entries_.size() >= maxCount) return MempoolAcceptCode::FullCount;
    // The first comparison keeps the subtraction from wrapping below zero. With a limit of
    // 67108864 and a candidate of 262144 bytes, the pool may already hold at most 66846720.
    if (candidate.size > maxTotalBytes || totalBytes_ > maxTotalBytes - candidate.size) {
        return MempoolAcceptCode::FullBytes;
    }

    // Copied first because the candidate is moved from in the call that also needs its key; the
    // outpoints below are mapped to this copy.
    const Hash256 txid = candidate.txid;
    std::map<Hash256, MempoolEntry>::iterator entry;
    try {
        entry = entries_.emplace(txid, std::move(candidate)).first;
    } catch (const std::bad_alloc&) {
        return MempoolAcceptCode::InternalFailure;
    }
    // Refers into the map's node, which stays in place until the entry is erased.
    const std::vector<TxInput>& inputs = entry->second.transaction.inputs;
    size_t inserted = 0;
    MempoolAcceptCode failure = MempoolAcceptCode::Accepted;
    try {
        // Only an outpoint the transaction itself names twice can already be there.
        for (; inserted < inputs.size(); ++inserted) {
            if (!spentOutpoints_.try_emplace(SpentBy(inputs[inserted]), txid).second) {
                failure = MempoolAcceptCode::Conflict;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        failure = MempoolAcceptCode::InternalFailure;
    }
    if (failure != MempoolAcceptCode::Accepted) {
        // Undoes just the outpoints this call added. For inputs A, B, A the third insertion fails
        // with inserted at 2, so A and B are erased. The entry goes last because inputs lives
        // inside it.
        for (size_t i = 0; i < inserted; ++i) spentOutpoints_.erase(SpentBy(inputs[i]));
        entries_.erase(entry);
        return failure;
    }
    // Added only once nothing can fail any more, so the rollback has no total to correct.
    totalBytes_ += entry->second.size;
    return MempoolAcceptCode::Accepted;
}

MempoolAcceptCode Mempool::ReadmitTransaction(const Transaction& tx, const ChainState& chain) {
    MempoolEntry candidate;
    if (const MempoolAcceptCode policy = CheckPolicy(tx, chain, candidate); policy != MempoolAcceptCode::Accepted) {
        return policy;
    }
    const Hash256 txid = candidate.txid;
    const MempoolAcceptCode result = Add(std::move(candidate), chain);
    if (result == MempoolAcceptCode::Accepted) {
        // Add has released this mutex by now; it is not recursive, so it could not have been held
        // across that call.
        std::lock_guard lock(mutex_);
        // The deque is not empty here: with maxCount 0 Add answers FullCount, and this branch is
        // not reached.
        if (readmitted_.size() >= maxCount) readmitted_.pop_front();
        readmitted_.push_back(txid);
    }
    return result;
}

std::vector<Transaction> Mempool::TakeReadmittedTransactions() {
    std::lock_guard lock(mutex_);
    std::vector<Transaction> pooled;
    for (const Hash256& txid : readmitted_) {
        // An id whose entry was dropped since it went back is passed over.
        if (const auto it = entries_.find(txid); it != entries_.end()) pooled.push_back(it->second.transaction);
    }
    // Cleared after the copying, so an exception in the loop leaves the ids for a later call.
    readmitted_.clear();
    return pooled;
}

bool Mempool::Contains(const Hash256& txid) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(txid);
}

std::set<OutPoint> Mempool::SpentOutpoints() const {
    std::lock_guard lock(mutex_);
    std::set<OutPoint> spent;
    // Both containers sort alike, so the end is the right hint for each insertion and no search is
    // needed.
    for (const auto& entry : spentOutpoints_) spent.insert(spent.end(), entry.first);
    return spent;
}

bool Mempool::Get(const Hash256& txid, MempoolEntry& out) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(txid);
    if (it == entries_.end()) return false;
    out = it->second;
    return true;
}

uint64_t Mempool::Size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

uint64_t Mempool::TotalBytes() const {
    std::lock_guard lock(mutex_);
    return totalBytes_;
}

// The readmitted ids stay; TakeReadmittedTransactions skips those that are no longer pooled.
void Mempool::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    spentOutpoints_.clear();
    totalBytes_ = 0;
}

// An id that is not pooled is ignored. RemoveForBlock relies on this, since its list holds
// transactions the pool never had and can name one entry several times.
void Mempool::RemoveEntryLocked(const Hash256& txid) {
    const auto it = entries_.find(txid);
    if (it == entries_.end()) return;
    for (const TxInput& in : it->second.transaction.inputs) {
        const auto spent = spentOutpoints_.find(SpentBy(in));
        if (spent != spentOutpoints_.end() && spent->second == it->first) spentOutpoints_.erase(spent);
    }
    totalBytes_ -= it->second.size;
    entries_.erase(it);
}

bool Mempool::RemoveForBlock(const std::vector<Block>& blocks) {
    std::vector<Hash256> ids;
    std::vector<OutPoint> spent;
    try {
        // Hashing is done before the lock, so other users of the pool do not wait for it. Index 0,
        // the coinbase, is left out.
        for (const Block& block : blocks) {
            for (size_t i = 1; i < block.transactions.size(); ++i) {
                const Transaction& tx = block.transactions[i];
                ids.push_back(ComputeTxid(tx));
                for (const TxInput& in : tx.inputs) spent.push_back(SpentBy(in));
            }
        }
    } catch (const std::exception&) {
        return false;
    }

    std::lock_guard lock(mutex_);
    try {
        // Confirmed transactions first, then the pooled ones that spend what the blocks spend. Nothing else can
        // go stale here: no entry spends another entry's output.
        for (const OutPoint& outpoint : spent) {
            // Say a block's T and the pooled P both spend A. The list then holds T and P; removing
            // T does nothing and P is dropped.
            if (const auto it = spentOutpoints_.find(outpoint); it != spentOutpoints_.end()) ids.push_back(it->second);
        }
    } catch (const std::exception&) {
        return false;
    }
    // Removal starts only when the list is complete, so a false return leaves the pool unchanged.
    for (const Hash256& id : ids) RemoveEntryLocked(id);
    return true;
}

bool Mempool::UpdateAfterBlock(const ChainState& chain, const std::vector<Block>& disconnected,
                               const std::vector<Block>& connected) {
    bool ok = true;
    // Without the full list of ids it is unknown which entries are stale, so all of them go.
    if (!RemoveForBlock(connected)) {
        Clear();
        ok = false;
    }
    {
        // This scope must end before the readmissions, because Add locks the same mutex.
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            // The iterator steps on before the entry can be erased; erasing from a map invalidates
            // only the iterator to the erased element.
            const auto current = it++;
            bool drop = false;
            try {
                uint64_t fee = 0;
                drop = chain.CheckTransactionAgainstTip(current->second.transaction, fee) != ValidationCode::Valid;
            } catch (const std::exception&) {
                // An entry that could not be checked is not kept.
                drop = true;
                ok = false;
            }
            if (drop) {
                const Hash256 txid = current->first;
                RemoveEntryLocked(txid);
            }
        }
    }
    // In chain order, so among disconnected transactions that conflict the one from the lower block wins.
    for (const Block& block : disconnected) {
        for (size_t i = 1; i < block.transactions.size(); ++i) {
            // Other refusals, such as Conflict, are ordinary outcomes and leave ok alone.
            if (ReadmitTransaction(block.transactions[i], chain) == MempoolAcceptCode::InternalFailure) ok = false;
        }
    }
    return ok;
}

bool Mempool::SelectTemplateTransactions(const ChainState& chain, std::vector<TemplateEntry>& out) const {
    std::vector<TemplateEntry> kept;
    {
        std::lock_guard lock(mutex_);
        try {
            kept.reserve(entries_.size());
            for (const auto& [txid, entry] : entries_) {
                uint64_t fee = 0;
                // The fee is computed afresh and goes into the copy only, as this method does not
                // change the pool.
                if (chain.CheckTransactionAgainstTip(entry.transaction, fee) != ValidationCode::Valid ||
                    !CargoFeeSufficient(entry.transaction, fee, cargoFeePerByte)) {
                    continue;
                }
                kept.emplace_back(entry).fee = fee;
            }
        } catch (const std::exception&) {
            return false;
        }
    }
    // Reached only after every entry was looked at, so a failure midway leaves the caller's list
    // alone.
    out = std::move(kept);
    return true;
}

}  // namespace tovu
