/*
 * Launches the node program as a child process and talks to it over HTTP on its RPC port. Start
 * settles both ports and builds the command line, and StartServing repeats it when a picked port
 * turns out to be taken. The RPC port stored at launch is the one Post uses later. Call cuts the
 * body out of Post's reply, and SubmitBlock takes one member out of Call's.
 */
#include "tests/e2e/tovud_process.h"

#include <filesystem>
#include <system_error>

#include "tests/support/reply_members.h"
#include "tests/support/test_data.h"

namespace tovu::test {

std::unique_ptr<TovudProcess> TovudProcess::Start(const std::string& dataDir, const std::vector<std::string>& extraArgs,
                                                  uint16_t p2pPort, uint16_t rpcPort) {
    std::unique_ptr<TovudProcess> node(new TovudProcess());
    node->p2pPort_ = p2pPort != 0 ? p2pPort : FreeLoopbackPort();
    node->rpcPort_ = rpcPort != 0 ? rpcPort : FreeLoopbackPort();
    std::vector<std::string> args = {"--data-dir=" + dataDir, "--p2p-port=" + std::to_string(node->p2pPort_),
                                     "--rpc-port=" + std::to_string(node->rpcPort_), "--no-seeds"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    node->process_ = ChildProcess::Start(TovudPath(), args);
    if (!node->process_) return nullptr;
    return node;
}

std::unique_ptr<TovudProcess> TovudProcess::StartServing(const std::string& dataDir,
                                                         const std::vector<std::string>& extraArgs, uint16_t p2pPort,
                                                         uint16_t rpcPort) {
    constexpr int kAttempts = 5;
    // Read before the first launch, because a directory that already existed holds the caller's
    // data and must survive a retry.
    const bool fresh = !std::filesystem::exists(dataDir);
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<TovudProcess> node = Start(dataDir, extraArgs, p2pPort, rpcPort);
        if (node == nullptr || node->WaitUntilServing()) return node;
        // A clash needs both signs: exit code 1 and an error output that begins with the listener
        // message. Any other failed start is not retried.
        const bool portTaken = node->Process().Wait(std::chrono::seconds(10)) == 1 &&
                               node->Process().Stderr().starts_with(kListenerFailure);
        const bool portsPicked = p2pPort == 0 && rpcPort == 0;
        // The failed node is handed back rather than null, so the caller can still read its
        // output. A non-null result therefore does not prove that RPC is served. The fifth failure
        // ends the loop.
        if (!portTaken || !portsPicked || attempt == kAttempts) return node;
        // The old process has to go before its directory is removed below.
        node.reset();
        std::error_code ignored;
        if (fresh) std::filesystem::remove_all(dataDir, ignored);
    }
}

bool TovudProcess::WaitUntilServing(std::chrono::milliseconds timeout) {
    return process_->WaitForOutput("RPC listening on ", timeout);
}

std::string TovudProcess::Call(std::string_view body, std::chrono::milliseconds timeout) const {
    return HttpBody(Post(body, timeout));
}

std::string TovudProcess::SubmitBlock(const std::string& hex, std::chrono::milliseconds timeout) const {
    return StringMember(Call("{\"method\":\"submitblock\",\"block\":\"" + hex + "\"}", timeout), "status");
}

std::string TovudProcess::Post(std::string_view body, std::chrono::milliseconds timeout) const {
    return HttpPost(rpcPort_, body, timeout);
}

std::vector<std::string> FixtureChainBlocks() {
    std::vector<std::string> blocks = ReadTestDataLines("main-heavy-blocks.hex");
    const std::vector<std::string> easy = ReadTestDataLines("main-fixture-blocks.hex");
    blocks.insert(blocks.end(), easy.begin(), easy.end());
    return blocks;
}

std::vector<std::string> ForkBlocks() { return ReadTestDataLines("main-fork-blocks.hex"); }

}  // namespace tovu::test
