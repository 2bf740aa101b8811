/*
 * Turns the argument list into a MinerOptions record and supplies the usage text. The parser sets
 * the default thread count first, then reads the arguments from left to right, so a repeated
 * option takes its last value. The two payout options fill the same field, and the later one wins.
 * A value is checked before it is stored, and the closing test decides whether the options name
 * any work to do.
 */
#include "miner/miner_options.h"

#include <array>
#include <thread>

#include "core/address.h"
#include "core/decimal_text.h"
#include "core/network_type.h"
#include "miner/node_calls.h"

namespace tovu {

namespace {

// The parser accepts exactly these spellings, so "High" is refused. The usage text repeats the
// list and must change with it.
constexpr std::array<std::string_view, 6> kPriorityLevels = {"idle",   "low",         "belownormal",
                                                             "normal", "abovenormal", "high"};

// The value of `arg` when it starts with `prefix`.
bool ValueOf(std::string_view arg, std::string_view prefix, std::string_view& value) {
    // The prefix carries its "=", so "--benchmark-switch=5" does not match "--benchmark=", and
    // "--threads 4" matches nothing.
    if (!arg.starts_with(prefix)) return false;
    value = arg.substr(prefix.size());
    return true;
}

bool NumberInRange(std::string_view text, uint64_t low, uint64_t high, uint64_t& out) {
    uint64_t value = 0;
    // A refused number leaves `out` as it was, which lets the parser pass option fields in
    // directly.
    if (!ParseOptionNumber(text, value) || value < low || value > high) return false;
    out = value;
    return true;
}

}  // namespace

uint64_t DefaultMinerThreads(uint64_t hardwareThreads) {
    // 0 means the count is unknown and gives one thread. 8 stays 8, and 512 is cut to 256.
    if (hardwareThreads == 0) return 1;
    return hardwareThreads > kMinerMaxThreads ? kMinerMaxThreads : hardwareThreads;
}

bool ParseOptionNumber(std::string_view text, uint64_t& out) { return ParseDecimalU64(text, out); }

bool ParseMinerCommandLine(int argc, const char* const* argv, MinerOptions& options, bool& help) {
    // hardware_concurrency may return 0, which DefaultMinerThreads handles.
    return ParseMinerCommandLine(argc, argv, options, help, std::thread::hardware_concurrency());
}

bool ParseMinerCommandLine(int argc, const char* const* argv, MinerOptions& options, bool& help,
                           uint64_t hardwareThreads) {
    help = false;
    // This replaces whatever the caller had in `threads`, and must come before the loop so that
    // "--threads=" can override it. The other fields keep the caller's values until an option sets
    // them.
    options.threads = DefaultMinerThreads(hardwareThreads);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view value;
        uint64_t number = 0;
        if (arg == "--help") {
            // Arguments after "--help" are not looked at, and the payout test below is skipped.
            help = true;
            return true;
        } else if (arg == "--fast") {
            options.light = 0;
        } else if (arg == "--light") {
            options.light = 1;
        } else if (arg == "--no-large-pages") {
            options.largePages = 0;
        } else if (ValueOf(arg, "--rpc-host=", value)) {
            if (value.empty() || value.size() > 255) return false;
            options.rpcHost = std::string(value);
        } else if (ValueOf(arg, "--rpc-port=", value)) {
            if (!NumberInRange(value, 1, 65535, number)) return false;
            // The range check keeps the number within 16 bits, so the cast loses nothing.
            options.rpcPort = static_cast<uint16_t>(number);
        } else if (ValueOf(arg, "--threads=", value)) {
            if (!NumberInRange(value, 1, kMinerMaxThreads, options.threads)) return false;
        } else if (ValueOf(arg, "--benchmark=", value)) {
            // Zero is refused because benchmarkSeconds uses it to mean mining against the node.
            if (!NumberInRange(value, 1, 3600, options.benchmarkSeconds)) return false;
        } else if (ValueOf(arg, "--benchmark-switch=", value)) {
            if (!NumberInRange(value, 1, 60, options.benchmarkSwitchSeconds)) return false;
        } else if (ValueOf(arg, "--priority=", value)) {
            bool known = false;
            for (const std::string_view level : kPriorityLevels) known = known || value == level;
            if (!known) return false;
            options.priority = std::string(value);
        } else if (ValueOf(arg, "--payout-address=", value)) {
            OwnershipCommitment commitment{};
            if (!DecodeAddressCommitment(value, NetworkType::Mainnet, commitment)) return false;
            options.payoutCommitment.assign(commitment.begin(), commitment.end());
        } else if (ValueOf(arg, "--payout-commitment=", value)) {
            Bytes bytes;
            // DecodeHexToBytes sets only an upper limit and accepts shorter text, so the length is
            // tested here: 64 digits make exactly 32 bytes.
            if (value.size() != 64 || !DecodeHexToBytes(value, 32, bytes) || bytes.size() != 32) return false;
            options.payoutCommitment = std::move(bytes);
        } else {
            return false;
        }
    }
    // "--benchmark=10" alone passes without a payout; without a benchmark, a full 32-byte
    // commitment is required.
    return options.benchmarkSeconds != 0 || options.payoutCommitment.size() == 32;
}

// The sample command repeats the default host and port of MinerOptions as plain text, so a new
// default must be entered here too.
std::string MinerUsageText() {
    return "Tovu solo miner (Lumivane (fork))\n"
           "tovu-miner --rpc-host=127.0.0.1 --rpc-port=51213 --threads=N --payout-commitment=<64 hex>\n"
           "  --payout-address=t71...   pay blocks to this t71 address\n"
           "  --payout-commitment=HEX   or to this 64-hex ownership_commitment\n"
           "  --light             force light mode (256 MiB); default is fast mode (about 2.3 GiB)\n"
           "                      when at least 2.5 GiB of RAM is free\n"
           "  --no-large-pages    do not try large/huge pages\n"
           "  --priority=LEVEL    idle|low|belownormal|normal|abovenormal|high\n"
           "                      low/idle = nicest to other programs (nice 19 / Windows idle)\n"
           "  --version            print version and build commit\n"
           "  --benchmark=SECONDS hash locally for SECONDS and print H/s (no node needed)\n"
           "  --benchmark-switch=SECONDS  during --benchmark, rotate the header every SECONDS\n"
           "                      (keeps VMs/threads; models a 1-2 s live tip change)\n";
}

}  // namespace tovu
