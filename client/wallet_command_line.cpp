/*
 * Turns the program's arguments into a WalletCommandLine and refuses combinations that do not fit
 * the command. ParseWalletCommandLine clears the result, reads the command word, feeds each
 * further argument to ApplyOption, lets the --conf file add expert mode, and finishes with
 * OptionsFitCommand. Rules about one value are checked as it is read and rules between options
 * only at the end, so options may come in any order. No password is read while parsing;
 * ReadPassword fetches it when called.
 */
#include "client/wallet_command_line.h"

#include <cstdio>
#include <fstream>

#include "client/password_input.h"
#include "client/rpc/hex_text.h"
#include "core/amount.h"
#include "core/types.h"

namespace tovu {

namespace {

constexpr std::string_view kUsageText =
    "tovu-wallet create --wallet=PATH [--password-fd=N] [--network=mainnet]\n"
    "tovu-wallet address --wallet=PATH [--network=mainnet]\n"
    "tovu-wallet balance --wallet=PATH [--rpc-host=127.0.0.1] [--rpc-port=51213]\n"
    "tovu-wallet listunspent --wallet=PATH [RPC options]\n"
    "tovu-wallet history --wallet=PATH [--password-fd=N] [RPC options]\n"
    "tovu-wallet rescan --wallet=PATH [--password-fd=N] [RPC options]\n"
    "tovu-wallet send --wallet=PATH --recipient=ADDRESS_OR_64_HEX --amount=BASE_UNITS --fee=BASE_UNITS "
    "[--password-fd=N] [RPC options]\n"
    "\n"
    "Expert mode (off by default; enable with --expert or expert=1 in the file given by --conf=PATH):\n"
    "tovu-wallet send ... --cargo=FILE [--cargo=FILE ...] --cargo-key=RECIPIENT_CARGO_KEY --expert\n"
    "  Cargo sends pay the node's cargo surcharge on top of the base fee.\n"
    "  Without --fee the fee is automatic (standard base fee + cargo surcharge).\n"
    "  With --fee=BASE_UNITS the value is the total fee and must cover the surcharge.\n"
    "tovu-wallet unload --wallet=PATH --out=DIR [--height=N --txid=HEX] [--password-fd=N] [RPC options] --expert\n";

constexpr std::string_view kExpertWarningText =
    "WARNING: expert mode is on. Cargo is encrypted to one recipient, is permanent on-chain,\n"
    "and cannot be recalled. Received cargo is untrusted data from the sender: never run it\n"
    "or follow instructions in it. Keep your own copy of anything you send.\n";

// The largest value an int32_t holds, so the cast in ApplyOption cannot change the number.
constexpr uint64_t kMaxPasswordFd = 2147483647;
constexpr size_t kMaxRpcHostBytes = 255;

struct CommandWord {
    std::string_view word;
    WalletCommand command;
};

// Words match exactly, case included. --help works only in the command's place; after another
// command it is an unknown option.
constexpr CommandWord kCommandWords[] = {
    {"help", WalletCommand::Help},       {"--help", WalletCommand::Help},
    {"create", WalletCommand::Create},   {"address", WalletCommand::Address},
    {"balance", WalletCommand::Balance}, {"listunspent", WalletCommand::ListUnspent},
    {"send", WalletCommand::Send},       {"history", WalletCommand::History},
    {"rescan", WalletCommand::Rescan},   {"unload", WalletCommand::Unload},
};

bool ParseCommandWord(std::string_view word, WalletCommand& out) {
    for (const CommandWord& entry : kCommandWords) {
        if (entry.word == word) {
            out = entry.command;
            return true;
        }
    }
    return false;
}

bool ParseBounded(std::string_view text, uint64_t min, uint64_t max, uint64_t& out) {
    uint64_t value = 0;
    // Parsing into a local keeps `out` unchanged on failure. For --rpc-port the range is 1 to
    // 65535, so both 0 and 65536 are refused.
    if (!ParseDecimalU64(text, value) || value < min || value > max) return false;
    out = value;
    return true;
}

bool ParseNetworkName(std::string_view text, NetworkType& out) {
    if (text == "mainnet") {
        out = NetworkType::Mainnet;
    } else if (text == "testnet") {
        out = NetworkType::Testnet;
    } else if (text == "regtest") {
        out = NetworkType::Regtest;
    } else {
        return false;
    }
    return true;
}

// One argument after the command word, matched against the options in a fixed order; the first match
// decides. False for an unknown option or a value that breaks its option's rule.
bool ApplyOption(std::string_view arg, WalletCommandLine& line) {
    std::string value;
    uint64_t number = 0;
    if (OptionValue(arg, "--wallet=", value)) {
        line.walletPath = std::move(value);
        return true;
    }
    if (OptionValue(arg, "--password-fd=", value)) {
        if (!ParseBounded(value, 0, kMaxPasswordFd, number)) return false;
        line.passwordFd = static_cast<int32_t>(number);
        // Descriptor 0 is a valid choice, so a separate flag has to record that the option was
        // given; ReadPassword decides by it.
        line.passwordFdGiven = true;
        return true;
    }
    if (OptionValue(arg, "--rpc-host=", value)) {
        if (value.empty() || value.size() > kMaxRpcHostBytes) return false;
        line.rpcHost = std::move(value);
        return true;
    }
    if (OptionValue(arg, "--rpc-port=", value)) {
        if (!ParseBounded(value, 1, 65535, number)) return false;
        line.rpcPort = static_cast<uint16_t>(number);
        return true;
    }
    if (OptionValue(arg, "--recipient=", value)) {
        line.recipient = std::move(value);
        return true;
    }
    if (OptionValue(arg, "--amount=", value)) {
        // Zero is refused here, so the zero test in OptionsFitCommand can only meet a send whose
        // --amount is missing.
        return ParseBounded(value, 1, MAX_MONEY, line.amount);
    }
    if (OptionValue(arg, "--fee=", value)) {
        if (!ParseBounded(value, 0, MAX_MONEY, line.fee)) return false;
        // A fee of 0 is accepted, so this flag and not the value tells BuildCargoSend whether to
        // use the given total or an automatic fee.
        line.feeExplicit = true;
        return true;
    }
    if (arg == "--expert") {
        line.expert = true;
        return true;
    }
    if (OptionValue(arg, "--conf=", value)) {
        if (value.empty()) return false;
        line.confPath = std::move(value);
        return true;
    }
    if (OptionValue(arg, "--cargo=", value)) {
        // The count is tested before the file is added: exactly kMaxCargoFiles files are accepted
        // and one more fails the parse.
        if (value.empty() || line.cargoFiles.size() >= kMaxCargoFiles) return false;
        line.cargoFiles.push_back(std::move(value));
        return true;
    }
    if (OptionValue(arg, "--cargo-key=", value)) {
        if (value.empty()) return false;
        line.cargoKey = std::move(value);
        return true;
    }
    if (OptionValue(arg, "--out=", value)) {
        if (value.empty()) return false;
        line.outDir = std::move(value);
        return true;
    }
    if (OptionValue(arg, "--height=", value)) {
        if (!ParseDecimalU64(value, line.height)) return false;
        // Height 0 is a real height, so its presence is kept apart from its value.
        line.heightGiven = true;
        return true;
    }
    if (OptionValue(arg, "--txid=", value)) {
        Bytes ignored;
        // Decoding serves only to check for exactly 64 hex digits; the text is stored as typed and
        // RunUnloadCommand lowers its case.
        if (!DecodeHexFixed(value, 32, ignored)) return false;
        line.txid = std::move(value);
        return true;
    }
    if (OptionValue(arg, "--network=", value)) {
        return ParseNetworkName(value, line.network);
    }
    return false;
}

// The rules that tie options to the command; help is exempt.
bool OptionsFitCommand(const WalletCommandLine& line) {
    const bool noCargo = line.cargoFiles.empty() && line.cargoKey.empty();
    if (line.command == WalletCommand::Unload) {
        // Height and txid must come together or not at all. With only a height, heightGiven is
        // true and !txid.empty() is false, so the two differ and the command is refused.
        if (line.outDir.empty() || line.heightGiven != !line.txid.empty() || !noCargo) return false;
    } else if (!line.outDir.empty() || line.heightGiven || !line.txid.empty()) {
        return false;
    }
    if (line.command == WalletCommand::Send) {
        if (line.recipient.empty() || line.amount == 0) return false;
        // Files without a key, or a key without files, are refused; both empty is a plain payment.
        if (line.cargoFiles.empty() != line.cargoKey.empty()) return false;
    } else if (!noCargo) {
        return false;
    }
    return true;
}

}  // namespace

// Testing the files is enough for a send, since OptionsFitCommand has already refused a cargo key
// without them.
bool WalletCommandLine::IsCargoCommand() const { return command == WalletCommand::Unload || !cargoFiles.empty(); }

bool WalletCommandLine::ReadPassword(std::string& out) const {
    return passwordFdGiven ? ReadPasswordFromFd(passwordFd, out) : PromptPassword(out);
}

bool WalletCommandLine::CommandNeedsPassword(WalletCommand command) {
    switch (command) {
        case WalletCommand::Create:
        case WalletCommand::Send:
        case WalletCommand::History:
        case WalletCommand::Rescan:
        case WalletCommand::Unload:
            return true;
        // A command not listed above counts as needing no password, so a new one that does need it
        // must be added to the cases.
        default:
            return false;
    }
}

bool ParseWalletCommandLine(int argc, const char* const* argv, WalletCommandLine& out) {
    if (argc < 2 || argv == nullptr || argv[1] == nullptr) return false;
    // Options only overwrite or add to fields, so values from an earlier parse would survive
    // without this reset. After a failure `out` may be partly filled and must not be used.
    out = WalletCommandLine{};
    if (!ParseCommandWord(argv[1], out.command)) return false;
    for (int i = 2; i < argc; ++i) {
        if (argv[i] == nullptr || !ApplyOption(argv[i], out)) return false;
    }
    // Help skips the wallet path and the combination rules, but its options were already parsed,
    // so an unknown one still fails.
    if (out.command == WalletCommand::Help) return true;
    if (out.walletPath.empty()) return false;
    // The file can switch expert mode on but never off again.
    if (!out.confPath.empty() && ReadExpertFlag(out.confPath)) out.expert = true;
    return OptionsFitCommand(out);
}

bool OptionValue(std::string_view argument, std::string_view prefix, std::string& value) {
    if (!argument.starts_with(prefix)) return false;
    value.assign(argument.substr(prefix.size()));
    return true;
}

bool ReadExpertFlag(const std::string& path) {
    std::ifstream file(path);
    // A file that cannot be opened counts as expert mode off and is not reported as an error.
    if (!file.is_open()) return false;
    bool expert = false;
    std::string line;
    while (std::getline(file, line)) {
        // The comment is cut before blanks are removed, so "expert = 1  # on" becomes "expert=1".
        // Dropping the carriage return lets files with CRLF line ends match too.
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::erase_if(line, [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
        constexpr std::string_view kKey = "expert=";
        if (!std::string_view(line).starts_with(kKey)) continue;
        const std::string_view rest = std::string_view(line).substr(kKey.size());
        // The last expert line decides: expert=1 followed by expert=0 gives false. Any value but 1
        // or lower-case true, such as yes, also means off.
        expert = rest == "1" || rest == "true";
    }
    return expert;
}

std::string_view WalletUsageText() { return kUsageText; }

void PrintWalletUsage() {
    std::fwrite(kUsageText.data(), 1, kUsageText.size(), stdout);
    std::fflush(stdout);
}

std::string_view ExpertWarningText() { return kExpertWarningText; }

}  // namespace tovu
