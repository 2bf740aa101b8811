#include "core/platform/randomx_memory.h"

#include <vector>

#include "core/platform/memory_status.h"

namespace tovu {

namespace {
// The cache of RandomX's standard configuration.
constexpr uint64_t kRandomXCacheBytes = uint64_t{256} << 20;
// What may share the cache's mapping: the allocator's header and alignment (a page), and the library's JIT code
// buffer, mapped in the same call and merged with the cache's mapping whenever the kernel places it alongside
// (80 KiB in one start of seven here). A thread's stack or a heap arena is far larger and still refused.
constexpr uint64_t kCacheMappingSlackBytes = uint64_t{1} << 20;

bool LargePages(randomx_flags flags) { return (static_cast<int>(flags) & RANDOMX_FLAG_LARGE_PAGES) != 0; }
}  // namespace

bool FindRandomXCacheMapping(std::span<const AddressRange> fresh, AddressRange& memory) {
    memory = {};
    size_t large = 0;
    for (const AddressRange& range : fresh) {
        if (range.Bytes() < kRandomXCacheBytes) continue;
        ++large;
        memory = range;
    }
    if (large == 1 && memory.Bytes() <= kRandomXCacheBytes + kCacheMappingSlackBytes) return true;
    memory = {};
    return false;
}

// The cache handle is opaque and RandomX offers no way to reach its memory, but it allocates that memory as one
// fresh anonymous mapping (far above malloc's mmap threshold) that nothing touches until randomx_init_cache.
// Comparing this process's mappings before and after the allocation finds it without leaning on the library's
// private layout or replacing the allocator of the whole process. Should another thread map something at the same
// moment, large or merged with the cache's mapping, the find is ambiguous and the cache is left alone, in normal
// pages.
randomx_cache* AllocRandomXCache(randomx_flags flags, bool adviseHugePages, AddressRange& memory) {
    memory = {};
    if (LargePages(flags)) return randomx_alloc_cache(flags);
    const std::vector<AddressRange> before = MappedRanges();
    randomx_cache* cache = randomx_alloc_cache(flags);
    if (cache == nullptr || before.empty()) return cache;
    if (FindRandomXCacheMapping(RangesMappedSince(before, MappedRanges()), memory) && adviseHugePages) {
        AdviseHugePages(memory);
    }
    return cache;
}

randomx_dataset* AllocRandomXDataset(randomx_flags flags, bool adviseHugePages) {
    randomx_dataset* dataset = randomx_alloc_dataset(flags);
    if (dataset != nullptr && adviseHugePages && !LargePages(flags)) AdviseHugePages(RandomXDatasetMemory(dataset));
    return dataset;
}

RandomXPages RandomXPagesInUse(randomx_flags flags, AddressRange memory) {
    if (LargePages(flags)) return RandomXPages::Large;
    if (memory.Bytes() == 0) return RandomXPages::Normal;
    const HugePageUse use = HugePageUseOf(memory);
    return use.hugeBytes >= memory.Bytes() / 2 ? RandomXPages::TransparentHuge : RandomXPages::Normal;
}

RandomXMemory SystemRandomXMemory() {
    return RandomXMemory{
        .allocCache = AllocRandomXCache,
        .allocDataset = AllocRandomXDataset,
        .pagesInUse = RandomXPagesInUse,
    };
}

RandomXMiningBackend SystemRandomXMiningBackend() {
    RandomXMiningBackend backend;
    backend.freePhysicalMemory = QueryFreePhysicalMemory;
    backend.memory = SystemRandomXMemory();
    return backend;
}

}  // namespace tovu
