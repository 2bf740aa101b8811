#pragma once
// The miner's command line: its options record, the parser, the number reader and the usage text.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/types.h"

namespace tovu {

inline constexpr uint64_t kMinerMaxThreads = 256;

struct MinerOptions {
    std::string rpcHost = "127.0.0.1";
    uint16_t rpcPort = 51213;
    // Hashing threads (and benchmark threads), 1 to kMinerMaxThreads.
    uint64_t threads = 1;
    // The 32-byte ownership commitment mined blocks pay to; empty when none was given.
    Bytes payoutCommitment;
    uint8_t light = 0;
    uint8_t largePages = 1;
    // 0: mine against the node; otherwise hash locally for this many seconds.
    uint64_t benchmarkSeconds = 0;
    // During a benchmark, change the header every so many seconds; 0: never.
    uint64_t benchmarkSwitchSeconds = 0;
    // One of "idle", "low", "belownormal", "normal", "abovenormal", "high".
    std::string priority = "normal";
};

// The default thread count for a machine that reports `hardwareThreads` (0 when unknown).
uint64_t DefaultMinerThreads(uint64_t hardwareThreads);

// True when the command line is usable (it benchmarks or names a payout) or "--help" was met first. The
// first bad argument ends the parse; `options` may then hold some of the values read before it.
bool ParseMinerCommandLine(int argc, const char* const* argv, MinerOptions& options, bool& help);
// As above, with the hardware thread count given, so that the default can be pinned.
bool ParseMinerCommandLine(int argc, const char* const* argv, MinerOptions& options, bool& help,
                           uint64_t hardwareThreads);

// One or more decimal digits, nothing else, fitting in 64 bits. The range is the caller's.
bool ParseOptionNumber(std::string_view text, uint64_t& out);

// The text printed for "--help", every line ending in a newline.
std::string MinerUsageText();

}  // namespace tovu
