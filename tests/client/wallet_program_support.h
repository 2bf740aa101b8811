#pragma once
// Running the command-line wallet in process for tests: argument lists in, exit code and both streams out, the
// password through an inherited pipe as --password-fd hands it over; and the node's compact replies that the
// fake node answers with.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/secure_bytes.h"
#include "core/transaction.h"
#include "core/types.h"
#include "tests/support/password_pipe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wallet_node_exchange.h"
#include "wallet/wallet.h"
#include "wallet/wallet_output.h"

namespace tovu::test {

struct ProgramRun {
    int code = -1;
    std::string out;
    std::string err;
};

// tovu-wallet with `args` after the program name.
ProgramRun RunWallet(const std::vector<std::string>& args);
// The same with a password pipe appended as --password-fd.
ProgramRun RunWalletWithPassword(std::vector<std::string> args, const std::string& password);

std::string RpcPortOption(uint16_t port);

// listwalletunspent's result for the outputs (confirmed flag, height, coinbase and spendable as given).
std::string UnspentReplyBody(uint64_t tipHeight, const std::vector<WalletOutput>& outputs);

// sendrawtransaction's result for the transaction in a request body.
std::string AcceptedReplyBody(const std::string& requestBody);

inline constexpr char kPassword[] = "program password";

// One wallet file per test, created directly so only the command under test runs through the program.
class WalletFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Wallet wallet;
        ASSERT_TRUE(wallet.Create(path, TextBytes(kPassword)));
        Hash256 commitment{};
        ASSERT_TRUE(wallet.OwnershipCommitment(commitment));
        own.assign(commitment.begin(), commitment.end());
        signingPublicKey = wallet.SigningPublicKey();
        kemPublicKey = wallet.KemPublicKey();
    }

    std::vector<std::string> Args(const std::string& command, uint16_t port) const {
        return {command, "--wallet=" + path, RpcPortOption(port)};
    }
    Bytes FileBytes() const {
        Bytes bytes;
        EXPECT_TRUE(Wallet::ReadFileBytes(path, bytes));
        return bytes;
    }
    WalletHistory StoredHistory() const {
        Wallet wallet;
        EXPECT_TRUE(wallet.Open(path));
        EXPECT_TRUE(wallet.Unlock(TextBytes(kPassword)));
        return wallet.History();
    }
    void StoreHistory(const WalletHistory& history) const {
        Wallet wallet;
        ASSERT_TRUE(wallet.Open(path));
        ASSERT_TRUE(wallet.Unlock(TextBytes(kPassword)));
        ASSERT_TRUE(wallet.ReplaceHistory(history, TextBytes(kPassword)));
    }
    WalletOutput Coin(uint64_t value, uint8_t id) const {
        WalletOutput coin;
        coin.txid.fill(id);
        coin.vout = id;
        coin.value = value;
        coin.ownerCommitment = own;
        coin.confirmed = true;
        coin.spendable = true;
        coin.originatingHeight = 3;
        return coin;
    }

    TempDir dir;
    std::string path = dir.Sub("w.t7w");
    Bytes own;
    Bytes signingPublicKey;
    Bytes kemPublicKey;
};

}  // namespace tovu::test
