#pragma once
// The command-line wallet program: one command per run against one wallet file and, for most commands, the node.
// Results go to `out` as key=value lines, failures to `err` as fixed lines; every procedure yields the exit code,
// 0 or 1. The program's main hands in the standard streams; tests hand in string streams.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "client/wallet_command_line.h"
#include "client/wallet_node_calls.h"
#include "wallet/wallet.h"
#include "wallet/wallet_output.h"

namespace tovu {

// Where one run writes its results and its failure lines.
struct WalletConsole {
    std::ostream& out;
    std::ostream& err;
};

// Every node call of the command-line wallet gets its own client with this time-out.
inline constexpr int32_t kWalletRpcTimeoutMs = 5000;
// Blocks per page of a rescan.
inline constexpr uint64_t kRescanPageBlocks = kScanPageMaxBlocks;

// The whole program: parse, expert gate, open or create the wallet, one command.
int RunWalletProgram(int argc, const char* const* argv, WalletConsole console);

// `wallet` is empty for create and open (locked) for the others, as the program leaves it.
int RunCreateCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console);
int RunAddressCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console);
int RunBalanceCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console);
int RunListUnspentCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console);
int RunSendCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console);
int RunHistoryCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console);
int RunRescanCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console);

// The node's list of the wallet's unspent outputs and their sums. Asked before any password is read; false after
// writing "wallet UTXO query failed".
bool QueryWalletUnspent(const WalletCommandLine& line, const Wallet& wallet, std::vector<WalletOutput>& outputs,
                        WalletBalance& balance, WalletConsole console);

// The failure line of a send whose request reached the node without an answer that says what became of it;
// `kept` when the payment's pending record was saved.
std::string SendOutcomeUnknownText(std::string_view txid, bool kept);

// The wallet's ownership commitment as 32 bytes for node requests; needs the public keys only.
bool WalletCommitmentBytes(const Wallet& wallet, Bytes& out);

}  // namespace tovu
