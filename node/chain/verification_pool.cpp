#include "node/chain/verification_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

namespace tovu {

namespace {

constexpr auto kTickPeriod = std::chrono::milliseconds(250);

}  // namespace

// Items handed out in index order, one at a time, to whichever worker asks next.
struct VerificationPool::Job {
    size_t count = 0;
    // The caller's, for a job it waits for; else `owned`.
    const std::function<void(size_t, unsigned)>* body = nullptr;
    std::function<void(size_t, unsigned)> owned;
    // Guarded by the pool's mutex.
    size_t next = 0;
    size_t finished = 0;
    std::exception_ptr error;
};

// A dataset built for a long stored chain or for header runs, and a fast-mode VM per worker over it. The VMs go
// before the context they hash with.
struct VerificationPool::FastMode {
    explicit FastMode(RandomXMiningBackend backend) : context(std::move(backend)) {}
    RandomXMiningContext context;
    std::vector<RandomXMiningVm> vms;
};

// Shared by the runs that earned fast mode; the dataset is null until its build is done.
struct FastModeLease {
    std::mutex mutex;
    std::shared_ptr<VerificationPool::FastMode> dataset;

    std::shared_ptr<VerificationPool::FastMode> Dataset() {
        std::lock_guard<std::mutex> lock(mutex);
        return dataset;
    }
    void Give(std::shared_ptr<VerificationPool::FastMode> built) {
        std::lock_guard<std::mutex> lock(mutex);
        dataset = std::move(built);
    }
};

void HeaderRun::NoteBatchPassed(const HeaderCheckRun& batch, bool full) {
    lightPassed_ += batch.LightPassed();
    if (full) fullBatchPassed_ = true;
}

void HeaderRun::End() {
    lightPassed_ = 0;
    fullBatchPassed_ = false;
    lease_.reset();
}

VerificationPool::VerificationPool(unsigned workers, uint64_t recordCapacity, RandomXMiningBackend fastBackend,
                                   uint64_t fastModeMinHeaders)
    : workers_(workers == 0 ? 1 : workers),
      record_(recordCapacity),
      fastBackend_(std::move(fastBackend)),
      fastModeMinHeaders_(fastModeMinHeaders),
      vms_(workers_) {}

VerificationPool::~VerificationPool() {
    std::thread builder;
    {
        std::lock_guard<std::mutex> lock(fastMutex_);
        builder = std::move(builder_);
    }
    // A build under way is not interrupted; its dataset finds no hold and goes.
    if (builder.joinable()) builder.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void VerificationPool::StartThreads() {
    threads_.reserve(workers_);
    for (unsigned worker = static_cast<unsigned>(threads_.size()); worker < workers_; ++worker) {
        threads_.emplace_back(&VerificationPool::WorkerLoop, this, worker);
    }
}

void VerificationPool::WorkerLoop(unsigned worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        std::shared_ptr<Job> job = queue_.front();
        RunItem(job, worker, lock);
        // The last reference to a job can be the last hold on the fast-mode dataset: free it with no lock held, so
        // the other workers and the callers waiting for their checks do not wait behind it.
        lock.unlock();
        job.reset();
        lock.lock();
    }
}

void VerificationPool::RunItem(const std::shared_ptr<Job>& job, unsigned worker, std::unique_lock<std::mutex>& lock) {
    const size_t index = job->next++;
    if (job->next == job->count) queue_.erase(std::find(queue_.begin(), queue_.end(), job));
    lock.unlock();
    std::exception_ptr error;
    try {
        (*job->body)(index, worker);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    if (error && !job->error) job->error = error;
    if (++job->finished == job->count) done_.notify_all();
}

void VerificationPool::Enqueue(const std::shared_ptr<Job>& job) {
    // A thread that cannot start ends this call with its exception; later calls work on those that did start.
    if (threads_.size() < workers_) StartThreads();
    // A caller that waits goes before the header runs nobody waits for as a whole: a block's signature checks,
    // run under the chain mutex, do not wait behind a batch of headers.
    const auto firstOwned = std::find_if(queue_.begin(), queue_.end(), [](const std::shared_ptr<Job>& queued) {
        return queued->body == &queued->owned;
    });
    queue_.insert(job->body == &job->owned ? queue_.end() : firstOwned, job);
    work_.notify_all();
}

void VerificationPool::Run(size_t count, const std::function<void(size_t index, unsigned worker)>& body,
                           const std::function<void()>& tick) {
    RunJob(count, body, tick, false);
}

void VerificationPool::RunJob(size_t count, const std::function<void(size_t index, unsigned worker)>& body,
                              const std::function<void()>& tick, bool onCaller) {
    if (count == 0) return;
    const auto shared = std::make_shared<Job>();
    Job& job = *shared;
    job.count = count;
    job.body = &body;
    std::unique_lock<std::mutex> lock(mutex_);
    Enqueue(shared);
    // Every worker may be in the middle of a header's hash, which takes longer than a transaction's checks: the
    // items none has taken yet are run here rather than waited for.
    while (onCaller && job.next < job.count) RunItem(shared, workers_, lock);
    const auto allDone = [&job] { return job.finished == job.count; };
    while (!allDone()) {
        if (!tick) {
            done_.wait(lock, allDone);
        } else if (!done_.wait_for(lock, kTickPeriod, allDone)) {
            lock.unlock();
            tick();
            lock.lock();
        }
    }
    if (job.error) std::rethrow_exception(job.error);
}

ForEachIndex VerificationPool::ForEach() {
    // A block's checks need no worker of their own: the calling thread takes the items no worker has taken yet
    // instead of waiting for one busy with a header's hash.
    return [this](size_t count, const std::function<void(size_t)>& body) {
        RunJob(
            count, [&body](size_t index, unsigned) { body(index); }, {}, true);
    };
}

BlockCheckHooks VerificationPool::Hooks() {
    return BlockCheckHooks{
        .proofOfWork =
            [this](const BlockHeader& header, const Hash256& hash) {
                return record_.CheckOrCompute(hash, header, [](const BlockHeader& h) { return CheckProofOfWork(h); });
            },
        .transactions =
            [this](const Block& block, const Hash256&, const ChainParams& params, bool verifySignatures) {
                return CheckBlockTransactions(block, params, verifySignatures, ForEach());
            },
    };
}

bool VerificationPool::CheckOn(unsigned worker, FastMode* fast, const BlockHeader& header) {
    if (fast == nullptr) return vms_[worker].Check(header);
    Hash256 hash;
    return fast->vms[worker].HashHeader(header, hash) && CheckProofOfWorkHash(header.bits, hash);
}

std::shared_ptr<VerificationPool::FastMode> VerificationPool::BuildFastMode() {
    uint64_t freeBytes = 0;
    // Unknown free memory is not taken as enough: a dataset that pages is slower than light mode.
    if (QueryFastModeMemory(fastBackend_, freeBytes) != FastModeMemory::Enough) return nullptr;
    auto fast = std::make_shared<FastMode>(fastBackend_);
    // Built on all hardware threads, in huge pages where the system gives them: a hash reads the dataset at
    // random places.
    if (!fast->context.Initialize(RandomXMiningOptions{.light = 0, .largePages = 1, .initThreads = 0}) ||
        fast->context.Status().fast != 1) {
        return nullptr;
    }
    fast->vms.resize(workers_);
    for (RandomXMiningVm& vm : fast->vms) {
        if (!fast->context.CreateVm(vm)) return nullptr;
    }
    return fast;
}

void VerificationPool::JoinFastMode(HeaderRun& run) {
    if (!fastBackend_.freePhysicalMemory) return;
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(fastMutex_);
        std::shared_ptr<FastModeLease> lease = lease_.lock();
        if (!lease) {
            lease = std::make_shared<FastModeLease>();
            lease_ = lease;
        }
        run.lease_ = lease;
        if (building_ || lease->Dataset()) return;
        // A dataset that a check of an ended run still uses is taken up again rather than built a second time.
        if (std::shared_ptr<FastMode> alive = dataset_.lock()) {
            lease->Give(std::move(alive));
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (builds_ != 0 && now - lastBuildStart_ < kFastModeRebuildSpacing) return;
        finished = std::move(builder_);
        try {
            builder_ = std::thread(&VerificationPool::BuildForRuns, this);
        } catch (...) {
            // No thread, no build; the next earned batch tries again once the spacing allows.
        }
        building_ = builder_.joinable();
        ++builds_;
        lastBuildStart_ = now;
    }
    // The last builder has ended its work; only its thread is left to join.
    if (finished.joinable()) finished.join();
}

void VerificationPool::BuildForRuns() {
    std::shared_ptr<FastMode> built;
    try {
        built = BuildFastMode();
    } catch (...) {
        built = nullptr;
    }
    // Released before `built`, so that a dataset nobody holds any more is freed outside the lock.
    std::lock_guard<std::mutex> lock(fastMutex_);
    building_ = false;
    if (!built) return;
    if (const std::shared_ptr<FastModeLease> lease = lease_.lock()) {
        lease->Give(built);
        dataset_ = built;
    }
}

uint64_t VerificationPool::DatasetBuilds() const {
    std::lock_guard<std::mutex> lock(fastMutex_);
    return builds_;
}

bool VerificationPool::DatasetHeld() const {
    std::lock_guard<std::mutex> lock(fastMutex_);
    return !dataset_.expired();
}

HeaderCheckRun::HeaderCheckRun(std::span<const BlockHeader> headers, std::span<const Hash256> hashes,
                               std::span<const uint8_t> known)
    : headers_(headers.begin(), headers.end()),
      hashes_(hashes.begin(), hashes.end()),
      known_(known.begin(), known.end()),
      earliestFailure_(headers.size()),
      outcome_(headers.size(), 0),
      failure_(headers.size()) {}

size_t HeaderCheckRun::Passed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return passed_;
}

bool HeaderCheckRun::DecidedLocked() const { return passed_ == headers_.size() || passed_ == failure_; }

bool HeaderCheckRun::Decided() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return DecidedLocked();
}

size_t HeaderCheckRun::FirstFailure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

size_t HeaderCheckRun::WaitForPassed(size_t want) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return passed_ >= want || DecidedLocked() || failure_ < headers_.size(); });
    return passed_;
}

void HeaderCheckRun::WaitForAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ended_ == headers_.size(); });
}

void HeaderCheckRun::Finish(size_t i, bool passed) {
    if (!passed) {
        size_t seen = earliestFailure_.load();
        while (i < seen && !earliestFailure_.compare_exchange_weak(seen, i)) {
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    outcome_[i] = passed ? 1 : 2;
    if (!passed) failure_ = std::min(failure_, i);
    while (passed_ < outcome_.size() && outcome_[passed_] == 1) ++passed_;
    ++ended_;
    changed_.notify_all();
}

std::shared_ptr<HeaderCheckRun> VerificationPool::StartHeaders(std::span<const BlockHeader> headers,
                                                               std::span<const Hash256> hashes,
                                                               std::span<const uint8_t> known, HeaderRun* run) {
    const size_t count = std::min({headers.size(), hashes.size(), known.size()});
    const std::shared_ptr<HeaderCheckRun> batch(
        new HeaderCheckRun(headers.first(count), hashes.first(count), known.first(count)));
    size_t toHash = 0;
    for (size_t i = 0; i < count; ++i) {
        if (known[i] == kHeaderVouched) {
            record_.MarkVerified(hashes[i]);
        } else if (known[i] == kHeaderUnknown && !record_.Contains(hashes[i])) {
            ++toHash;
        }
    }
    if (count == 0) return batch;
    // A batch that another peer's headers already brought costs no dataset.
    if (run != nullptr && toHash != 0 && run->fullBatchPassed_ && run->lightPassed_ >= fastModeMinHeaders_) {
        JoinFastMode(*run);
    }
    const auto job = std::make_shared<Job>();
    job->count = count;
    job->owned = [this, batch, lease = run != nullptr ? run->lease_ : nullptr](size_t i, unsigned worker) {
        bool passed = batch->known_[i] != 0;
        // A check in order would not have gone past the first failure.
        if (!passed && !batch->cancelled_.load() && i < batch->earliestFailure_.load()) {
            try {
                passed = record_.CheckOrCompute(batch->hashes_[i], batch->headers_[i], [&](const BlockHeader& header) {
                    // Taken up per header, so that a batch under way goes to fast mode once the build is done.
                    const std::shared_ptr<FastMode> fast = lease ? lease->Dataset() : nullptr;
                    const bool good = CheckOn(worker, fast.get(), header);
                    if (good && !fast) batch->lightPassed_.fetch_add(1);
                    return good;
                });
            } catch (...) {
                // Nobody waits for this job's exceptions: a check that could not run is a header refused.
                passed = false;
            }
        }
        batch->Finish(i, passed);
    };
    job->body = &job->owned;
    std::lock_guard<std::mutex> lock(mutex_);
    Enqueue(job);
    return batch;
}

size_t VerificationPool::CheckHeaders(std::span<const BlockHeader> headers, std::span<const Hash256> hashes,
                                      std::span<const uint8_t> known, HeaderRun* run) {
    const std::shared_ptr<HeaderCheckRun> batch = StartHeaders(headers, hashes, known, run);
    batch->WaitForAll();
    return batch->FirstFailure();
}

std::vector<uint8_t> VerificationPool::Precheck(const StoredBlockSource& blocks, const CheckProgress& progress) {
    const size_t count = blocks.Count();
    std::vector<uint8_t> proofOfWork(count, 0);
    std::atomic<uint64_t> checked{0};
    {
        // Freed as soon as the hashing is done.
        const std::shared_ptr<FastMode> fast = count >= fastModeMinHeaders_ ? BuildFastMode() : nullptr;
        const std::function<void()> tick = [&] {
            if (progress) progress(checked.load(), count);
        };
        Run(
            count,
            [&](size_t b, unsigned worker) {
                proofOfWork[b] = CheckOn(worker, fast.get(), blocks.HeaderAt(b)) ? 1 : 0;
                checked.fetch_add(1);
            },
            progress ? tick : std::function<void()>{});
    }
    if (progress) progress(count, count);
    return proofOfWork;
}

}  // namespace tovu
