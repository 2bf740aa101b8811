#pragma once
// The command-line wallet's cargo: loading the files of a cargo send and sealing them to the recipient's cargo
// key, the fee of a payment that carries cargo (the node's surcharge on top of the base fee), and unloading the
// cargo addressed to the wallet into one folder per transaction. All of it runs only in expert mode.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/wallet_command_line.h"
#include "client/wallet_program.h"
#include "core/transaction.h"
#include "wallet/wallet.h"
#include "wallet/wallet_output.h"

namespace tovu {

inline constexpr std::string_view kExpertGateText =
    "cargo commands need expert mode: add --expert (or expert=1 in the file given by --conf)";

// Reads every cargo file, then the cargo key, packs and seals the cargo into `note`. Every line, the final
// "cargo_bytes=" included, goes to the error stream. False leaves `note` as it was.
bool LoadSendCargo(const WalletCommandLine& line, EncryptedNote& note, WalletConsole console);

// How the fee of a cargo send was made up.
struct CargoSendFees {
    uint64_t baseFee = 0;
    uint64_t surcharge = 0;
    uint64_t totalFee = 0;
    uint64_t encryptedBytes = 0;
    uint64_t surchargePerByte = 0;
    bool explicitFee = false;
    bool nodePolicy = false;  // the rate came from the node's getfeeinfo, not from its absence
};

// Loads the cargo, asks the node for its fee policy and builds the signed spend whose fee covers the surcharge.
// False after writing its failure line; `tx` is then unspecified and must not be sent.
bool BuildCargoSend(const WalletCommandLine& line, const Wallet& wallet, const std::vector<WalletOutput>& outputs,
                    ByteSpan recipient, Transaction& tx, CargoSendFees& fees, WalletConsole console);

// The fee lines that follow "status=" and "txid=" after a cargo send.
void PrintCargoSendFees(const CargoSendFees& fees, std::ostream& out);

// Scans the chain for the wallet's transactions and writes every cargo it can open into a folder below `outDir`
// named by height and txid. Needs the wallet unlocked.
bool RunUnloadCommand(const WalletCommandLine& line, Wallet& wallet, WalletConsole console);

// The unload folder of one transaction: `outDir`, a separator unless it already ends with one, height, "-" and
// the first 12 hex digits of the txid.
std::string UnloadFolder(const std::string& outDir, uint64_t height, const Hash256& txid);

// The last component of a path, with either "/" or "\" as separator; empty when the path ends with one.
std::string_view LastPathComponent(std::string_view path);

}  // namespace tovu
