// The proposal book: preparing, authorizing, submitting and cancelling payments, and the expiry and pruning of
// their records. Every change is saved before the operation answers; a failed save is either rolled back (memory
// and file agree again) or clears the health flag.
#include <algorithm>

#include "agent/state/agent_state_store.h"

namespace tovu {

// Linear scan by id. The returned pointer aims into proposals_, so it holds only while stateMutex_
// is kept and no record is added, erased or replaced; callers look the record up again after
// either.
ProposalRecord* AgentStateStore::FindProposal(const Hash256& proposalId) {
    for (auto& record : proposals_) {
        if (record.summary.proposalId == proposalId) return &record;
    }
    return nullptr;
}

// Swaps the summary for a default one that keeps just the proposal id, so the payment details are
// gone while the id can still be found. The created and expiry times stay as they were.
void AgentStateStore::ScrubProposal(ProposalRecord& record, ProposalState state) {
    ProposalSummary scrubbed;
    scrubbed.proposalId = record.summary.proposalId;
    record.summary = std::move(scrubbed);
    record.state = state;
}

// Walks from the front, where the earliest prepared records sit because Prepare appends, and
// erases finished ones until the limit is met. With two finished records too many, the first two
// finished go and open ones between them are stepped over. Any erase invalidates pointers from
// FindProposal.
void AgentStateStore::PruneFinishedProposals() {
    size_t finished =
        static_cast<size_t>(std::count_if(proposals_.begin(), proposals_.end(),
                                          [](const ProposalRecord& r) { return IsFinishedProposalState(r.state); }));
    for (auto it = proposals_.begin(); finished > kMaxFinishedProposals && it != proposals_.end();) {
        if (IsFinishedProposalState(it->state)) {
            it = proposals_.erase(it);
            --finished;
        } else {
            ++it;
        }
    }
}

// Shared path of the four Prepare variants. `build` runs with stateMutex_ held and must fill in
// the summary, including its proposal id. `out` is written only on success.
bool AgentStateStore::Prepare(std::string_view token, uint64_t lifetime,
                              const std::function<bool(ProposalSummary&)>& build, ProposalRecord& out) {
    std::lock_guard lock(stateMutex_);
    // Expiry comes first so that the open count below is taken on up-to-date records.
    ExpireProposals();
    if (!healthy_ || Authenticate(token, kCapabilityPrepare) != TokenCheckResult::Ok) return false;
    // Both ends are inclusive: 0 is refused, 1 and the maximum itself are accepted.
    if (lifetime < 1 || lifetime > kMaxProposalLifetimeSeconds) {
        AppendAudit("prepare", false);
        return false;
    }
    const size_t open = static_cast<size_t>(std::count_if(
        proposals_.begin(), proposals_.end(), [](const ProposalRecord& r) { return IsOpenProposalState(r.state); }));
    // Reaching the limit already refuses, so the record added below can at most fill the last open
    // place.
    if (open >= kMaxOpenProposals) {
        AppendAudit("prepare", false);
        return false;
    }
    ProposalSummary summary;
    // Set before `build` runs, so a builder can still overwrite it.
    summary.feePriority = kFeeLevelStandard;
    if (!build(summary)) {
        AppendAudit("policy-denied", false);
        return false;
    }
    // Copied out because the summary is moved into the record below, while the id is still needed
    // for rollback and audit.
    const Hash256 id = summary.proposalId;
    if (FindProposal(id) != nullptr) {
        (void)session_->ReleaseSpend(id);
        AppendAudit("duplicate-proposal", false, id);
        return false;
    }
    ProposalRecord record;
    record.summary = std::move(summary);
    record.created = Now();
    // An absolute time: prepared at 1000 with a lifetime of 600, the record expires at 1600.
    record.expiry = Now() + lifetime;
    record.state = ProposalState::Prepared;
    proposals_.push_back(std::move(record));
    if (!Save()) {
        // The lock has been held since the push, so the last record is still the one just added.
        proposals_.pop_back();
        (void)session_->ReleaseSpend(id);
        AppendAudit("state-persistence", false, id);
        return false;
    }
    out = proposals_.back();
    AppendAudit("prepared", true, id);
    return true;
}

bool AgentStateStore::PrepareAutoFee(std::string_view token, const std::vector<WalletOutput>& outputs,
                                     ByteSpan recipient, uint64_t amount, const FeePriority& priority,
                                     uint64_t lifetime, ProposalRecord& out) {
    // The lambda captures by reference, which works because Prepare calls it before returning and
    // does not keep it.
    return Prepare(
        token, lifetime,
        [&](ProposalSummary& s) { return session_->BuildAutoFee(outputs, recipient, amount, priority, s); }, out);
}

bool AgentStateStore::PrepareFixedFee(std::string_view token, const std::vector<WalletOutput>& outputs,
                                      ByteSpan recipient, uint64_t amount, uint64_t fee, uint64_t lifetime,
                                      ProposalRecord& out) {
    return Prepare(
        token, lifetime,
        [&](ProposalSummary& s) { return session_->BuildFixedFee(outputs, recipient, amount, fee, s); }, out);
}

bool AgentStateStore::PrepareCargoAutoFee(std::string_view token, const std::vector<WalletOutput>& outputs,
                                          ByteSpan recipient, uint64_t amount, const FeePriority& priority,
                                          const EncryptedNote& note, uint64_t surchargePerByte, uint64_t lifetime,
                                          ProposalRecord& out, ProposalFees& fees) {
    // `fees` goes straight to the builder, unlike `out`, so it may have been written even when a
    // later step makes Prepare return false. Use it only after true.
    return Prepare(
        token, lifetime,
        [&](ProposalSummary& s) {
            return session_->BuildCargoAutoFee(outputs, recipient, amount, priority, note, surchargePerByte, s, fees);
        },
        out);
}

bool AgentStateStore::PrepareCargoFixedFee(std::string_view token, const std::vector<WalletOutput>& outputs,
                                           ByteSpan recipient, uint64_t amount, uint64_t baseFee,
                                           const EncryptedNote& note, uint64_t surchargePerByte, uint64_t lifetime,
                                           ProposalRecord& out, ProposalFees& fees) {
    return Prepare(
        token, lifetime,
        [&](ProposalSummary& s) {
            return session_->BuildCargoFixedFee(outputs, recipient, amount, baseFee, note, surchargePerByte, s, fees);
        },
        out);
}

bool AgentStateStore::AuthorizeProposal(std::string_view token, const Hash256& proposalId, ByteSpan password,
                                        Transaction& signedTx, const ChainParams& params) {
    std::lock_guard lock(stateMutex_);
    ExpireProposals();
    if (!healthy_ || Authenticate(token, kCapabilityAuthorize) != TokenCheckResult::Ok) return false;
    ProposalRecord* record = FindProposal(proposalId);
    // The order matters: the session sees the password only for a known record that is still
    // prepared. All three refusals leave the same audit entry.
    if (record == nullptr || record->state != ProposalState::Prepared ||
        !session_->Authorize(proposalId, password, signedTx, params)) {
        AppendAudit("authorization", false, proposalId);
        return false;
    }
    record->state = ProposalState::Authorized;
    if (!Save()) {
        // The signed spend is in memory but the file still says prepared: stop moving money.
        healthy_ = false;
        AppendAudit("state-persistence", false, proposalId);
        return false;
    }
    AppendAudit("authorization", true, proposalId);
    return true;
}

// Runs in three steps: claim the proposal and save it as submitting under stateMutex_, broadcast
// with that lock released, then lock again and record the outcome. Only a committed outcome
// returns true.
bool AgentStateStore::SubmitProposal(std::string_view token, const Hash256& proposalId,
                                     const BroadcastHook& broadcast) {
    std::unique_lock state(stateMutex_);
    ExpireProposals();
    if (!healthy_ || Authenticate(token, kCapabilitySubmit) != TokenCheckResult::Ok) return false;
    ProposalRecord* record = FindProposal(proposalId);
    // A second submission of the same id ends here, since the first has already moved the record
    // out of Authorized. Unknown and merely prepared proposals get the same audit entry.
    if (record == nullptr || record->state != ProposalState::Authorized) {
        AppendAudit("submission-replay", false, proposalId);
        return false;
    }
    // An empty hook is refused before anything is marked or saved, so there is nothing to undo.
    if (!broadcast) {
        AppendAudit("submission", false, proposalId);
        return false;
    }
    bool admitted = false;
    {
        // Here submitMutex_ is taken inside stateMutex_. The broadcast below must therefore
        // release it before locking stateMutex_ again; waiting for the state lock while holding it
        // could deadlock.
        std::lock_guard submit(submitMutex_);
        admitted = session_->MarkInFlight(proposalId);
    }
    if (!admitted) {
        AppendAudit("submission-capacity", false, proposalId);
        return false;
    }
    record->state = ProposalState::Submitting;
    if (!Save()) {
        // Undoes both the record state and the in-flight mark, so the proposal can be submitted
        // again.
        record->state = ProposalState::Authorized;
        session_->ClearInFlight(proposalId);
        AppendAudit("submission-state-persistence", false, proposalId);
        return false;
    }

    // The saved submitting state is what a restart during the broadcast finds, and turns into uncertain, so a
    // broadcast whose outcome is unknown is never repeated. No other operation changes a submitting record.
    state.unlock();
    SubmissionOutcome outcome;
    {
        std::lock_guard submit(submitMutex_);
        outcome = session_->Submit(proposalId, broadcast);
    }
    state.lock();

    // Other operations may have added or erased records while the lock was free, so the earlier
    // pointer can no longer be used.
    record = FindProposal(proposalId);
    if (record == nullptr) return false;
    std::string action;
    switch (outcome) {
        case SubmissionOutcome::Committed:
            ScrubProposal(*record, ProposalState::Submitted);
            action = "submission";
            break;
        case SubmissionOutcome::Uncertain:
            ScrubProposal(*record, ProposalState::SubmissionUncertain);
            action = "submission-uncertain";
            break;
        case SubmissionOutcome::HistoryFailed:
            ScrubProposal(*record, ProposalState::SubmissionUncertain);
            action = "submission-history-failed";
            break;
        case SubmissionOutcome::Failed:
        default:
            // The summary is kept and the state goes back, so a failed submission can be retried.
            // It shares its action text with a committed one; the success flag tells them apart.
            record->state = ProposalState::Authorized;
            action = "submission";
            break;
    }
    PruneFinishedProposals();
    if (!Save()) {
        // Pruning may have moved records or erased this very one, hence the new lookup and the
        // null check.
        record = FindProposal(proposalId);
        // The file holds the proposal as submitting, which the next load turns into uncertain; memory must not
        // promise more than that.
        if (record != nullptr && record->state != ProposalState::SubmissionUncertain) {
            ScrubProposal(*record, ProposalState::SubmissionUncertain);
        }
        // From here on Prepare, AuthorizeProposal, SubmitProposal and CancelProposal refuse at
        // their health check; ProposalStatus still answers.
        healthy_ = false;
        AppendAudit("submission-state-persistence", false, proposalId);
        return false;
    }
    const bool committed = outcome == SubmissionOutcome::Committed;
    AppendAudit(std::move(action), committed, proposalId);
    return committed;
}

// Needs the prepare capability, not a separate one. Cancelling twice succeeds both times, the
// second time without a save or an audit entry.
bool AgentStateStore::CancelProposal(std::string_view token, const Hash256& proposalId) {
    std::lock_guard lock(stateMutex_);
    ExpireProposals();
    if (!healthy_ || Authenticate(token, kCapabilityPrepare) != TokenCheckResult::Ok) return false;
    ProposalRecord* record = FindProposal(proposalId);
    if (record == nullptr) return false;
    if (record->state == ProposalState::Cancelled) return true;
    // A submitting record is refused because its broadcast may be under way, and the other
    // finished states cannot be turned into cancelled.
    if (record->state != ProposalState::Prepared && record->state != ProposalState::Authorized) {
        AppendAudit("cancel", false, proposalId);
        return false;
    }
    // Whole copies are taken before the first change, because pruning may erase other records too
    // and restoring this one alone would not be enough.
    std::vector<ProposalRecord> proposalsBefore = proposals_;
    std::vector<PreparedSpend> spendsBefore = session_->Spends();
    (void)session_->ReleaseSpend(proposalId);
    ScrubProposal(*record, ProposalState::Cancelled);
    PruneFinishedProposals();
    if (!Save()) {
        // Puts records and spends back together, so an authorized proposal regains both its state
        // and its spend. `record` must not be used after this.
        proposals_ = std::move(proposalsBefore);
        session_->ReplaceSpends(std::move(spendsBefore));
        AppendAudit("state-persistence", false, proposalId);
        return false;
    }
    AppendAudit("cancel", true, proposalId);
    return true;
}

// Does not look at the health flag, so status can be read after a failed save has stopped
// payments. The caller chooses the capability through `required`.
ProposalLookup AgentStateStore::ProposalStatus(std::string_view token, uint32_t required, const Hash256& proposalId,
                                               ProposalRecord& out) {
    std::lock_guard lock(stateMutex_);
    ExpireProposals();
    switch (Authenticate(token, required)) {
        case TokenCheckResult::Ok:
            break;
        case TokenCheckResult::CapabilityDenied:
            return ProposalLookup::CapabilityDenied;
        // Every result other than Ok and a denied capability is reported as unauthorized.
        default:
            return ProposalLookup::Unauthorized;
    }
    const ProposalRecord* record = FindProposal(proposalId);
    if (record == nullptr) return ProposalLookup::NotFound;
    // A copy, since the record may change or vanish once the lock is released.
    out = *record;
    return ProposalLookup::Found;
}

}  // namespace tovu
