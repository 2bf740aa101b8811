/*
 * Keeps the token table behind the agent's access checks and ages out tokens and proposals as
 * operations arrive. A presented token is decoded from hex, hashed and matched against the stored
 * hashes, and refusals and table changes go into the audit log. Public operations take the state
 * mutex once and then call private helpers that rely on it being held. Those that check, issue,
 * register or revoke a token run ExpireProposals before they look at the table, so stale entries
 * neither match nor take up room. The health flag starts as the result of loading the state file
 * and drops when a save after an expiry fails.
 */
#include "agent/state/agent_state_store.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "core/hash.h"
#include "core/secure_bytes.h"

namespace tovu {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper-case digits are refused: tokens travel in one spelling only
}

// The token's 32 raw bytes, wiped when the holder goes.
struct TokenBytes {
    std::array<uint8_t, 32> bytes{};
    ~TokenBytes() { Cleanse(bytes.data(), bytes.size()); }
};

// The length test comes first because the loop reads up to index 63 without further checks. Each
// pair gives one byte: "1f" becomes 1 << 4 | 15 = 31. On false, `out` may be partly filled, so
// callers must not use it.
bool DecodeToken(std::string_view text, TokenBytes& out) {
    if (text.size() != kTokenTextLength) return false;
    for (size_t i = 0; i < out.bytes.size(); ++i) {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

Hash256 HashToken(const TokenBytes& token) { return ConsensusSha256(ByteSpan(token.bytes.data(), token.bytes.size())); }

bool SameHash(const Hash256& a, const Hash256& b) { return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0; }

bool LifetimeInRange(uint64_t lifetime) { return lifetime >= 1 && lifetime <= kMaxTokenLifetimeSeconds; }

}  // namespace

std::string_view ProposalStateText(ProposalState state) {
    switch (state) {
        case ProposalState::Prepared:
            return "prepared";
        case ProposalState::Authorized:
            return "authorized";
        case ProposalState::Submitting:
            return "submitting";
        case ProposalState::Submitted:
            return "submitted";
        case ProposalState::SubmissionUncertain:
            return "submission_uncertain";
        case ProposalState::Cancelled:
            return "cancelled";
        case ProposalState::Expired:
            return "expired";
    }
    // Reached only by a value outside the enumeration, which a cast can produce.
    return "unknown";
}

// SubmissionUncertain belongs neither here nor to the finished states, so the two predicates are
// not each other's opposite.
bool IsOpenProposalState(ProposalState state) {
    return state == ProposalState::Prepared || state == ProposalState::Authorized || state == ProposalState::Submitting;
}

bool IsFinishedProposalState(ProposalState state) {
    return state == ProposalState::Submitted || state == ProposalState::Cancelled || state == ProposalState::Expired;
}

AgentStateStore::AgentStateStore(AgentWalletSession& session, std::string auditPath, ClockHook clock,
                                 std::string statePath, NetworkType network, PreCommitHook preCommit)
    : session_(&session),
      auditPath_(std::move(auditPath)),
      clock_(std::move(clock)),
      statePath_(std::move(statePath)),
      network_(network),
      preCommit_(std::move(preCommit)),
      audit_(auditPath_) {
    // Loading the trail first raises its next id past those in the file, so events appended later
    // continue the numbering.
    audit_.Load();
    std::lock_guard lock(stateMutex_);
    healthy_ = Load();
}

bool AgentStateStore::Healthy() const {
    std::lock_guard lock(stateMutex_);
    return healthy_;
}

void AgentStateStore::AppendAudit(std::string action, bool success, const Hash256& proposalId) {
    audit_.Append(std::move(action), success, proposalId, Now());
}

// Needs the state mutex: `found` points into tokens_, which must not change before the last use. A
// malformed token and an unknown one give the same result and the same audit event.
TokenCheckResult AgentStateStore::Authenticate(std::string_view token, uint32_t required) {
    TokenBytes bytes;
    if (!DecodeToken(token, bytes)) {
        AppendAudit("authentication", false);
        return TokenCheckResult::Unauthorized;
    }
    const Hash256 hash = HashToken(bytes);
    // Every entry is compared in full and in constant time, so timing tells nothing about partial matches.
    const SessionToken* found = nullptr;
    for (const auto& entry : tokens_) {
        // SameHash stands on the left of && so that it still runs after a match; the other way
        // round, the scan would skip the remaining comparisons.
        if (SameHash(entry.tokenHash, hash) && found == nullptr) found = &entry;
    }
    // Expiry before capability: an expired token is unknown, whatever it may do.
    if (found == nullptr || Now() >= found->expiry) {
        AppendAudit("authentication", false);
        return TokenCheckResult::Unauthorized;
    }
    // One shared bit is enough: a requirement of 3 is met by a token with 6, since 6 & 3 = 2. A
    // requirement of 0 would deny every token.
    if ((found->capabilities & required) == 0) {
        AppendAudit("capability-denied", false);
        return TokenCheckResult::CapabilityDenied;
    }
    return TokenCheckResult::Ok;
}

void AgentStateStore::ExpireProposals() {
    // One clock reading serves the whole pass, so tokens and proposals are judged at the same
    // instant.
    const uint64_t now = Now();
    // Same boundary as in Authenticate: a token with expiry 1000 is gone once the clock reads
    // 1000. Dropping tokens alone does not set `expired` and so causes no save.
    std::erase_if(tokens_, [now](const SessionToken& t) { return t.expiry <= now; });
    bool expired = false;
    for (auto& record : proposals_) {
        // Submitting and uncertain proposals are passed over whatever their expiry, because their
        // transaction may already have reached the node.
        if ((record.state == ProposalState::Prepared || record.state == ProposalState::Authorized) &&
            record.expiry <= now) {
            (void)session_->ReleaseSpend(record.summary.proposalId);
            ScrubProposal(record, ProposalState::Expired);
            AppendAudit("proposal-expired", true, record.summary.proposalId);
            expired = true;
        }
    }
    // Pruning waits until the loop has ended, since removing elements from proposals_ inside it
    // would invalidate the iteration.
    PruneFinishedProposals();
    // Memory is ahead of the file once a proposal expired; a failed save must stop further money moving. Once the
    // agent has failed closed, memory may hold what no file may (an uncertain proposal whose spend is gone), so the
    // last good file stays as it is: the next start expires these proposals itself.
    if (expired && healthy_ && !Save()) healthy_ = false;
}

TokenCheckResult AgentStateStore::CheckToken(std::string_view token, uint32_t required) {
    std::lock_guard lock(stateMutex_);
    ExpireProposals();
    return Authenticate(token, required);
}

bool AgentStateStore::IssueToken(uint32_t capabilities, uint64_t lifetime, std::string& token) {
    std::lock_guard lock(stateMutex_);
    // Checked before anything else, so a refused lifetime changes no state. It also bounds what is
    // added to the clock below.
    if (!LifetimeInRange(lifetime)) return false;
    ExpireProposals();
    // Counted after the expiry pass: a table of 32 entries with one expired has room again.
    if (tokens_.size() >= kMaxSessionTokens) return false;
    TokenBytes bytes;
    // RAND_bytes reports success only with 1. On any other result the table and `token` stay as
    // they were.
    if (RAND_bytes(bytes.bytes.data(), static_cast<int>(bytes.bytes.size())) != 1) return false;
    SessionToken entry;
    entry.tokenHash = HashToken(bytes);
    entry.capabilities = capabilities;
    entry.expiry = Now() + lifetime;
    // The caller gets the only copy of the text; it cannot be recovered from the stored hash.
    token = HexEncode(ByteSpan(bytes.bytes.data(), bytes.bytes.size()));
    tokens_.push_back(entry);
    AppendAudit("authentication", true);
    return true;
}

bool AgentStateStore::RegisterToken(std::string_view token, uint32_t capabilities, uint64_t lifetime) {
    std::lock_guard lock(stateMutex_);
    TokenBytes bytes;
    if (!LifetimeInRange(lifetime) || !DecodeToken(token, bytes)) return false;
    // Also removes an expired entry of this very token, which can then be registered again instead
    // of counting as present.
    ExpireProposals();
    if (tokens_.size() >= kMaxSessionTokens) return false;
    const Hash256 hash = HashToken(bytes);
    bool present = false;
    // SameHash comes first so that || cannot skip it once a match is known. Refusing duplicates
    // keeps one set of capabilities per token, as Authenticate uses the first match.
    for (const auto& entry : tokens_) present = SameHash(entry.tokenHash, hash) || present;
    if (present) return false;
    tokens_.push_back(SessionToken{hash, capabilities, Now() + lifetime});
    AppendAudit("bootstrap", true);
    return true;
}

bool AgentStateStore::RevokeToken(std::string_view callerToken, std::string_view targetToken) {
    std::lock_guard lock(stateMutex_);
    ExpireProposals();
    // The caller is checked before the target is decoded, so a caller without admin learns nothing
    // about the target's form.
    if (Authenticate(callerToken, kCapabilityAdmin) != TokenCheckResult::Ok) return false;
    TokenBytes bytes;
    if (!DecodeToken(targetToken, bytes)) return false;
    const Hash256 hash = HashToken(bytes);
    const size_t removed = std::erase_if(tokens_, [&](const SessionToken& t) { return SameHash(t.tokenHash, hash); });
    // The event tells whether an entry was removed, while the return value only says that the
    // request was carried out.
    AppendAudit("session-revoke", removed > 0);
    return true;
}

bool AgentStateStore::ReadAudit(std::string_view token, uint64_t limit, std::vector<AuditEvent>& out) {
    std::lock_guard lock(stateMutex_);
    if (Authenticate(token, kCapabilityRead) != TokenCheckResult::Ok) return false;
    // Tested after the token, so a bad limit is refused without an audit event. The bound of 100
    // also makes the cast below lossless.
    if (limit < 1 || limit > kMaxAuditReadLimit) return false;
    out = audit_.Newest(static_cast<size_t>(limit));
    return true;
}

std::vector<ProposalRecord> AgentStateStore::Proposals() const {
    std::lock_guard lock(stateMutex_);
    return proposals_;
}

std::vector<AuditEvent> AgentStateStore::AuditTrail() const {
    std::lock_guard lock(stateMutex_);
    return std::vector<AuditEvent>(audit_.Events().begin(), audit_.Events().end());
}

size_t AgentStateStore::TokenCount() const {
    std::lock_guard lock(stateMutex_);
    return tokens_.size();
}

}  // namespace tovu
