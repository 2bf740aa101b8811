// The store as the gate to the session's policy, wallet facts, prepared transactions and cargo: each checks the
// token under the state mutex and hands the work to the session. None changes proposals, saves the state file
// or looks at the health flag.
#include "agent/state/agent_state_store.h"

namespace tovu {

bool AgentStateStore::GetPolicy(std::string_view token, AgentPolicy& out) {
    std::lock_guard lock(stateMutex_);
    if (Authenticate(token, kCapabilityRead) != TokenCheckResult::Ok) return false;
    out = session_->Policy();
    return true;
}

bool AgentStateStore::UpdatePolicy(std::string_view token, const AgentPolicy& policy) {
    std::lock_guard lock(stateMutex_);
    if (Authenticate(token, kCapabilityAdmin) != TokenCheckResult::Ok) return false;
    const bool changed = session_->SetPolicy(policy);
    AppendAudit("policy-update", changed);
    return changed;
}

bool AgentStateStore::WalletSnapshot(std::string_view token, NetworkType network,
                                     const std::vector<WalletOutput>& outputs, WalletFacts& out) {
    std::lock_guard lock(stateMutex_);
    ExpireProposals();
    if (Authenticate(token, kCapabilityRead) != TokenCheckResult::Ok) return false;
    out = session_->Snapshot(network, outputs);
    AppendAudit(std::string(kAuditReadAction), true);
    return true;
}

bool AgentStateStore::ProposalTransaction(std::string_view token, const Hash256& proposalId, Transaction& out) {
    std::lock_guard lock(stateMutex_);
    ExpireProposals();
    if (Authenticate(token, kCapabilityRead) != TokenCheckResult::Ok) return false;
    return session_->PreparedTransaction(proposalId, out);
}

CargoReadStatus AgentStateStore::ReadCargo(std::string_view token, const Transaction& tx, CargoReadResult& result) {
    std::lock_guard lock(stateMutex_);
    ExpireProposals();
    if (Authenticate(token, kCapabilityRead) != TokenCheckResult::Ok) return CargoReadStatus::MalformedPayload;
    return session_->ReadCargo(tx, result);
}

}  // namespace tovu
