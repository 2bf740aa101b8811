// Authorization signs exactly what preparation showed, and submission writes the wallet file only after the node
// accepted the payment: the history record is sealed into complete file bytes while the password is at hand and
// committed later without it.
#include "agent/ipc/session/agent_wallet_session.h"
#include "core/amount.h"
#include "core/cargo_fee.h"
#include "wallet/wallet.h"

namespace tovu {

namespace {

// Locks the wallet on every way out of an operation that unlocked it.
class RelockOnExit {
  public:
    explicit RelockOnExit(Wallet& wallet) : wallet_(wallet) {}
    ~RelockOnExit() { wallet_.Lock(); }
    RelockOnExit(const RelockOnExit&) = delete;
    RelockOnExit& operator=(const RelockOnExit&) = delete;

  private:
    Wallet& wallet_;
};

// An automatic fee pays at least its rate times its size, without the product overflowing.
bool FeeCoversRate(uint64_t fee, uint64_t size, uint64_t rate) {
    return size != 0 && MAX_MONEY / size >= rate && fee >= size * rate;
}

}  // namespace

bool AgentWalletSession::RebuildSigned(const PreparedSpend& spend, Transaction& signedTx,
                                       const ChainParams& params) const {
    const ProposalSummary& s = spend.summary;
    const std::vector<WalletOutput>& coins = spend.reservedOutputs;
    const bool cargo = HasCargo(spend.unsignedTx);
    Transaction tx;
    if (cargo) {
        if (s.autoFee && !FeePriorityIsConsistent(s.feePriority, s.feeRate)) return false;
        if (!BuildSpend(wallet_, coins, s.recipient, s.amount, s.fee, spend.unsignedTx.cargo, tx, params)) return false;
        if (s.autoFee &&
            (SerializeTransaction(tx).size() != s.serializedSize || !FeeCoversRate(s.fee, s.serializedSize, s.feeRate))) {
            return false;
        }
    } else if (!s.autoFee) {
        if (!BuildPlainSpend(wallet_, coins, s.recipient, s.amount, s.fee, tx, params)) return false;
    } else {
        if (!FeePriorityIsConsistent(s.feePriority, s.feeRate) || s.serializedSize == 0) return false;
        FeeQuote quote;
        if (!BuildPlainSpendWithAutoFee(wallet_, coins, s.recipient, s.amount, FeePriority{s.feePriority, s.feeRate},
                                        tx, quote, params)) {
            return false;
        }
        if (quote.level != s.feePriority || quote.rate != s.feeRate || quote.fee != s.fee ||
            quote.size != s.serializedSize) {
            return false;
        }
        if (!FeeCoversRate(s.fee, s.serializedSize, s.feeRate)) return false;
        if (SerializeTransaction(tx).size() != s.serializedSize) return false;
    }
    signedTx = std::move(tx);
    return true;
}

bool AgentWalletSession::Authorize(const Hash256& proposalId, ByteSpan password, Transaction& signedTx,
                                   const ChainParams& params) {
    PreparedSpend* spend = FindSpend(proposalId);
    if (spend == nullptr || password.empty()) return false;
    // A spend already handed to the node keeps the transaction it was sent with.
    if (spend->submitted || spend->inFlight) return false;
    wallet_.Lock();
    RelockOnExit relock(wallet_);
    if (!wallet_.Unlock(password)) return false;

    Transaction tx;
    if (!RebuildSigned(*spend, tx, params)) return false;
    // The one comparison with what was shown: every byte but the signature's, which also makes the txid the
    // proposal id.
    if (SerializeUnsignedTransaction(tx) != spend->summary.unsignedTxBytes) return false;
    WalletHistoryUpdate update;
    if (!wallet_.PrepareHistoryUpdate(proposalId, tx, password, update, params)) return false;

    WipeSealedFile(*spend);
    spend->signedTx = tx;
    spend->historyUpdate = std::move(update);
    signedTx = std::move(tx);
    return true;
}

SubmissionOutcome AgentWalletSession::Submit(const Hash256& proposalId, const BroadcastHook& broadcast) {
    PreparedSpend* spend = FindSpend(proposalId);
    if (spend == nullptr) return SubmissionOutcome::Failed;
    if (spend->submitted) return SubmissionOutcome::Uncertain;
    if (!spend->signedTx || !spend->historyUpdate || !broadcast) return SubmissionOutcome::Failed;
    if (!spend->inFlight && !MarkInFlight(proposalId)) return SubmissionOutcome::Failed;

    const BroadcastResult result = broadcast(*spend->signedTx);
    // The hook runs outside the session; look the spend up again rather than trust a pointer across it.
    spend = FindSpend(proposalId);
    if (spend == nullptr) {
        return result == BroadcastResult::NotBroadcast ? SubmissionOutcome::Failed : SubmissionOutcome::Uncertain;
    }
    switch (result) {
        case BroadcastResult::NotBroadcast:
            spend->inFlight = false;
            return SubmissionOutcome::Failed;
        case BroadcastResult::Accepted:
            if (wallet_.CommitHistoryUpdate(*spend->historyUpdate, proposalId, *spend->signedTx)) {
                EraseSpend(*spend);
                return SubmissionOutcome::Committed;
            }
            spend->submitted = true;
            return SubmissionOutcome::HistoryFailed;
        default:
            // Uncertain, and any answer outside the three: the node may hold it, so it is never sent again.
            spend->submitted = true;
            return SubmissionOutcome::Uncertain;
    }
}

}  // namespace tovu
