#pragma once
// The node program as a test drives it: tovud started on free loopback ports with a data directory of the
// test's choosing, RPC calls over real HTTP exchanges, and a kill of its process group when the object goes.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace tovu::test {

// The first words of the lines with which start-up stops at a listener that cannot bind.
inline constexpr std::string_view kListenerFailure = "ERROR: failed to start ";

// The main network's genesis block, which every fresh node starts from.
inline constexpr std::string_view kMainnetGenesisHex =
    "785263b672787c0bd7dbdd52b246fe59cb09b038c6abdfa5a515819d8a750d97";

inline std::string TovudPath() { return ProgramPath("tovud"); }

class TovudProcess {
  public:
    // Starts tovud with --data-dir, --p2p-port and --rpc-port (free ports unless given), --no-seeds and
    // `extraArgs`. Null when the program cannot be started.
    static std::unique_ptr<TovudProcess> Start(const std::string& dataDir,
                                               const std::vector<std::string>& extraArgs = {}, uint16_t p2pPort = 0,
                                               uint16_t rpcPort = 0);

    // Start, then WaitUntilServing. Test processes running side by side pick free ports at random, so a port
    // may be taken between the pick and the bind: when the node then stops at a listener and the test left the
    // ports to the harness, it is started again on other ports, on a data directory as it was before.
    static std::unique_ptr<TovudProcess> StartServing(const std::string& dataDir,
                                                      const std::vector<std::string>& extraArgs = {},
                                                      uint16_t p2pPort = 0, uint16_t rpcPort = 0);

    // True once the node prints "RPC listening on ": start-up is complete and RPC is served.
    bool WaitUntilServing(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The reply body of one request body, or "" when the exchange failed.
    std::string Call(std::string_view body, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // The whole reply, status line and headers included.
    std::string Post(std::string_view body, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // The "status" of the submitblock reply for one block's hex ("" when the exchange failed).
    std::string SubmitBlock(const std::string& hex, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    ChildProcess& Process() { return *process_; }
    uint16_t P2PPort() const { return p2pPort_; }
    uint16_t RpcPort() const { return rpcPort_; }

  private:
    TovudProcess() = default;

    std::unique_ptr<ChildProcess> process_;
    uint16_t p2pPort_ = 0;
    uint16_t rpcPort_ = 0;
};

// The main-network fixture chain, one block's hex a line: heights 1-143 (the four heavy blocks, then the ones
// tovu-miner mined), and the fork's blocks 141'-144' on block 140.
std::vector<std::string> FixtureChainBlocks();
std::vector<std::string> ForkBlocks();

// A suite whose tests share one serving tovud on the genesis chain with a temporary data directory of its own;
// for tests that only read that chain.
class SharedTovudSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tmp_ = std::make_unique<TempDir>();
        node_ = TovudProcess::StartServing(tmp_->Sub("data"));
    }
    static void TearDownTestSuite() {
        // The node goes before its data directory.
        node_.reset();
        tmp_.reset();
    }
    void SetUp() override { ASSERT_NE(node_, nullptr); }

    static inline std::unique_ptr<TempDir> tmp_;
    static inline std::unique_ptr<TovudProcess> node_;
};

}  // namespace tovu::test
