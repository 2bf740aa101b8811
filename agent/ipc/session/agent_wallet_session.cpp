/*
 * Keeps the agent's state around one wallet: the policy, a password and the prepared spends,
 * looked up by proposal id. A signed spend is reserved with MarkInFlight and given back with
 * ClearInFlight, while ReleaseSpend drops one that was not submitted. FindSpend returns pointers
 * into spends_, so they are good only until that list changes.
 */
#include "agent/ipc/session/agent_wallet_session.h"

#include <algorithm>

#include "core/hash.h"
#include "wallet/wallet.h"

namespace tovu {

AgentWalletSession::AgentWalletSession(Wallet& wallet, AgentPolicy policy)
    : wallet_(wallet), policy_(std::move(policy)) {}

AgentWalletSession::~AgentWalletSession() { Wipe(keptPassword_); }

void AgentWalletSession::KeepPassword(ByteSpan password) {
    // Wiping first rather than assigning over it: a shorter password would leave the old one's tail behind.
    Wipe(keptPassword_);
    keptPassword_.assign(password.begin(), password.end());
}

bool AgentWalletSession::SetPolicy(const AgentPolicy& policy) {
    // A refused policy leaves the previous one in force.
    if (!IsValidAgentPolicy(policy)) return false;
    policy_ = policy;
    return true;
}

WalletFacts AgentWalletSession::Snapshot(NetworkType network, const std::vector<WalletOutput>& outputs) const {
    WalletFacts facts;
    facts.address = wallet_.Address(network);
    if (wallet_.IsLoaded()) facts.ownershipCommitment = ConsensusSha256(wallet_.SigningPublicKey());
    const WalletBalance balance = ComputeWalletBalance(wallet_, outputs);
    facts.confirmedBalance = balance.confirmed;
    facts.spendableBalance = balance.spendable;
    facts.history = wallet_.History();
    return facts;
}

PreparedSpend* AgentWalletSession::FindSpend(const Hash256& proposalId) {
    const auto it = std::ranges::find(spends_, proposalId, [](const PreparedSpend& s) { return s.summary.proposalId; });
    return it == spends_.end() ? nullptr : &*it;
}

const PreparedSpend* AgentWalletSession::FindSpend(const Hash256& proposalId) const {
    // The cast only shares the search; the result becomes const again and nothing is modified.
    return const_cast<AgentWalletSession*>(this)->FindSpend(proposalId);
}

bool AgentWalletSession::PreparedTransaction(const Hash256& proposalId, Transaction& out) const {
    const PreparedSpend* spend = FindSpend(proposalId);
    if (spend == nullptr) return false;
    out = spend->unsignedTx;
    return true;
}

void AgentWalletSession::EraseSpend(const PreparedSpend& spend) {
    // The index comes from the address, so `spend` must be an element of spends_ itself, not a
    // copy. The sealed file is wiped before the erase, and the caller's reference is no longer
    // usable afterwards.
    const auto it = spends_.begin() + (&spend - spends_.data());
    WipeSealedFile(*it);
    spends_.erase(it);
}

bool AgentWalletSession::ReleaseSpend(const Hash256& proposalId) {
    const PreparedSpend* spend = FindSpend(proposalId);
    if (spend == nullptr || spend->submitted) return false;
    EraseSpend(*spend);
    return true;
}

bool AgentWalletSession::MarkInFlight(const Hash256& proposalId) {
    PreparedSpend* spend = FindSpend(proposalId);
    if (spend == nullptr || spend->submitted) return false;
    if (!spend->signedTx || !spend->historyUpdate) return false;
    // Answered before the count, so repeating the call succeeds even when the limit is reached by
    // spends that include this one.
    if (spend->inFlight) return true;
    // Submitted spends take up places too, so ClearInFlight on one of them frees none.
    const auto busy = std::ranges::count_if(spends_, [](const PreparedSpend& s) { return s.submitted || s.inFlight; });
    if (static_cast<size_t>(busy) >= kMaxInFlightSpends) return false;
    spend->inFlight = true;
    return true;
}

void AgentWalletSession::ClearInFlight(const Hash256& proposalId) {
    // An unknown id is ignored, so this may follow a release of the same spend.
    if (PreparedSpend* spend = FindSpend(proposalId)) spend->inFlight = false;
}

}  // namespace tovu
