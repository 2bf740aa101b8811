// tovu-wallet-agent: holds one wallet and answers local clients of the same user over its pipe until SIGINT or
// SIGTERM.
#include <string>
#include <vector>

#include "agent/ipc/agent_program.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return tovu::RunWalletAgent(args);
}
