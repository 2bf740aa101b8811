#pragma once
// The hashing threads and what they share with the main thread: the process-wide stop and ready flags, the
// published job with its generation counter, the pause flag, the found-block slot and the hash counter.
//
// Nonce scheme: with N threads, worker i tries the nonces i, i + N, i + 2N, ... of the 64-bit header nonce; the
// nonce is the only header field a worker changes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/block.h"
#include "core/randomx_context.h"
#include "miner/miner_options.h"
#include "miner/node_calls.h"

namespace tovu {

// Raised by the stop signals; ends every loop of every thread and cancels every node call.
std::atomic<bool>& StopRequested();
// Set once the RandomX memory is built and reported: from then on a stop signal only raises StopRequested.
std::atomic<bool>& MinerReady();

// Sleeps `ms` milliseconds on the monotonic clock in slices of at most 100 ms; returns early once
// StopRequested is raised or less than 1 ms remains.
void SleepInterruptible(uint64_t ms);

// Owned by the main thread for the life of the mining loop. No thread holds two of its mutexes at once.
struct MiningState {
    // Publication of jobs; workers wait on jobCondition for the next one.
    std::mutex jobMutex;
    std::condition_variable jobCondition;
    MiningJob currentJob;
    // 0 before the first job; raised at every publication (under jobMutex) and every standby cycle (without).
    std::atomic<uint64_t> jobGeneration{0};
    // While set, workers neither start nor continue a job.
    std::atomic<bool> miningPaused{false};
    // Claimed by an atomic exchange: exactly one worker stores a block per job. Cleared at publication.
    std::atomic<bool> blockFound{false};

    std::mutex foundMutex;
    // The solved block: the job's block with the winning nonce. Guarded by foundMutex.
    Block foundBlock;
    // The generation of the job foundBlock solves. Guarded by foundMutex.
    uint64_t foundGeneration = 0;
    // Raised, under foundMutex, once foundBlock holds a solution, so that the main thread never copies the
    // slot between a worker's claim and its write.
    std::atomic<bool> blockStored{false};

    // The main thread's timed wait; notified without the mutex by a finder and by the tip watcher.
    std::mutex wakeMutex;
    std::condition_variable wakeCondition;
    // The node's best block is no longer the job's parent, or the node is not ready for mining.
    std::atomic<bool> newTipSeen{false};

    // Hashes of all workers, added 16 at a time and when a worker leaves a job.
    std::atomic<uint64_t> totalHashes{0};
    // One per worker; each worker hashes only with its own.
    std::vector<RandomXMiningVm> workerVms;
};

// Puts `job` in place for the workers and wakes them: clears blockFound, blockStored and miningPaused and
// raises the generation under jobMutex. Returns the new generation.
uint64_t PublishJob(MiningState& state, MiningJob job);
// Pauses the workers (the node is not synced): every worker leaves its job and idles.
void PauseMining(MiningState& state);
// When a solution of generation `generation` is stored, copies it into `out` and returns true. A stored
// solution of an older job is dropped and the slot reopened.
bool TakeFoundBlock(MiningState& state, uint64_t generation, Block& out);

// Thread body: searches nonces for the published job with workerVms[index] until StopRequested.
void MiningWorker(uint64_t index, MiningState& state, const MinerOptions& options);

struct BenchmarkState {
    std::atomic<bool> benchmarkStop{false};
    // Written into the synthetic header's time; the main thread raises it every switch interval.
    std::atomic<uint64_t> switchCounter{1};
    std::atomic<uint64_t> hashes{0};
};

// The synthetic header the benchmark hashes before its time and nonce are set.
BlockHeader BenchmarkHeader();

// Thread body: counts hashes of the synthetic header with its own VM until benchmarkStop or StopRequested.
// Raises benchmarkStop when it cannot get a VM or a hash fails.
void BenchmarkWorker(uint64_t index, RandomXMiningContext& context, BenchmarkState& state, const MinerOptions& options);

}  // namespace tovu
