#pragma once
// What the desktop wallet reads of the miner's output and of the payout the user typed.
#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

namespace tovu::gui {

struct MinerStats {
    double rate = 0;                 // hashes per second; 0 when stopped
    std::vector<float> rateSamples;  // oldest first, at most 120
    uint64_t hashes = 0;
    uint32_t accepted = 0;
    uint32_t sideChain = 0;
    double startTime = 0;  // Dear ImGui time of the start; 0 when no run is watched
};

inline constexpr size_t kMaxRateSamples = 120;

// The payout trimmed: a main-network address or 64 hex digits; `commitment` gets the 32 bytes.
bool ParseOwnershipCommitment(const std::string& payout, Bytes& commitment);

// "H/s=" and "hashes=" values that start the line or follow a blank. True when either was read.
bool ParseMinerStatsLine(const std::string& line, bool& hasRate, double& rate, bool& hasHashes, uint64_t& hashes);

// 0 no "submit=" in the line, 1 accepted, 2 side chain, 3 any other outcome.
int ParseMinerSubmitResult(const std::string& line);

// Applies one miner output line to the statistics (rate samples bounded).
void ApplyMinerLine(MinerStats& stats, const std::string& line);

}  // namespace tovu::gui
