#pragma once
// The wallet agent's one holder of its opened wallet: the spending policy every proposal must satisfy, the spend
// behind each live proposal, and the password kept for cargo reading when the agent was started to unlock.
//
// The session never talks to the node and never writes a file itself: node data arrives as arguments, broadcasts
// go through the hook the caller passes, and the wallet file is written only by the wallet core's history commit.
// The wallet stays locked between calls; an operation that needs its secret keys unlocks it and locks it again
// before it returns.
//
// No lock of its own: the state store is the only caller and never lets two calls overlap. Refusals are plain
// false results (or the failed outcome) that change nothing; only allocation failure and HashFailure propagate.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/ipc/session/agent_policy.h"
#include "agent/ipc/session/cargo_read.h"
#include "agent/ipc/session/node_hooks.h"
#include "agent/ipc/session/prepared_spend.h"
#include "core/network_type.h"
#include "core/secure_bytes.h"
#include "core/transaction.h"
#include "core/types.h"
#include "wallet/wallet_output.h"
#include "wallet/wallet_record.h"
#include "wallet/wallet_spend.h"

namespace tovu {

struct ChainParams;
class Wallet;

// A builder takes at most this many of the node's outputs.
inline constexpr size_t kMaxSessionWalletOutputs = 1000;
// A builder refuses a new spend while this many are not submitted.
inline constexpr size_t kMaxUnsubmittedSpends = 128;
// MarkInFlight refuses while this many are submitted or in flight.
inline constexpr size_t kMaxInFlightSpends = 128;

// What the read methods show of the wallet.
struct WalletFacts {
    std::string address;  // for the agent's network
    Hash256 ownershipCommitment{};
    uint64_t confirmedBalance = 0;
    uint64_t spendableBalance = 0;
    // A copy of the wallet's in-memory history, taken at the snapshot.
    WalletHistory history;
};

enum class SubmissionOutcome : uint8_t {
    // Not broadcast, or refused before broadcasting; the spend may be submitted again.
    Failed = 0,
    // Accepted by the node and recorded in the wallet history; the spend is gone.
    Committed = 1,
    // Outcome unknown, or the spend had been submitted before; kept as submitted.
    Uncertain = 2,
    // Accepted by the node, but the history commit failed; kept as submitted.
    HistoryFailed = 3,
};

class AgentWalletSession {
  public:
    // Borrows the wallet, which must outlive the session.
    AgentWalletSession(Wallet& wallet, AgentPolicy policy);
    ~AgentWalletSession();
    AgentWalletSession(const AgentWalletSession&) = delete;
    AgentWalletSession& operator=(const AgentWalletSession&) = delete;

    // Wipes the password kept so far, then keeps a copy of this one; the caller wipes its own.
    void KeepPassword(ByteSpan password);
    bool HasKeptPassword() const { return !keptPassword_.empty(); }

    // Replaces the policy when it passes IsValidAgentPolicy; false leaves the old one in force.
    bool SetPolicy(const AgentPolicy& policy);
    AgentPolicy Policy() const { return policy_; }

    // Address, commitment, balances over `outputs` and a copy of the history; works on a locked wallet. May throw
    // HashFailure.
    WalletFacts Snapshot(NetworkType network, const std::vector<WalletOutput>& outputs) const;

    // A copy of the spend's unsigned transaction; false when no spend has that id.
    bool PreparedTransaction(const Hash256& proposalId, Transaction& out) const;
    // Drops the spend (its sealed bytes wiped); false when there is none or it is submitted.
    bool ReleaseSpend(const Hash256& proposalId);
    // Admits an authorized spend for broadcast; true again for one already admitted. False for an unknown,
    // submitted or unsigned spend, or while kMaxInFlightSpends are submitted or in flight.
    bool MarkInFlight(const Hash256& proposalId);
    // Takes back the admission, for when the store could not save the submitting state. Unknown ids are ignored.
    void ClearInFlight(const Hash256& proposalId);

    // The four builders: policy checks, coin selection over the node's `walletOutputs` (in its order), the
    // unsigned transaction and its id, and a new prepared spend. None needs the password. On true `summary` (and
    // `fees`) are filled; on false nothing changed. May throw HashFailure.
    bool BuildAutoFee(const std::vector<WalletOutput>& walletOutputs, ByteSpan recipient, uint64_t amount,
                      const FeePriority& priority, ProposalSummary& summary);
    bool BuildCargoAutoFee(const std::vector<WalletOutput>& walletOutputs, ByteSpan recipient, uint64_t amount,
                           const FeePriority& priority, const EncryptedNote& note, uint64_t surchargePerByte,
                           ProposalSummary& summary, ProposalFees& fees);
    bool BuildFixedFee(const std::vector<WalletOutput>& walletOutputs, ByteSpan recipient, uint64_t amount,
                       uint64_t fee, ProposalSummary& summary);
    bool BuildCargoFixedFee(const std::vector<WalletOutput>& walletOutputs, ByteSpan recipient, uint64_t amount,
                            uint64_t baseFee, const EncryptedNote& note, uint64_t surchargePerByte,
                            ProposalSummary& summary, ProposalFees& fees);

    // Unlocks with the password, signs the spend again from its reserved outputs, accepts the result only when it
    // is byte for byte the prepared transaction but for its signature, and seals the history update for it. The
    // wallet is locked when this returns; no copy of the password is kept. May throw HashFailure.
    bool Authorize(const Hash256& proposalId, ByteSpan password, Transaction& signedTx, const ChainParams& params);
    // Broadcasts the authorized spend once and, when the node accepted it, commits its history update without
    // the password. May throw HashFailure.
    SubmissionOutcome Submit(const Hash256& proposalId, const BroadcastHook& broadcast);

    // The transaction's cargo, decrypted with the wallet's key; with a kept password the wallet is unlocked for
    // this one read and locked again. May throw HashFailure.
    CargoReadStatus ReadCargo(const Transaction& tx, CargoReadResult& result);

    // The spend list in creation order (after a load, the state file's order), for the store's saves.
    const std::vector<PreparedSpend>& Spends() const { return spends_; }
    // The store's load, and the store's rollback of a change it could not save, replace the list as a whole.
    void ReplaceSpends(std::vector<PreparedSpend> spends) { spends_ = std::move(spends); }
    const Wallet& WalletObject() const { return wallet_; }

  private:
    PreparedSpend* FindSpend(const Hash256& proposalId);
    const PreparedSpend* FindSpend(const Hash256& proposalId) const;
    // Wipes and removes one spend of the list, keeping the others' order.
    void EraseSpend(const PreparedSpend& spend);
    // How the fee of a spend was found, as the summary records it.
    struct FeeFields {
        bool autoFee = false;
        uint8_t level = kFeeLevelStandard;
        uint64_t rate = 0;
        uint64_t size = 0;
    };
    // Fills the summary from the transaction and adds the spend, unless its id is already held or the list is
    // full; `summary` is written only on success.
    bool CompleteSpend(Transaction tx, std::vector<WalletOutput> reserved, uint64_t inputTotal,
                       const FeeFields& feeFields, ProposalSummary& summary);
    bool EntryChecks(const std::vector<WalletOutput>& walletOutputs, ByteSpan recipient, uint64_t amount) const;
    bool RebuildSigned(const PreparedSpend& spend, Transaction& signedTx, const ChainParams& params) const;

    Wallet& wallet_;
    AgentPolicy policy_;
    std::vector<PreparedSpend> spends_;
    SecureBytes keptPassword_;
};

// Whether a fee level and rate belong together: slow 1, standard 2, fast 4, custom any rate above 0.
bool FeePriorityIsConsistent(uint8_t level, uint64_t rate);

// Coins for `amount` + `fee` taken in list order (each outpoint once; confirmed, spendable, owned by exactly the
// wallet's commitment, value within MAX_MONEY), after the builders' entry checks and the policy's fee bound. On
// true `tx` is the unsigned payment carrying a copy of `note`, `reserved` the taken outputs in input order and
// `inputTotal` their sum; on false all three are untouched. May throw HashFailure.
bool SelectCoinsWithFee(const Wallet& wallet, const std::vector<WalletOutput>& walletOutputs, ByteSpan recipient,
                        uint64_t amount, uint64_t fee, const EncryptedNote& note, const AgentPolicy& policy,
                        Transaction& tx, std::vector<WalletOutput>& reserved, uint64_t& inputTotal);

// The outputs each input of `tx` spends, in input order (the first match of duplicates); empty as soon as one
// input matches none.
std::vector<WalletOutput> FindSpentOutputs(const std::vector<WalletOutput>& walletOutputs, const Transaction& tx);

}  // namespace tovu
