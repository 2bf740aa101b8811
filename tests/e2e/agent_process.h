#pragma once
// The wallet agent as a test drives it: a wallet created in a temporary folder, the agent started on a pipe name
// inside that folder's own runtime folder, its token files, and a kill of its process group when the object goes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/pipe_client.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace tovu::test {

inline constexpr const char* kAgentPassword = "agent test password";

inline std::string AgentPath() { return ProgramPath("tovu-wallet-agent"); }

// A folder with a wallet file ("my.t7w", password kAgentPassword), a token folder, the audit path, and a runtime
// folder that this process's children use for their pipes (XDG_RUNTIME_DIR is set for the whole test process).
class AgentFixtureFolder {
  public:
    AgentFixtureFolder();
    const TempDir& Dir() const { return dir_; }
    std::string WalletPath() const { return dir_.Sub("my.t7w"); }
    std::string TokenDir() const { return dir_.Sub("tokens"); }
    std::string AuditPath() const { return dir_.Sub("audit.log"); }
    std::string PipeName() const { return "\\\\.\\pipe\\tovu-agent-test"; }
    // The options every start needs, with the node's RPC port.
    std::vector<std::string> Args(uint16_t rpcPort) const;
    // The 64-hex token of a token file ("read", "prepare", ...).
    std::string Token(const std::string& name) const;
    std::string Address() const { return address_; }
    // The hex of a transaction whose cargo `text` is sealed to this wallet's cargo key.
    std::string CargoTransactionHex(const std::string& text) const;

  private:
    TempDir dir_;
    std::string address_;
    std::vector<uint8_t> kemPublicKey_;
};

// A JSON request envelope.
std::string AgentRequest(const std::string& method, const std::string& token, const std::string& params = "{}",
                         const std::string& id = "t");

}  // namespace tovu::test
