// tovu-wallet, the command-line wallet: one command per run against one wallet file and the node's RPC port.
#include <iostream>

#include "client/wallet_program.h"

int main(int argc, char** argv) {
    const int code = tovu::RunWalletProgram(argc, argv, tovu::WalletConsole{std::cout, std::cerr});
    std::cout.flush();
    return code;
}
