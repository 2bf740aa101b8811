#pragma once
// The agent's spending policy: the largest payment, the largest total fee, and the recipients a payment may go
// to. It lives in memory only; a restart returns to the defaults the program's main gives.
#include <cstddef>
#include <cstdint>
#include <set>

#include "core/amount.h"
#include "core/types.h"

namespace tovu {

inline constexpr size_t kMaxAllowedRecipients = 128;
inline constexpr size_t kRecipientCommitmentBytes = 32;

struct AgentPolicy {
    // 1 to MAX_MONEY: a payment amount above it is refused.
    uint64_t maximumAmount = MAX_MONEY;
    // 0 to MAX_MONEY: a total fee (network fee plus cargo surcharge) above it is refused.
    uint64_t maximumFee = MAX_MONEY;
    // Ownership commitments of 32 bytes, ordered byte-wise; empty allows every recipient.
    std::set<Bytes> allowedRecipients;

    friend bool operator==(const AgentPolicy&, const AgentPolicy&) = default;
};

// The limits of a policy: the amount bound in 1..MAX_MONEY, the fee bound at most MAX_MONEY, at most 128
// recipients of exactly 32 bytes each.
bool IsValidAgentPolicy(const AgentPolicy& policy);

// Whether the policy lets a payment go to `recipient`: every recipient when the set is empty, else its members.
bool RecipientAllowed(const AgentPolicy& policy, ByteSpan recipient);

}  // namespace tovu
