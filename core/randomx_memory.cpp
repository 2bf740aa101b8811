/*
 * Supplies the default RandomX allocation functions and page report, which rely on RandomX alone,
 * and helpers that name the page kind and locate a dataset's memory.
 */
#include "core/randomx_memory.h"

namespace tovu {

std::string RandomXPagesLine(RandomXPages pages) {
    switch (pages) {
        case RandomXPages::Large:
            return "RandomX memory: large pages";
        case RandomXPages::TransparentHuge:
            return "RandomX memory: transparent huge pages";
        default:
            return "RandomX memory: normal pages";
    }
}

AddressRange RandomXDatasetMemory(randomx_dataset* dataset) {
    const auto begin = reinterpret_cast<uintptr_t>(randomx_get_dataset_memory(dataset));
    // Widened before multiplying, so the product is 64-bit even where unsigned long has 32 bits.
    const uint64_t bytes = uint64_t{randomx_dataset_item_count()} * RANDOMX_DATASET_ITEM_SIZE;
    return {begin, begin + bytes};
}

randomx_cache* PlainRandomXCache(randomx_flags flags, bool, AddressRange& memory) {
    // Clears whatever range the caller passed in, so an old one is not taken for this cache's.
    memory = {};
    return randomx_alloc_cache(flags);
}

randomx_dataset* PlainRandomXDataset(randomx_flags flags, bool) { return randomx_alloc_dataset(flags); }

RandomXPages RandomXPagesByFlags(randomx_flags flags, AddressRange) {
    return (static_cast<int>(flags) & RANDOMX_FLAG_LARGE_PAGES) != 0 ? RandomXPages::Large : RandomXPages::Normal;
}

}  // namespace tovu
