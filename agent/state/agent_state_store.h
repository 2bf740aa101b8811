#pragma once
// The wallet agent's one holder of everything security-relevant: the bearer tokens clients present (kept only as
// hashes), the payment proposals and their states, the audit trail and the health flag. Every pipe method reaches
// the wallet session only through a public operation here, which first checks the caller's token.
//
// Fail closed: once a save leaves memory ahead of the state file, the health flag stays false and preparing,
// authorizing, submitting and cancelling are refused until the agent is restarted.
//
// Locking: every public operation holds the state mutex from start to end, except SubmitProposal, which releases
// it around the broadcast and holds only the submit mutex then. Order: state, then submit. Neither is recursive,
// so no public operation calls another.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ipc/session/agent_policy.h"
#include "agent/ipc/session/agent_wallet_session.h"
#include "agent/ipc/session/cargo_read.h"
#include "agent/ipc/session/node_hooks.h"
#include "agent/ipc/session/prepared_spend.h"
#include "agent/state/audit_log.h"
#include "core/network_type.h"
#include "core/transaction.h"
#include "core/types.h"
#include "wallet/wallet_output.h"
#include "wallet/wallet_spend.h"

namespace tovu {

struct ChainParams;

// Capability bits of a token. A token satisfies a requirement when the two share at least one bit.
enum Capability : uint32_t {
    kCapabilityRead = 1,
    kCapabilityPrepare = 2,
    kCapabilityAuthorize = 4,
    kCapabilitySubmit = 8,
    kCapabilityAdmin = 16,
};

enum class TokenCheckResult : uint8_t {
    Ok = 0,
    Unauthorized = 1,  // malformed, unknown or expired
    CapabilityDenied = 2,
};

// One entry of the token table. The token text is never kept: only the SHA-256 of its 32 raw bytes.
struct SessionToken {
    Hash256 tokenHash{};
    uint32_t capabilities = 0;
    uint64_t expiry = 0;  // valid while the clock reads less than this
};

inline constexpr size_t kMaxSessionTokens = 32;
inline constexpr uint64_t kMaxTokenLifetimeSeconds = 86400;
inline constexpr size_t kTokenTextLength = 64;

enum class ProposalState : uint8_t {
    Prepared = 0,
    Authorized = 1,
    Submitting = 2,  // a broadcast is under way
    Submitted = 3,
    // Never finished, never pruned, never submitted again: the agent cannot know whether the node has it.
    SubmissionUncertain = 4,
    Cancelled = 5,
    Expired = 6,
};

// "prepared", "authorized", "submitting", "submitted", "submission_uncertain", "cancelled", "expired".
std::string_view ProposalStateText(ProposalState state);
// Prepared, authorized or submitting.
bool IsOpenProposalState(ProposalState state);
// Submitted, cancelled or expired.
bool IsFinishedProposalState(ProposalState state);

struct ProposalRecord {
    ProposalSummary summary;
    uint64_t created = 0;
    uint64_t expiry = 0;  // a prepared or authorized proposal expires when the clock reaches it
    ProposalState state = ProposalState::Prepared;

    friend bool operator==(const ProposalRecord&, const ProposalRecord&) = default;
};

inline constexpr size_t kMaxOpenProposals = 128;
inline constexpr size_t kMaxFinishedProposals = 256;
inline constexpr uint64_t kMaxProposalLifetimeSeconds = 86400;
inline constexpr uint64_t kMaxAuditReadLimit = 100;

enum class ProposalLookup : uint8_t {
    Found = 0,
    Unauthorized = 1,
    CapabilityDenied = 2,
    NotFound = 3,
};

// Whole seconds of the wall clock.
using ClockHook = std::function<uint64_t()>;
// Called by every state-file save after the new file is written and before it replaces the old one; false
// abandons that save.
using PreCommitHook = std::function<bool()>;

class AgentStateStore {
  public:
    // Loads the audit log, then the state file, whose result becomes the health flag. An empty audit path keeps
    // the trail in memory only; an empty state path turns persistence off. The session must outlive the store.
    AgentStateStore(AgentWalletSession& session, std::string auditPath, ClockHook clock, std::string statePath,
                    NetworkType network, PreCommitHook preCommit);
    ~AgentStateStore() = default;
    AgentStateStore(const AgentStateStore&) = delete;
    AgentStateStore& operator=(const AgentStateStore&) = delete;

    bool Healthy() const;

    // Tokens. A failed check writes one audit event; a passed one writes none.
    TokenCheckResult CheckToken(std::string_view token, uint32_t required);
    // A fresh random token of `lifetime` seconds (1..86400) as 64 lower-case hex digits.
    bool IssueToken(uint32_t capabilities, uint64_t lifetime, std::string& token);
    // Registers a given token (from a token file); false when malformed, already present or the table is full.
    bool RegisterToken(std::string_view token, uint32_t capabilities, uint64_t lifetime);
    // The caller must hold admin; removes every entry of the target. True also when nothing was removed.
    bool RevokeToken(std::string_view callerToken, std::string_view targetToken);

    // The newest min(limit, size) audit events, oldest first; limit 1..100. Writes no event.
    bool ReadAudit(std::string_view token, uint64_t limit, std::vector<AuditEvent>& out);

    // Proposals. Each refused while unhealthy, before authentication and without any audit event.
    bool PrepareAutoFee(std::string_view token, const std::vector<WalletOutput>& outputs, ByteSpan recipient,
                        uint64_t amount, const FeePriority& priority, uint64_t lifetime, ProposalRecord& out);
    bool PrepareFixedFee(std::string_view token, const std::vector<WalletOutput>& outputs, ByteSpan recipient,
                         uint64_t amount, uint64_t fee, uint64_t lifetime, ProposalRecord& out);
    bool PrepareCargoAutoFee(std::string_view token, const std::vector<WalletOutput>& outputs, ByteSpan recipient,
                             uint64_t amount, const FeePriority& priority, const EncryptedNote& note,
                             uint64_t surchargePerByte, uint64_t lifetime, ProposalRecord& out, ProposalFees& fees);
    bool PrepareCargoFixedFee(std::string_view token, const std::vector<WalletOutput>& outputs, ByteSpan recipient,
                              uint64_t amount, uint64_t baseFee, const EncryptedNote& note, uint64_t surchargePerByte,
                              uint64_t lifetime, ProposalRecord& out, ProposalFees& fees);
    bool AuthorizeProposal(std::string_view token, const Hash256& proposalId, ByteSpan password, Transaction& signedTx,
                           const ChainParams& params);
    // True only when the node accepted the transaction and the wallet history was committed.
    bool SubmitProposal(std::string_view token, const Hash256& proposalId, const BroadcastHook& broadcast);
    bool CancelProposal(std::string_view token, const Hash256& proposalId);
    ProposalLookup ProposalStatus(std::string_view token, uint32_t required, const Hash256& proposalId,
                                  ProposalRecord& out);

    // Policy, wallet facts and cargo; these work whatever the health flag says.
    bool GetPolicy(std::string_view token, AgentPolicy& out);
    bool UpdatePolicy(std::string_view token, const AgentPolicy& policy);
    bool WalletSnapshot(std::string_view token, NetworkType network, const std::vector<WalletOutput>& outputs,
                        WalletFacts& out);
    bool ProposalTransaction(std::string_view token, const Hash256& proposalId, Transaction& out);
    // MalformedPayload when the token does not pass.
    CargoReadStatus ReadCargo(std::string_view token, const Transaction& tx, CargoReadResult& result);

    // Token files: take over the token of an existing file or create it with a fresh one, at start-up.
    bool BootstrapTokenFile(uint32_t capabilities, const std::string& path);
    // Replaces the token of one file with a fresh one and revokes the old, authorised by the admin token file.
    bool RotateTokenFile(uint32_t capabilities, const std::string& path, const std::string& adminPath);

    // Copies for inspection, taken under the state mutex.
    std::vector<ProposalRecord> Proposals() const;
    std::vector<AuditEvent> AuditTrail() const;
    size_t TokenCount() const;

  private:
    // The callers of these hold the state mutex.
    TokenCheckResult Authenticate(std::string_view token, uint32_t required);
    void ExpireProposals();
    void AppendAudit(std::string action, bool success, const Hash256& proposalId = Hash256{});
    uint64_t Now() const { return clock_(); }

    ProposalRecord* FindProposal(const Hash256& proposalId);
    void ScrubProposal(ProposalRecord& record, ProposalState state);
    void PruneFinishedProposals();
    // The common steps of the four prepare operations around the given builder.
    bool Prepare(std::string_view token, uint64_t lifetime, const std::function<bool(ProposalSummary&)>& build,
                 ProposalRecord& out);

    bool Save();
    bool Load();

    AgentWalletSession* session_;
    std::string auditPath_;
    ClockHook clock_;
    std::string statePath_;
    NetworkType network_;
    PreCommitHook preCommit_;
    bool healthy_ = true;
    mutable std::mutex stateMutex_;
    std::mutex submitMutex_;
    std::vector<SessionToken> tokens_;
    std::vector<ProposalRecord> proposals_;
    AuditLog audit_;
};

}  // namespace tovu
