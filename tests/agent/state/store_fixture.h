#pragma once
// A state store over the session tests' wallet, with a clock the test sets, a state file and an audit log in the
// test's owner-only folder, and a switch that makes every state-file save fail just before its rename.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/state/agent_state_store.h"
#include "core/chain_params.h"
#include "tests/agent/ipc/session/session_fixture.h"

namespace tovu::test {

inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A new file each time: truncating or renaming over a file would make the file system flush it at once.
inline void WriteAll(const std::string& path, ByteSpan bytes) {
    ::unlink(path.c_str());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ::chmod(path.c_str(), 0600);
}

class StoreTest : public SessionTest {
  protected:
    StoreTest() { Open(); }

    void Open() { store_ = MakeStore(session_); }

    std::unique_ptr<AgentStateStore> MakeStore(AgentWalletSession& session) {
        return std::make_unique<AgentStateStore>(
            session, auditPath_, [this] { return Clock(); }, statePath_, NetworkType::Regtest,
            [this] { return !failSaves_; });
    }

    uint64_t Clock() {
        if (onClock_) onClock_();
        return now_;
    }

    std::string Token(uint32_t capabilities, uint64_t lifetime = 3600) {
        std::string token;
        EXPECT_TRUE(store_->IssueToken(capabilities, lifetime, token));
        return token;
    }

    size_t Events(const std::string& action, bool success) const {
        const auto trail = store_->AuditTrail();
        return static_cast<size_t>(std::count_if(trail.begin(), trail.end(), [&](const AuditEvent& e) {
            return e.action == action && e.success == success;
        }));
    }
    size_t EventCount() const { return store_->AuditTrail().size(); }

    // A plain payment of the shared wallet's coins with a fixed fee; `salt` makes the coins, and so the id, differ.
    bool PrepareFixed(const std::string& token, ProposalRecord& out, uint64_t lifetime = 600, uint8_t salt = 1) {
        const std::vector<WalletOutput> coins{OwnCoin(50000, salt)};
        return store_->PrepareFixedFee(token, coins, Recipient(), 10000, 1000, lifetime, out);
    }

    uint64_t now_ = 1700000000;
    bool failSaves_ = false;
    std::function<void()> onClock_;
    std::string statePath_ = dir_.Sub("agent.state");
    std::string auditPath_ = dir_.Sub("audit.log");
    std::unique_ptr<AgentStateStore> store_;
};

inline BroadcastHook Answer(BroadcastResult result) {
    return [result](const Transaction&) { return result; };
}

class ProposalTest : public StoreTest {
  protected:
    bool Authorize(const Hash256& id) {
        Transaction signedTx;
        return store_->AuthorizeProposal(authorize_, id, AgentPassword(), signedTx, RegtestParams());
    }

    std::optional<ProposalState> StateOf(const Hash256& id) {
        ProposalRecord record;
        if (store_->ProposalStatus(read_, kCapabilityRead, id, record) != ProposalLookup::Found) return std::nullopt;
        return record.state;
    }

    // A new proposal (coins made from `salt`) brought into `state` through the store's own operations.
    Hash256 ProposalIn(ProposalState state, uint8_t salt) {
        ProposalRecord record;
        const uint64_t lifetime = state == ProposalState::Expired ? 1 : 600;
        EXPECT_TRUE(PrepareFixed(prepare_, record, lifetime, salt));
        const Hash256 id = record.summary.proposalId;
        switch (state) {
            case ProposalState::Prepared:
                break;
            case ProposalState::Cancelled:
                EXPECT_TRUE(store_->CancelProposal(prepare_, id));
                break;
            case ProposalState::Expired:
                now_ += 1;
                break;
            default:
                EXPECT_TRUE(Authorize(id));
                if (state == ProposalState::Submitted) {
                    EXPECT_TRUE(store_->SubmitProposal(submit_, id, Answer(BroadcastResult::Accepted)));
                } else if (state == ProposalState::SubmissionUncertain) {
                    EXPECT_FALSE(store_->SubmitProposal(submit_, id, Answer(BroadcastResult::Uncertain)));
                }
        }
        EXPECT_EQ(StateOf(id), state);
        return id;
    }

    // A new store over the same session, with a fresh set of tokens.
    void Reopen() {
        Open();
        read_ = Token(kCapabilityRead, 86400);
        prepare_ = Token(kCapabilityPrepare, 86400);
        authorize_ = Token(kCapabilityAuthorize, 86400);
        submit_ = Token(kCapabilitySubmit, 86400);
    }

    std::string read_ = Token(kCapabilityRead, 86400);
    std::string prepare_ = Token(kCapabilityPrepare, 86400);
    std::string authorize_ = Token(kCapabilityAuthorize, 86400);
    std::string submit_ = Token(kCapabilitySubmit, 86400);
};

}  // namespace tovu::test
