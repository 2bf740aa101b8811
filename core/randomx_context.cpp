/*
 * Builds the RandomX memory once and creates virtual machines over it. Initialize fills a cache,
 * then tries to expand it into the full dataset; when that is not wanted or not possible, the
 * cache itself is kept for light mode. The outcome, with the flags that match the memory obtained,
 * is stored in one Impl record that Status reports and CreateVm reads. Virtual machines point into
 * that memory without owning it, so the context must outlive them.
 */
#include "core/randomx_context.h"

#include <algorithm>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/block.h"
#include "core/pow.h"

namespace tovu {

namespace {
randomx_flags With(randomx_flags flags, randomx_flags add) { return flags | add; }
randomx_flags Without(randomx_flags flags, int remove) {
    return static_cast<randomx_flags>(static_cast<int>(flags) & ~remove);
}
bool Has(randomx_flags flags, randomx_flags bit) { return (static_cast<int>(flags) & static_cast<int>(bit)) != 0; }

// Turns the half-open range into RandomX's first item and count: [10, 15) becomes first 10, count
// 5.
void InitDatasetSlice(const RandomXMiningBackend* backend, randomx_dataset* dataset, randomx_cache* cache,
                      RandomXDatasetSlice slice) {
    backend->initDataset(dataset, cache, static_cast<unsigned long>(slice.begin),
                         static_cast<unsigned long>(slice.end - slice.begin));
}
}  // namespace

// Exists only after a successful Initialize, so a non-null impl_ is what marks the context as
// initialised.
struct RandomXMiningContext::Impl {
    // The flags a VM is created with; they must describe the memory held below, with FULL_MEM set
    // only when there is a dataset.
    randomx_flags flags = RANDOMX_FLAG_DEFAULT;
    // Declared before the dataset so that the dataset is released first.
    RandomXCachePtr cache;
    // Once initialised, exactly one of cache and dataset is set: the dataset in fast mode, the
    // cache in light mode.
    RandomXDatasetPtr dataset;
    uint8_t fullDataset = 0;
    uint8_t largePagesInUse = 0;
    uint8_t largePagesRequested = 0;
    uint8_t fastFellBack = 0;
    uint64_t freePhysicalBytes = 0;
    uint8_t hugePagesInUse = 0;
};

// With initThreads 0 and 8 hardware threads, 3 items give 3 threads; with both thread figures 0
// the result is 1.
uint64_t RandomXDatasetThreadCount(uint64_t initThreads, uint64_t hardwareThreads, uint64_t items) {
    uint64_t n = initThreads;
    if (n == 0) n = hardwareThreads == 0 ? 1 : hardwareThreads;
    return std::min(n, items);
}

RandomXDatasetSlice RandomXDatasetSliceOf(uint64_t k, uint64_t threads, uint64_t items) {
    // k × items can pass 64 bits for absurd counts; the standard dataset stays far below.
    __extension__ using Wide = unsigned __int128;
    // Slice k ends at the very value where slice k + 1 begins, so rounding down leaves no gap or
    // overlap. For 10 items on 3 threads the bounds are 0, 3, 6, 10. `threads` must not be 0.
    const auto at = [&](uint64_t i) { return static_cast<uint64_t>(Wide{i} * items / threads); };
    return {at(k), at(k + 1)};
}

FastModeMemory QueryFastModeMemory(const RandomXMiningBackend& backend, uint64_t& freeBytes) {
    freeBytes = 0;
    // The query writes to a local, so a figure left behind by a failed query never reaches the
    // caller.
    uint64_t reported = 0;
    if (!backend.freePhysicalMemory || !backend.freePhysicalMemory(reported)) return FastModeMemory::Unknown;
    freeBytes = reported;
    return reported >= kRandomXFastModeMinFreeBytes ? FastModeMemory::Enough : FastModeMemory::Short;
}

RandomXMiningContext::RandomXMiningContext() = default;

RandomXMiningContext::RandomXMiningContext(RandomXMiningBackend backend) : backend_(std::move(backend)) {}

// The Impl members release the dataset, then the cache.
RandomXMiningContext::~RandomXMiningContext() = default;

bool RandomXMiningContext::Initialize(const RandomXMiningOptions& options) {
    if (impl_) return true;
    try {
        // Everything is built in a local record and published at the end. A failure or exception
        // before that releases it and leaves the context uninitialised, so Initialize can be
        // called again.
        auto record = std::make_unique<Impl>();
        const auto inTransparentHugePages = [this](randomx_flags flags, AddressRange memory) -> uint8_t {
            return backend_.memory.pagesInUse(flags, memory) == RandomXPages::TransparentHuge ? 1 : 0;
        };
        // Both bits start cleared and are added back only for the allocation they apply to, so the
        // recorded flags follow what was really obtained.
        const randomx_flags base = Without(randomx_get_flags(), RANDOMX_FLAG_LARGE_PAGES | RANDOMX_FLAG_FULL_MEM);
        const std::string_view key = RandomXKeyForNetwork(PowNetwork());

        // An unknown figure does not stop the attempt: the dataset's allocation tells.
        const bool memoryEnough = QueryFastModeMemory(backend_, record->freePhysicalBytes) != FastModeMemory::Short;
        record->largePagesRequested = options.largePages;
        record->flags = base;
        // Asking for large pages is asking for huge pages of any kind.
        const bool adviseHugePages = options.largePages != 0;

        AddressRange cacheMemory;
        // Needed in either mode: the dataset is computed from the cache, and light mode hashes
        // from it. It starts without the large-pages flag even when those were asked for, since
        // fast mode drops it after the build.
        record->cache.reset(backend_.memory.allocCache(base, adviseHugePages, cacheMemory));
        if (!record->cache) return false;
        backend_.initCache(record->cache.get(), key.data(), key.size());

        if (memoryEnough && options.light != 1) {
            const randomx_flags full = With(base, RANDOMX_FLAG_FULL_MEM);
            const randomx_flags fullLarge = With(full, RANDOMX_FLAG_LARGE_PAGES);
            RandomXDatasetPtr dataset;
            bool large = false;
            if (options.largePages != 0) {
                dataset.reset(backend_.memory.allocDataset(fullLarge, adviseHugePages));
                large = dataset != nullptr;
            }
            // Reached when large pages were not asked for or could not be had; fast mode on other
            // pages is preferred to light mode.
            if (!dataset) dataset.reset(backend_.memory.allocDataset(full, adviseHugePages));
            if (dataset) {
                const uint64_t items = randomx_dataset_item_count();
                const uint64_t threads =
                    RandomXDatasetThreadCount(options.initThreads, std::thread::hardware_concurrency(), items);
                {
                    // Joined on leaving the block, also when starting a later thread throws.
                    std::vector<std::jthread> workers;
                    workers.reserve(threads);
                    for (uint64_t k = 0; k < threads; ++k) {
                        workers.emplace_back(InitDatasetSlice, &backend_, dataset.get(), record->cache.get(),
                                             RandomXDatasetSliceOf(k, threads, items));
                    }
                }
                record->dataset = std::move(dataset);
                record->fullDataset = 1;
                record->largePagesInUse = large ? 1 : 0;
                record->flags = large ? fullLarge : full;
                // Asked only after the workers have filled the memory, because pages get their
                // backing when first written. The local `dataset` has been moved from, hence
                // record->dataset.
                if (!large)
                    record->hugePagesInUse = inTransparentHugePages(full, RandomXDatasetMemory(record->dataset.get()));
                // The finished dataset no longer needs the cache, so its memory is given back.
                record->cache.reset();
            }
        }

        if (!record->dataset) {
            // Non-zero unless light is exactly 1: 0 gives 1, and 2 gives 3, matching the test that
            // asked for fast mode.
            record->fastFellBack = static_cast<uint8_t>(options.light ^ 1);
            if (options.largePages != 0) {
                const randomx_flags large = With(base, RANDOMX_FLAG_LARGE_PAGES);
                AddressRange largeCacheMemory;
                // The first cache stays alive until this one is allocated and filled, so both
                // exist for a moment. If the allocation fails, the first simply remains in use
                // with the base flags.
                RandomXCachePtr largeCache(backend_.memory.allocCache(large, adviseHugePages, largeCacheMemory));
                if (largeCache) {
                    backend_.initCache(largeCache.get(), key.data(), key.size());
                    record->cache = std::move(largeCache);
                    record->flags = large;
                    record->largePagesInUse = 1;
                }
            }
            // cacheMemory describes the first cache, which is still the one in use only when no
            // large-page cache replaced it.
            if (record->largePagesInUse == 0) record->hugePagesInUse = inTransparentHugePages(base, cacheMemory);
        }

        impl_ = std::move(record);
        return true;
    } catch (...) {
        return false;
    }
}

bool RandomXMiningContext::InitializeDefault() {
    return Initialize(RandomXMiningOptions{.light = 1, .largePages = 0, .initThreads = 0});
}

RandomXMiningStatus RandomXMiningContext::Status() const {
    if (!impl_) return {};
    return RandomXMiningStatus{
        .fast = impl_->fullDataset,
        .largePages = impl_->largePagesInUse,
        .largePagesRequested = impl_->largePagesRequested,
        .fastUnavailable = impl_->fastFellBack,
        .freePhysicalBytes = impl_->freePhysicalBytes,
        .hugePages = impl_->hugePagesInUse,
    };
}

bool RandomXMiningContext::CreateVm(RandomXMiningVm& out) {
    try {
        if (!impl_ && !InitializeDefault()) return false;
        const Impl& r = *impl_;
        const auto create = [&](randomx_flags flags) {
            return RandomXVmPtr(backend_.createVm(flags, r.cache.get(), r.dataset.get()));
        };
        // With JIT and large pages both set, the attempts are: both, large pages without JIT, then
        // JIT without large pages. FULL_MEM is kept throughout, because it decides whether the VM
        // reads the dataset or the cache.
        RandomXVmPtr vm = create(r.flags);
        // Some systems refuse executable memory for the JIT, or large pages for the VM's scratchpad.
        if (!vm && Has(r.flags, RANDOMX_FLAG_JIT))
            vm = create(Without(r.flags, RANDOMX_FLAG_JIT | RANDOMX_FLAG_SECURE));
        if (!vm && Has(r.flags, RANDOMX_FLAG_LARGE_PAGES)) vm = create(Without(r.flags, RANDOMX_FLAG_LARGE_PAGES));
        if (!vm) return false;
        // Replaces the caller's VM only now that the new one exists.
        out = RandomXMiningVm(std::move(vm));
        return true;
    } catch (...) {
        return false;
    }
}

bool RandomXMiningVm::HashHeader(const BlockHeader& header, Hash256& out) {
    if (!vm_) return false;
    try {
        const Bytes bytes = SerializeBlockHeader(header);
        // Hashed into a local so that `out` keeps its value when serialising throws. The hash
        // works in the VM's own scratchpad, so one VM must not be used by two threads at once.
        Hash256 hash{};
        randomx_calculate_hash(vm_.get(), bytes.data(), bytes.size(), hash.data());
        NoteHeaderHash();
        out = hash;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace tovu
