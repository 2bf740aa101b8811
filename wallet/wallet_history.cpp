// The history operations of the wallet object: recording a sent payment, installing a rescan's list, and the
// sealed update that the agent prepares with the password and commits without it.
#include <algorithm>

#include "core/amount.h"
#include "core/hash.h"
#include "core/transaction_signature.h"
#include "wallet/wallet.h"

namespace tovu {

namespace {
// Returns a pointer into the vector, valid only until the list grows or is replaced; null when the
// txid is absent.
WalletTransactionRecord* FindRecord(WalletHistory& history, const Hash256& txid) {
    const auto it = std::find_if(history.begin(), history.end(), [&](const auto& r) { return r.txid == txid; });
    return it == history.end() ? nullptr : &*it;
}
}  // namespace

bool Wallet::OutgoingRecord(const Transaction& tx, WalletTransactionRecord& record) const {
    Hash256 commitment{};
    if (!OwnershipCommitment(commitment)) return false;
    uint64_t leaving = 0;
    for (const auto& output : tx.outputs) {
        // An output whose script equals this wallet's commitment is change and is left out. With
        // outputs of 70 to someone else and 25 back, and a fee of 5, the record shows amount 70
        // and fee 5. A payment wholly to itself gives amount 0, still marked outgoing.
        const bool toSelf = output.script.size() == commitment.size() &&
                            std::equal(output.script.begin(), output.script.end(), commitment.begin());
        if (!toSelf && !AddMoney(leaving, output.value)) return false;
    }
    // Written only after the steps that can return false, so a refused payment leaves the caller's
    // record alone.
    record = WalletTransactionRecord{};
    record.txid = ComputeTxid(tx);
    record.direction = kWalletDirectionOutgoing;
    record.state = kWalletStatePending;
    record.amount = leaving;
    record.fee = tx.fee;
    return true;
}

bool Wallet::RecordOutgoingTransaction(const Transaction& tx, ByteSpan password, const ChainParams& params) {
    if (!Unlocked() || password.empty() || !VerifyTransactionSignature(tx, params)) return false;
    // Comes before the limit test, so a known payment still succeeds when the history is full.
    if (FindRecord(history_, ComputeTxid(tx)) != nullptr) return true;
    WalletTransactionRecord record;
    if (history_.size() >= kWalletMaxHistoryRecords || !OutgoingRecord(tx, record)) return false;
    // Save seals history_ itself, so the record must be in it first and is taken out again if the
    // save fails.
    history_.push_back(record);
    if (!Save(path_, password)) {
        history_.pop_back();
        return false;
    }
    return true;
}

bool Wallet::ReplaceHistory(const WalletHistory& records, ByteSpan password) {
    if (!Unlocked() || password.empty() || records.size() > kWalletMaxHistoryRecords) return false;
    // The old list is set aside, not dropped, so a failed save can bring it back.
    WalletHistory kept = std::move(history_);
    history_ = records;
    if (!Save(path_, password)) {
        history_ = std::move(kept);
        return false;
    }
    return true;
}

bool Wallet::PrepareHistoryUpdate(const Hash256& binding, const Transaction& tx, ByteSpan password,
                                  WalletHistoryUpdate& update, const ChainParams& params) const {
    if (!Unlocked() || password.empty() || !VerifyTransactionSignature(tx, params)) return false;
    WalletTransactionRecord record;
    if (!OutgoingRecord(tx, record)) return false;
    WalletHistory sealed = history_;
    if (const WalletTransactionRecord* present = FindRecord(sealed, record.txid)) {
        // A record already present is kept as it stands, so one that is confirmed does not fall
        // back to pending.
        record = *present;
    } else {
        if (sealed.size() >= kWalletMaxHistoryRecords) return false;
        sealed.push_back(record);
    }
    Bytes current;
    if (!ReadFileBytes(path_, current)) return false;
    WalletHistoryUpdate prepared;
    prepared.binding = binding;
    prepared.txid = record.txid;
    prepared.fullTxHash = ComputeFullTxHash(tx);
    // Ties the update to the file as it is now; the commit compares this digest before it
    // overwrites anything.
    prepared.fileDigest = ConsensusSha256(current);
    WipeBytes(current);
    prepared.record = record;
    if (!EncodeFile(sealed, password, prepared.sealedFile)) return false;
    // Reached only once the new image is complete; the image of an earlier update is wiped before
    // it is replaced.
    WipeBytes(update.sealedFile);
    update = std::move(prepared);
    return true;
}

bool Wallet::CommitHistoryUpdate(WalletHistoryUpdate& update, const Hash256& binding, const Transaction& tx) {
    // A used update is refused twice over, by its flag and by its emptied image, and the binding
    // must be the one given at preparation.
    if (!loaded_ || update.committed || update.sealedFile.empty() || update.binding != binding) return false;
    if (ComputeTxid(tx) != update.txid || ComputeFullTxHash(tx) != update.fullTxHash) return false;
    Bytes current;
    if (!ReadFileBytes(path_, current)) return false;
    // A save made since preparation changes the digest; writing the prepared image then would undo
    // that save.
    const bool unchanged = ConsensusSha256(current) == update.fileDigest;
    WipeBytes(current);
    // The file is written before memory changes, so a failed write leaves the history as it was
    // and the update can be tried again.
    if (!unchanged || !WriteFileBytes(path_, update.sealedFile)) return false;
    // On a wallet opened but not yet unlocked the list in memory is empty and gains just this
    // record; the next Unlock loads the full list from the file.
    if (WalletTransactionRecord* present = FindRecord(history_, update.txid)) {
        *present = update.record;
    } else {
        history_.push_back(update.record);
    }
    update.committed = true;
    WipeBytes(update.sealedFile);
    return true;
}

}  // namespace tovu
