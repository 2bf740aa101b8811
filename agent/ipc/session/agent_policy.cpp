/*
 * Checks a policy's limits, which AgentWalletSession::SetPolicy relies on before it adopts one,
 * and decides whether a payment's recipient is permitted.
 */
#include "agent/ipc/session/agent_policy.h"

#include <algorithm>

namespace tovu {

bool IsValidAgentPolicy(const AgentPolicy& policy) {
    if (policy.maximumAmount < 1 || policy.maximumAmount > MAX_MONEY) return false;
    if (policy.maximumFee > MAX_MONEY) return false;
    if (policy.allowedRecipients.size() > kMaxAllowedRecipients) return false;
    return std::ranges::all_of(policy.allowedRecipients,
                               [](const Bytes& r) { return r.size() == kRecipientCommitmentBytes; });
}

bool RecipientAllowed(const AgentPolicy& policy, ByteSpan recipient) {
    if (policy.allowedRecipients.empty()) return true;
    // Whole values are compared, so a shortened commitment does not match a valid policy's 32-byte
    // entries.
    return policy.allowedRecipients.contains(Bytes(recipient.begin(), recipient.end()));
}

}  // namespace tovu
