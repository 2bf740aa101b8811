#pragma once
// The node's proof-of-work and signature checking on all hardware threads. It keeps the bounded record of headers
// whose proof of work passed, which header synchronisation and the block checks share, so that a header is hashed
// once per process; and a pool of worker threads, each hashing with a light-mode VM of its own over the one
// process-wide cache. When memory allows, a long stored chain is recovered in fast mode, and a peer's header run
// that has shown itself long (headers it sent and the pool checked, never what it claims) is hashed in fast mode
// once the dataset, built in the background meanwhile, is ready; the dataset goes when the last run holding it
// ends. Every answer is the one the plain checks give.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/block.h"
#include "core/block_check.h"
#include "core/pow.h"
#include "core/randomx_context.h"
#include "core/types.h"
#include "core/validation_code.h"
#include "node/chain/header_pow_cache.h"
#include "node/chain/stored_block.h"

namespace tovu {

struct ChainParams;

// Below this many headers in one run, hashing in light mode ends sooner than building the dataset first and then
// hashing in fast mode. bench/chain_recovery measures the crossover: on a 15-thread machine, with the pool on
// every thread as the node runs it, about 2900 headers when the machine was quiet (1900 under load); the dataset
// also holds 2 GiB while it lasts, so the threshold errs high. A stored chain is recovered in fast mode from this
// length on; a peer's header run earns fast mode once this many of its headers passed in light mode, a run that
// went that far being likely to go as far again.
inline constexpr uint64_t kFastModeMinHeaders = 3000;
// A dataset for header runs is built no sooner than this after the last one was started, so that peers which
// come, earn fast mode and go cannot keep the machine building.
inline constexpr std::chrono::minutes kFastModeRebuildSpacing{5};

// The proof of work of a run of headers, under way on the pool's workers. Its leading headers can be used as they
// pass, before the rest are checked.
class HeaderCheckRun {
  public:
    size_t Count() const { return headers_.size(); }
    // Leading headers that passed.
    size_t Passed() const;
    // Waits until at least `want` leading headers passed or the run is decided; then Passed().
    size_t WaitForPassed(size_t want);
    // Every header passed, or the first failure is known.
    bool Decided() const;
    // Some header failed, whether or not the checks of those before it have ended.
    bool Failed() const { return earliestFailure_.load() < headers_.size(); }
    // Headers this run hashed in light mode that passed.
    size_t LightPassed() const { return lightPassed_.load(); }
    // For a batch nobody follows any more: the headers not yet checked are not hashed; they count as failed.
    void Cancel() { cancelled_.store(true); }
    // Once decided: the index of the first header that failed, or Count().
    size_t FirstFailure() const;
    // Waits until every header's check has ended.
    void WaitForAll();

  private:
    friend class VerificationPool;
    HeaderCheckRun(std::span<const BlockHeader> headers, std::span<const Hash256> hashes,
                   std::span<const uint8_t> known);
    // Header i's check ended; a header not checked because an earlier one failed counts as failed.
    void Finish(size_t i, bool passed);
    bool DecidedLocked() const;

    const std::vector<BlockHeader> headers_;
    const std::vector<Hash256> hashes_;
    const std::vector<uint8_t> known_;
    // Read without the mutex, so that headers after a failure are not hashed.
    std::atomic<size_t> earliestFailure_;
    std::atomic<bool> cancelled_{false};
    std::atomic<size_t> lightPassed_{0};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // 0 under way, 1 passed, 2 failed.
    std::vector<uint8_t> outcome_;
    size_t passed_ = 0;
    size_t failure_;
    size_t ended_ = 0;
};

// What the caller of VerificationPool::StartHeaders knows of each header of a batch. Unknown headers are hashed
// through the record; the others pass without a hash.
inline constexpr uint8_t kHeaderUnknown = 0;
// Vouched for without a hash (a checkpoint match): recorded, so that its block's check costs none either.
inline constexpr uint8_t kHeaderVouched = 1;
// Its block is indexed and never checked again: recording it would only push out headers whose blocks are still
// to come.
inline constexpr uint8_t kHeaderIndexed = 2;

// The hold of the header runs on the one fast-mode dataset; defined with the pool.
struct FastModeLease;

// One peer's run of linked header batches, as fast mode sees it: how many of its headers the pool hashed in light
// mode and found good, and its hold on the dataset once it has earned fast mode. Used by one thread at a time.
class HeaderRun {
  public:
    // A linked batch of this run was decided and passed whole; `full` when it was as long as a batch is sent.
    void NoteBatchPassed(const HeaderCheckRun& batch, bool full);
    // The run is over: what it earned is forgotten and its hold on the dataset goes; the dataset itself goes when
    // no other run holds it.
    void End();

  private:
    friend class VerificationPool;
    uint64_t lightPassed_ = 0;
    bool fullBatchPassed_ = false;
    std::shared_ptr<FastModeLease> lease_;
};

class VerificationPool {
  public:
    // 0 workers is taken as 1; the threads start on first use. `fastBackend` is what the fast mode asks of the
    // system (the node's start-up hands in SystemRandomXMiningBackend). Without its free-memory query the pool
    // stays in light mode; with one, stored chains and header runs of `fastModeMinHeaders` headers go to fast
    // mode when memory allows. `recordCapacity` bounds the record of passed headers.
    explicit VerificationPool(unsigned workers, uint64_t recordCapacity = kNodeHeaderPowCacheCapacity,
                              RandomXMiningBackend fastBackend = {}, uint64_t fastModeMinHeaders = kFastModeMinHeaders);
    ~VerificationPool();
    VerificationPool(const VerificationPool&) = delete;
    VerificationPool& operator=(const VerificationPool&) = delete;

    unsigned Workers() const { return workers_; }
    HeaderPowCache& Record() { return record_; }

    // The block checks through the record (a header missing there is hashed on the calling thread and recorded
    // when it passes) with the transactions checked across the workers.
    BlockCheckHooks Hooks();

    // Starts the proof of work of a batch of headers on the workers, each unknown header through the record;
    // `known[i]` says what header i is known as (kHeaderUnknown, kHeaderVouched, kHeaderIndexed). `run`, when the
    // batch belongs to one, counts what the batch hashed in light mode; once the run has earned fast mode and the
    // batch has headers to hash, the run holds the dataset, which is built in the background when none exists (one
    // at a time, at most one start per kFastModeRebuildSpacing), and the batch's headers are hashed with it as soon
    // as it is ready. Headers after a failure may stay unchecked.
    std::shared_ptr<HeaderCheckRun> StartHeaders(std::span<const BlockHeader> headers, std::span<const Hash256> hashes,
                                                 std::span<const uint8_t> known, HeaderRun* run = nullptr);
    // The same, waiting for the whole batch: the index of the first header that failed, or the number of headers.
    size_t CheckHeaders(std::span<const BlockHeader> headers, std::span<const Hash256> hashes,
                        std::span<const uint8_t> known, HeaderRun* run = nullptr);
    // For tests and figures: dataset builds started for header runs, and whether a dataset of theirs is alive.
    uint64_t DatasetBuilds() const;
    bool DatasetHeld() const;

    // The proof of work of every stored block's header, ahead of a replay, across the workers, in fast mode for a
    // long chain when memory allows: entry i is non-zero when block i's passed.
    std::vector<uint8_t> Precheck(const StoredBlockSource& blocks, const CheckProgress& progress);

    // Runs body(i, worker) for every i below `count` on the workers and returns when all have run; `worker` is
    // below Workers() and no two bodies with the same worker run at once. Bodies must not call Run. `tick`, when
    // given, runs on the calling thread about every 250 ms until then. The first exception a body threw is
    // rethrown.
    void Run(size_t count, const std::function<void(size_t index, unsigned worker)>& body,
             const std::function<void()>& tick = {});

  private:
    friend struct FastModeLease;
    struct Job;
    struct FastMode;

    void StartThreads();
    void WorkerLoop(unsigned worker);
    // Run, with the calling thread also taking the items no worker has taken yet when `onCaller`.
    void RunJob(size_t count, const std::function<void(size_t index, unsigned worker)>& body,
                const std::function<void()>& tick, bool onCaller);
    // Runs the job's next item with mutex_ (held in `lock`) released, and takes the job out of the queue once its
    // last item is handed out.
    void RunItem(const std::shared_ptr<Job>& job, unsigned worker, std::unique_lock<std::mutex>& lock);
    // Queues a job for the workers; the caller holds mutex_.
    void Enqueue(const std::shared_ptr<Job>& job);
    // A dataset and its VMs, or null when memory does not allow one or it cannot be built.
    std::shared_ptr<FastMode> BuildFastMode();
    // An earned run joins the runs holding the dataset; the build starts when there is none and none is under way.
    void JoinFastMode(HeaderRun& run);
    // The builder thread's body: the dataset goes to the runs holding it then, or away when none is left.
    void BuildForRuns();
    // CheckProofOfWork of the header on the worker's VM, or on the dataset's.
    bool CheckOn(unsigned worker, FastMode* fast, const BlockHeader& header);
    ForEachIndex ForEach();

    const unsigned workers_;
    HeaderPowCache record_;
    const RandomXMiningBackend fastBackend_;
    const uint64_t fastModeMinHeaders_;
    // One per worker, used only by that worker's thread.
    std::vector<LightPowVm> vms_;

    // Guards the members up to builder_.
    mutable std::mutex fastMutex_;
    // The one hold of the runs that earned fast mode; it ends with the last of them.
    std::weak_ptr<FastModeLease> lease_;
    // The runs' dataset, alive while a hold or a check under way has it.
    std::weak_ptr<FastMode> dataset_;
    bool building_ = false;
    uint64_t builds_ = 0;
    std::chrono::steady_clock::time_point lastBuildStart_{};
    std::thread builder_;

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<Job>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tovu
