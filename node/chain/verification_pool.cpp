#include "node/chain/verification_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "core/block_hash.h"
#include "core/randomx_context.h"

namespace tovu {

namespace {

constexpr auto kTickPeriod = std::chrono::milliseconds(250);

}  // namespace

// One Run call: its items are handed out in index order, one at a time, to whichever worker asks next.
struct VerificationPool::Job {
    size_t count = 0;
    const std::function<void(size_t, unsigned)>* body = nullptr;
    // Guarded by the pool's mutex.
    size_t next = 0;
    size_t finished = 0;
    std::exception_ptr error;
};

// A dataset built for one long run of headers and a fast-mode VM per worker over it. The VMs go before the
// context they hash with.
struct VerificationPool::FastMode {
    explicit FastMode(RandomXMiningBackend backend) : context(std::move(backend)) {}
    RandomXMiningContext context;
    std::vector<RandomXMiningVm> vms;
};

const PrecheckedBlocks::Entry* PrecheckedBlocks::Find(const Hash256& hash) const {
    const auto it = entries_.find(hash);
    return it == entries_.end() ? nullptr : &it->second;
}

VerificationPool::VerificationPool(unsigned workers, uint64_t recordCapacity, FreeMemoryQuery freeMemory,
                                   uint64_t fastModeMinHeaders)
    : workers_(workers == 0 ? 1 : workers),
      record_(recordCapacity),
      freeMemory_(std::move(freeMemory)),
      fastModeMinHeaders_(fastModeMinHeaders),
      vms_(workers_) {}

VerificationPool::~VerificationPool() {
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
        Job* job = queue_.front();
        const size_t index = job->next++;
        if (job->next == job->count) queue_.pop_front();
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
}

void VerificationPool::Run(size_t count, const std::function<void(size_t index, unsigned worker)>& body,
                           const std::function<void()>& tick) {
    if (count == 0) return;
    Job job;
    job.count = count;
    job.body = &body;
    std::unique_lock<std::mutex> lock(mutex_);
    // A thread that cannot start ends this call with its exception; later calls work on those that did start.
    if (threads_.size() < workers_) StartThreads();
    queue_.push_back(&job);
    work_.notify_all();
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
    return [this](size_t count, const std::function<void(size_t)>& body) {
        Run(count, [&body](size_t index, unsigned) { body(index); });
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

BlockCheckHooks VerificationPool::Hooks(const PrecheckedBlocks& prechecked) {
    BlockCheckHooks plain = Hooks();
    return BlockCheckHooks{
        .proofOfWork =
            [&prechecked, pow = std::move(plain.proofOfWork)](const BlockHeader& header, const Hash256& hash) {
                const PrecheckedBlocks::Entry* entry = prechecked.Find(hash);
                return entry != nullptr ? entry->proofOfWork : pow(header, hash);
            },
        .transactions =
            [&prechecked, transactions = std::move(plain.transactions)](
                const Block& block, const Hash256& hash, const ChainParams& params, bool verifySignatures) {
                // Only signatures verified were checked ahead.
                const PrecheckedBlocks::Entry* entry = verifySignatures ? prechecked.Find(hash) : nullptr;
                if (entry == nullptr) return transactions(block, hash, params, verifySignatures);
                if (entry->error) std::rethrow_exception(entry->error);
                return entry->transactions;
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
    if (!freeMemory_ || !freeMemory_(freeBytes) || freeBytes < kRandomXFastModeMinFreeBytes) return nullptr;
    RandomXMiningBackend backend;
    backend.freePhysicalMemory = freeMemory_;
    auto fast = std::make_shared<FastMode>(std::move(backend));
    // Built on all hardware threads.
    if (!fast->context.Initialize(RandomXMiningOptions{.light = 0, .largePages = 0, .initThreads = 0}) ||
        fast->context.Status().fast != 1) {
        return nullptr;
    }
    fast->vms.resize(workers_);
    for (RandomXMiningVm& vm : fast->vms) {
        if (!fast->context.CreateVm(vm)) return nullptr;
    }
    return fast;
}

std::shared_ptr<VerificationPool::FastMode> VerificationPool::FastModeFor(uint64_t headers) {
    if (headers < fastModeMinHeaders_) return nullptr;
    std::lock_guard<std::mutex> lock(fastMutex_);
    if (!fast_) fast_ = BuildFastMode();
    return fast_;
}

void VerificationPool::EndHeaderRun() {
    std::shared_ptr<FastMode> last;
    {
        std::lock_guard<std::mutex> lock(fastMutex_);
        last = std::move(fast_);
    }
}

size_t VerificationPool::CheckHeaders(std::span<const BlockHeader> headers, std::span<const Hash256> hashes,
                                      std::span<const uint8_t> known, uint64_t headersAhead) {
    const size_t count = std::min({headers.size(), hashes.size(), known.size()});
    for (size_t i = 0; i < count; ++i) {
        if (known[i] != 0) record_.MarkVerified(hashes[i]);
    }
    const std::shared_ptr<FastMode> fast = FastModeFor(headersAhead);
    std::atomic<size_t> firstFailure{count};
    Run(count, [&](size_t i, unsigned worker) {
        // A check in order would not have gone past the first failure.
        if (known[i] != 0 || i > firstFailure.load()) return;
        const bool passed = record_.CheckOrCompute(
            hashes[i], headers[i], [&](const BlockHeader& header) { return CheckOn(worker, fast.get(), header); });
        if (passed) return;
        size_t seen = firstFailure.load();
        while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
        }
    });
    if (headersAhead <= count) EndHeaderRun();
    return firstFailure.load();
}

std::unique_ptr<PrecheckedBlocks> VerificationPool::Precheck(const std::vector<StoredBlock>& blocks,
                                                             const ChainParams& params, const CheckProgress& progress) {
    const size_t count = blocks.size();
    // Item first[b] is block b's proof of work, the items after it up to first[b + 1] its transactions.
    std::vector<size_t> first(count + 1, 0);
    std::vector<BlockTransactionChecks> transactions;
    transactions.reserve(count);
    for (size_t b = 0; b < count; ++b) {
        transactions.emplace_back(blocks[b].block, params, true);
        first[b + 1] = first[b] + 1 + transactions[b].Count();
    }
    std::vector<uint8_t> proofOfWork(count, 0);
    std::vector<std::atomic<size_t>> itemsLeft(count);
    for (size_t b = 0; b < count; ++b) itemsLeft[b].store(first[b + 1] - first[b]);
    std::atomic<uint64_t> checked{0};

    {
        // Freed as soon as the hashing is done.
        const std::shared_ptr<FastMode> fast = count >= fastModeMinHeaders_ ? BuildFastMode() : nullptr;
        const std::function<void()> tick = [&] {
            if (progress) progress(checked.load(), count);
        };
        Run(
            first[count],
            [&](size_t item, unsigned worker) {
                const size_t b =
                    static_cast<size_t>(std::upper_bound(first.begin(), first.end(), item) - first.begin()) - 1;
                const size_t j = item - first[b];
                if (j == 0) {
                    proofOfWork[b] = CheckOn(worker, fast.get(), blocks[b].block.header) ? 1 : 0;
                } else {
                    transactions[b].Run(j - 1);
                }
                if (itemsLeft[b].fetch_sub(1) == 1) checked.fetch_add(1);
            },
            progress ? tick : std::function<void()>{});
    }
    if (progress) progress(count, count);

    auto out = std::make_unique<PrecheckedBlocks>();
    for (size_t b = 0; b < count; ++b) {
        PrecheckedBlocks::Entry entry;
        entry.proofOfWork = proofOfWork[b] != 0;
        try {
            entry.transactions = transactions[b].Result();
        } catch (...) {
            entry.error = std::current_exception();
        }
        // Keyed by the header's own hash, which is what the checks look it up by.
        out->entries_.emplace(BlockHash(blocks[b].block), std::move(entry));
    }
    return out;
}

}  // namespace tovu
