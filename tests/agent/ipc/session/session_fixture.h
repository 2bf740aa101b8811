#pragma once
// The session tests' wallet: one wallet file created per test process (the password derivation is slow), copied
// into a fresh folder for every test so that commits of one test never reach another, and opened with its public
// part only, as the agent opens it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent/ipc/session/agent_wallet_session.h"
#include "core/coin.h"
#include "core/hash.h"
#include "core/secure_bytes.h"
#include "tests/support/temp_dir.h"
#include "wallet/wallet.h"

namespace tovu::test {

inline constexpr std::string_view kAgentPassword = "agent wallet password";

inline ByteSpan AgentPassword() { return TextBytes(kAgentPassword); }

struct WalletTemplate {
    TempDir dir;
    Bytes file;
    Bytes own;  // the wallet's ownership commitment
    Bytes kemPublicKey;

    WalletTemplate() {
        Wallet created;
        const std::string path = dir.Sub("template.t7w");
        EXPECT_TRUE(created.Create(path, AgentPassword()));
        EXPECT_TRUE(Wallet::ReadFileBytes(path, file));
        const Hash256 commitment = ConsensusSha256(created.SigningPublicKey());
        own.assign(commitment.begin(), commitment.end());
        kemPublicKey = created.KemPublicKey();
    }
};

inline const WalletTemplate& SharedWalletTemplate() {
    static const WalletTemplate shared;
    return shared;
}

// A fresh copy of the shared wallet file, opened locked, with a session on it under the default policy.
class SessionTest : public ::testing::Test {
  protected:
    SessionTest() {
        path_ = dir_.Sub("agent.t7w");
        EXPECT_TRUE(Wallet::WriteFileBytes(path_, SharedWalletTemplate().file));
        EXPECT_TRUE(wallet_.Open(path_));
    }

    Bytes FileBytes() const {
        Bytes bytes;
        EXPECT_TRUE(Wallet::ReadFileBytes(path_, bytes));
        return bytes;
    }

    TempDir dir_;
    std::string path_;
    Wallet wallet_;
    AgentWalletSession session_{wallet_, AgentPolicy{}};
};

inline const Bytes& Own() { return SharedWalletTemplate().own; }

inline Bytes Recipient(uint8_t fill = 0xc1) { return Bytes(32, fill); }

// A coin of the shared wallet as the node lists it; `id` makes its outpoint.
inline WalletOutput OwnCoin(uint64_t value, uint8_t id, bool confirmed = true, bool spendable = true) {
    WalletOutput coin;
    coin.txid.fill(id);
    coin.vout = id;
    coin.value = value;
    coin.ownerCommitment = Own();
    coin.confirmed = confirmed;
    coin.spendable = spendable;
    return coin;
}

// The node's view of the listed coins, as the consensus input check reads them: confirmed at height 5.
inline CoinMap CoinsOf(const std::vector<WalletOutput>& outputs) {
    CoinMap coins;
    for (const WalletOutput& o : outputs) {
        coins[OutPoint{o.txid, o.vout}] = Coin{TxOutput{o.value, o.ownerCommitment}, 5, false};
    }
    return coins;
}

}  // namespace tovu::test
