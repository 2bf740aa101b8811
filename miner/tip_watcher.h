#pragma once
// The thread that asks the node whether the chain tip has moved past the job's parent, or whether the node
// stopped being ready for mining, and then wakes the main thread for a fresh template.
#include "miner/hashing_workers.h"
#include "miner/miner_options.h"

namespace tovu {

// Timeout of the watcher's own node client; a waitfornewblock call blocks in the node for up to a second.
inline constexpr int32_t kTipWatcherTimeoutMs = 15000;
inline constexpr uint64_t kTipWaitMs = 1000;
inline constexpr uint64_t kTipPollMs = 150;

// Thread body, until StopRequested. Long-polls with waitfornewblock; after its first failed or unreadable
// answer it polls getblockchaininfo every 150 ms for the rest of its life.
void TipWatcher(const MinerOptions& options, MiningState& state);

}  // namespace tovu
