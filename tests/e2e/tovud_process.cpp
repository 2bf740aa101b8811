#include "tests/e2e/tovud_process.h"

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

bool TovudProcess::WaitUntilServing(std::chrono::milliseconds timeout) {
    return process_->WaitForOutput("RPC listening on ", timeout);
}

std::string TovudProcess::Call(std::string_view body, std::chrono::milliseconds timeout) const {
    return HttpBody(Post(body, timeout));
}

std::string TovudProcess::Post(std::string_view body, std::chrono::milliseconds timeout) const {
    return HttpPost(rpcPort_, body, timeout);
}

}  // namespace tovu::test
