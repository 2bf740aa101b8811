/*
 * Prepares the folder, wallet, start options and request text with which the tests run the wallet
 * agent and question it. The constructor keeps the new wallet's address and cargo key, so later
 * calls can seal cargo for it without opening the wallet file again.
 */
#include "tests/e2e/agent_process.h"

#include <stdlib.h>

#include <filesystem>

#include "core/network_type.h"
#include "core/transaction.h"
#include "tests/support/test_data.h"
#include "wallet/cargo_seal.h"
#include "wallet/wallet.h"

namespace tovu::test {

AgentFixtureFolder::AgentFixtureFolder() {
    const std::string runtime = dir_.Sub("run");
    std::filesystem::create_directory(runtime);
    // The XDG convention asks for a runtime folder with mode 0700, whatever the umask gave it.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string password = kAgentPassword;
    Wallet wallet;
    EXPECT_TRUE(
        wallet.Create(WalletPath(), ByteSpan(reinterpret_cast<const uint8_t*>(password.data()), password.size())));
    address_ = wallet.Address(NetworkType::Mainnet);
    kemPublicKey_ = wallet.KemPublicKey();
}

std::string AgentFixtureFolder::CargoTransactionHex(const std::string& text) const {
    Transaction tx;
    tx.inputs.push_back(TxInput{Hash256{}, 0});
    tx.outputs.push_back(TxOutput{1000, Bytes(32, 0x33)});
    tx.publicKey = Bytes(2592, 0x44);
    std::string error;
    EXPECT_TRUE(EncryptCargo(Bytes(text.begin(), text.end()), kemPublicKey_, tx.cargo, error)) << error;
    return HexEncode(SerializeTransaction(tx));
}

std::vector<std::string> AgentFixtureFolder::Args(uint16_t rpcPort) const {
    // Tests replace the wallet, socket and token folder options by index 0, 1 and 2, so this order
    // must stay.
    return {"--wallet=" + WalletPath(), "--socket=" + PipeName(), "--token-dir=" + TokenDir(), "--audit=" + AuditPath(),
            "--rpc-port=" + std::to_string(rpcPort)};
}

std::string AgentFixtureFolder::Token(const std::string& name) const {
    // The cut drops whatever follows the token in its file; a shorter file gives a shorter string.
    return ReadWholeFile(TokenDir() + "/" + name + ".token").substr(0, 64);
}

// Arguments are pasted in without JSON escaping, and params must already be a JSON value.
std::string AgentRequest(const std::string& method, const std::string& token, const std::string& params,
                         const std::string& id) {
    return R"({"version":1,"id":")" + id + R"(","method":")" + method + R"(","token":")" + token + R"(","params":)" +
           params + "}";
}

}  // namespace tovu::test
