/*
 * Runs the nonce search on worker threads and hands jobs in and solutions out. PublishJob swaps in
 * a job under jobMutex and raises the generation; a worker copies both, hashes its copy without a
 * lock, and leaves as soon as the generation moves on. The first worker to claim blockFound writes
 * the solution under foundMutex and raises blockStored, which TakeFoundBlock then checks against
 * the generation the main thread is waiting for. The benchmark uses the same hashing and counting
 * on a made-up header, with no jobs or solutions.
 */
#include "miner/hashing_workers.h"

#include <chrono>
#include <thread>
#include <utility>

#include "core/platform/steady_clock.h"
#include "core/pow.h"

namespace tovu {

namespace {

constexpr uint64_t kHashBatch = 16;
// Bounds how late an idle worker sees a change that came without a notify, such as the stop flag
// raised by a signal.
constexpr auto kWorkerWaitSlice = std::chrono::milliseconds(100);

// A worker that has left a job must not take it again, or it would repeat the same nonces;
// lastTaken prevents that, and generation 0 means no job yet.
bool NothingToTake(const MiningState& state, uint64_t lastTaken) {
    const uint64_t generation = state.jobGeneration.load();
    return generation == 0 || generation == lastTaken || state.miningPaused.load();
}

// Counts one hash and hands the count over in batches, so the shared counter is touched once per 16 hashes.
void CountHash(uint64_t& pending, std::atomic<uint64_t>& total) {
    if (++pending == kHashBatch) {
        total.fetch_add(kHashBatch);
        pending = 0;
    }
}

}  // namespace

std::atomic<bool>& StopRequested() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& MinerReady() {
    static std::atomic<bool> flag{false};
    return flag;
}

void SleepInterruptible(uint64_t ms) {
    const int64_t deadline = SteadyNowNs() + static_cast<int64_t>(ms) * 1000000;
    while (!StopRequested().load()) {
        // Taken from the fixed deadline on each pass, so a slice that overruns shortens the rest
        // instead of adding to it.
        const int64_t remainingMs = (deadline - SteadyNowNs()) / 1000000;
        if (remainingMs < 1) return;
        // sleep_for repeats a sleep the system interrupted.
        std::this_thread::sleep_for(std::chrono::milliseconds(remainingMs < 100 ? remainingMs : 100));
    }
}

uint64_t PublishJob(MiningState& state, MiningJob job) {
    uint64_t generation = 0;
    {
        std::lock_guard lock(state.jobMutex);
        state.currentJob = std::move(job);
        state.blockFound.store(false);
        state.blockStored.store(false);
        state.miningPaused.store(false);
        // Raised last: a worker that sees the new generation also finds the flags cleared.
        // fetch_add returns the old value, hence the + 1.
        generation = state.jobGeneration.fetch_add(1) + 1;
    }
    state.jobCondition.notify_all();
    return generation;
}

void PauseMining(MiningState& state) {
    // The pause comes before the generation. The other way round, a worker could see a new
    // generation without the pause and start the old job again.
    state.miningPaused.store(true);
    state.jobGeneration.fetch_add(1);
    state.jobCondition.notify_all();
}

bool TakeFoundBlock(MiningState& state, uint64_t generation, Block& out) {
    bool taken = false;
    {
        std::lock_guard lock(state.foundMutex);
        if (state.blockStored.load()) {
            if (state.foundGeneration == generation) {
                // A taken block leaves both flags set, so the slot stays closed to other finders
                // until the next PublishJob.
                out = state.foundBlock;
                taken = true;
            } else {
                // A worker still on a replaced job won the claim; the current job may still be solved.
                state.blockStored.store(false);
                state.blockFound.store(false);
            }
        }
    }
    state.wakeCondition.notify_all();
    return taken;
}

void MiningWorker(uint64_t index, MiningState& state, const MinerOptions& options) {
    RandomXMiningVm& vm = state.workerVms[index];
    const uint64_t step = options.threads;
    uint64_t lastTaken = 0;
    Block block;
    while (!StopRequested().load()) {
        if (NothingToTake(state, lastTaken)) {
            std::unique_lock lock(state.jobMutex);
            state.jobCondition.wait_for(lock, kWorkerWaitSlice,
                                        [&] { return StopRequested().load() || !NothingToTake(state, lastTaken); });
            continue;
        }

        uint64_t generation = 0;
        {
            std::lock_guard lock(state.jobMutex);
            // Read under the lock, so the generation names exactly the job copied.
            generation = state.jobGeneration.load();
            block = state.currentJob.block;
        }
        BlockHeader header = block.header;
        uint64_t nonce = index;
        uint64_t pending = 0;
        // Checked before each hash, so a worker spends at most the hash in progress on a job that
        // has been replaced.
        while (!StopRequested().load() && !state.miningPaused.load() && state.jobGeneration.load() == generation) {
            header.nonce = nonce;
            Hash256 hash{};
            // A VM that cannot hash leaves the job; the next job tries it again.
            if (!vm.HashHeader(header, hash)) break;
            CountHash(pending, state.totalHashes);
            // The order counts: the exchange has a side effect and comes last, so neither a
            // failing hash nor a solution already known to be outdated uses up the job's one
            // claim.
            if (CheckProofOfWorkHash(header.bits, hash) && state.jobGeneration.load() == generation &&
                !state.blockFound.exchange(true)) {
                {
                    std::lock_guard lock(state.foundMutex);
                    state.foundBlock = block;
                    state.foundBlock.header.nonce = nonce;
                    state.foundGeneration = generation;
                    state.blockStored.store(true);
                    state.jobCondition.notify_all();
                    state.wakeCondition.notify_all();
                }
                break;
            }
            nonce += step;
        }
        // Adds what is left of a batch: after 37 hashes, two batches of 16 are already counted and
        // 5 are added here.
        state.totalHashes.fetch_add(pending);
        block = Block{};
        // Set however the loop ended, so a worker whose VM failed or that found a block idles
        // until another generation.
        lastTaken = generation;
    }
}

BlockHeader BenchmarkHeader() {
    BlockHeader header;
    header.version = 1;
    // BenchmarkWorker does not compare its hashes with these bits.
    header.bits = 0x1d00ffff;
    return header;
}

void BenchmarkWorker(uint64_t index, RandomXMiningContext& context, BenchmarkState& state,
                     const MinerOptions& options) {
    RandomXMiningVm vm;
    if (!context.CreateVm(vm)) {
        // One worker without a VM ends the benchmark for all, since the main loop and the other
        // workers watch this flag.
        state.benchmarkStop.store(true);
        return;
    }
    const uint64_t step = options.threads;
    BlockHeader header = BenchmarkHeader();
    uint64_t lastSwitch = 0;
    uint64_t nonce = index;
    uint64_t pending = 0;
    while (!state.benchmarkStop.load() && !StopRequested().load()) {
        const uint64_t switchValue = state.switchCounter.load();
        // lastSwitch starts at 0 and the counter at 1, so the first pass sets the time too. A new
        // time makes a new header, so starting again at the first nonce repeats no work.
        if (switchValue != lastSwitch) {
            header.time = switchValue;
            nonce = index;
        }
        header.nonce = nonce;
        Hash256 hash{};
        if (!vm.HashHeader(header, hash)) {
            state.benchmarkStop.store(true);
            break;
        }
        CountHash(pending, state.hashes);
        lastSwitch = switchValue;
        nonce += step;
    }
    state.hashes.fetch_add(pending);
}

}  // namespace tovu
