#pragma once
// The miner program: start-up (options, stop signals, priority, RandomX memory) and its two modes, the local
// benchmark and solo mining against a node. Status lines go to `out`, failures to `err`.
#include <iosfwd>
#include <string>

#include "client/rpc/rpc_client.h"
#include "core/randomx_context.h"
#include "miner/miner_options.h"

namespace tovu {

inline constexpr int kMinerExitStopped = 130;

// "Tovu miner v1.0.5 (COMMIT)", without a line end.
std::string MinerVersionLine();

// The line that reports the RandomX mode after `initSeconds` of set-up, the notes on a fallback from fast mode
// or large pages, and the line naming the pages in use; each line ends in a newline.
std::string MiningModeLines(const RandomXMiningStatus& status, const MinerOptions& options, double initSeconds);

// The whole program; returns the exit code: 0, 1, or 130 once stopped.
int RunMinerProgram(int argc, char** argv);

// Hashes the synthetic header on options.threads threads for options.benchmarkSeconds seconds and prints the
// rate. 0 after the full time (or a worker that could not hash), 130 when stopped.
int RunBenchmark(const MinerOptions& options, RandomXMiningContext& context, std::ostream& out, std::ostream& err);

// The control loop's client to the node in `options`: its time-out, the stop flag as its cancel flag, and room
// for a full block's template and submission.
RPCClient MiningClient(const MinerOptions& options);

// Fetches templates with `client`, has options.threads workers hash them, submits solved blocks and prints
// status lines, until StopRequested. Returns 130, or 1 when the workers cannot be set up.
int MiningControlLoop(const MinerOptions& options, RandomXMiningContext& context, const RPCClient& client,
                      std::ostream& out, std::ostream& err);

}  // namespace tovu
