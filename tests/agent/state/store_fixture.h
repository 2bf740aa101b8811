#pragma once
// A state store over the session tests' wallet, with a clock the test sets, a state file and an audit log in the
// test's owner-only folder, and a switch that makes every state-file save fail just before its rename.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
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

inline void WriteAll(const std::string& path, ByteSpan bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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

}  // namespace tovu::test
