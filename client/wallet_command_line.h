#pragma once
// The command line of tovu-wallet: one command word, then --name=value options, checked against the rules that
// tie options to commands. Nothing here talks to the node or touches the wallet file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal_text.h"
#include "core/network_type.h"

namespace tovu {

enum class WalletCommand : uint32_t {
    Help = 0,
    Create = 1,
    Address = 2,
    Balance = 3,
    ListUnspent = 4,
    Send = 5,
    History = 6,
    Rescan = 7,
    Unload = 8,
};

inline constexpr uint16_t kDefaultWalletRpcPort = 51213;
inline constexpr size_t kMaxCargoFiles = 32;

// Everything one run needs. The password is never part of it: it is read when a command needs it.
struct WalletCommandLine {
    WalletCommand command = WalletCommand::Help;
    std::string walletPath;
    int32_t passwordFd = 0;
    bool passwordFdGiven = false;
    std::string rpcHost = "127.0.0.1";
    uint16_t rpcPort = kDefaultWalletRpcPort;
    NetworkType network = NetworkType::Mainnet;
    std::string recipient;
    uint64_t amount = 0;
    uint64_t fee = 0;
    bool feeExplicit = false;
    bool expert = false;
    std::string confPath;
    std::vector<std::string> cargoFiles;
    std::string cargoKey;
    std::string outDir;
    bool heightGiven = false;
    uint64_t height = 0;
    // Kept exactly as typed (either case); only its form is checked.
    std::string txid;

    // unload, or any command that carries cargo files; a cargo key alone does not count.
    bool IsCargoCommand() const;
    // From the descriptor when --password-fd was given, else from the console prompt; never falls back from one
    // to the other. `out` is wiped first either way.
    bool ReadPassword(std::string& out) const;
    // create, send, history, rescan and unload.
    static bool CommandNeedsPassword(WalletCommand command);
};

// The first argument is the program path. False with fewer than two arguments (the record untouched), for an
// unknown command word, an unknown option, a value that breaks its option's rule, or options that do not fit
// the command; after false the record must not be used.
bool ParseWalletCommandLine(int argc, const char* const* argv, WalletCommandLine& out);

// True with the text after `prefix` (possibly empty) when `argument` begins with it.
bool OptionValue(std::string_view argument, std::string_view prefix, std::string& value);
// The last "expert=" line of the file decides ("1" or "true" switch it on); a file that cannot be read, or one
// without such a line, gives false.
bool ReadExpertFlag(const std::string& path);

std::string_view WalletUsageText();
// The usage text on standard output, unchanged.
void PrintWalletUsage();
// Written to standard error whenever expert mode is on.
std::string_view ExpertWarningText();

}  // namespace tovu
