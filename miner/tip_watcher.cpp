/*
 * Flags the current mining job as stale by comparing the node's best block with the parent hash of
 * that job. Each round notes the job generation, copies the parent hash under jobMutex if the
 * generation is new, and queries the node with the mutex released. newTipSeen is raised only if
 * the generation is still the one noted.
 */
#include "miner/tip_watcher.h"

#include <mutex>
#include <string>

#include "client/rpc/rpc_client.h"
#include "miner/node_calls.h"

namespace tovu {

namespace {

// The tip moved, or the node is no longer ready for mining.
bool TipChanged(const std::string& reply, const Hash256& tip) {
    Hash256 best{};
    uint64_t height = 0;
    // An unreadable reply counts as no change, and a reply whose readiness cannot be parsed counts
    // as ready.
    if (!ParseWaitForNewBlockReply(reply, best, height)) return false;
    bool ready = true;
    return best != tip || (ParseMiningReady(reply, ready) && !ready);
}

}  // namespace

void TipWatcher(const MinerOptions& options, MiningState& state) {
    RPCClient client(options.rpcHost, options.rpcPort, kTipWatcherTimeoutMs);
    client.cancelFlag = &StopRequested();
    Hash256 tip{};
    uint64_t lastSeen = 0;
    bool useWait = true;
    while (!StopRequested().load()) {
        const uint64_t generation = state.jobGeneration.load();
        if (generation == 0) {
            SleepInterruptible(50);
            continue;
        }
        // If the job is replaced after the generation was loaded, this may copy the newer parent;
        // the check before raising drops that result and the next round copies again.
        if (generation != lastSeen) {
            std::lock_guard lock(state.jobMutex);
            tip = state.currentJob.block.header.previousBlockHash;
        }

        bool raise = false;
        bool poll = !useWait;
        if (useWait) {
            std::string reply;
            Hash256 best{};
            uint64_t height = 0;
            if (client.Call(MakeWaitForNewBlockRequest(tip, kTipWaitMs), reply) &&
                ParseWaitForNewBlockReply(reply, best, height)) {
                raise = TipChanged(reply, tip);
            } else if (!StopRequested().load()) {
                poll = true;
            }
        }
        if (poll) {
            // Once waitfornewblock has failed, the node is polled for good.
            useWait = false;
            std::string reply;
            if (client.Call(MakeGetBlockchainInfoRequest(), reply) && TipChanged(reply, tip)) {
                raise = true;
            } else if (!StopRequested().load()) {
                SleepInterruptible(kTipPollMs);
            }
        }
        // A result about a job that has been replaced meanwhile is dropped.
        if (raise && state.jobGeneration.load() == generation) {
            state.newTipSeen.store(true);
            state.wakeCondition.notify_all();
        }
        lastSeen = generation;
    }
}

}  // namespace tovu
