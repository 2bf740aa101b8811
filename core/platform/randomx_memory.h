#pragma once
// RandomX's cache and dataset in the best pages the system gives without root: reserved large pages when the
// flags ask for them, otherwise normal pages that the kernel may back with transparent huge pages. A hash reads
// the 256 MiB cache (light mode) or the 2 GiB dataset (fast mode) at random places, so huge pages save most of
// its TLB misses.
#include <randomx.h>

#include <cstdint>
#include <string>

#include "core/platform/memory_status.h"

namespace tovu {

enum class RandomXPages : uint8_t { Normal = 0, TransparentHuge = 1, Large = 2 };

// randomx_alloc_cache. Without the large-pages flag `memory` receives the cache's memory (empty when it cannot
// be told apart), and with `adviseHugePages` the kernel is asked, before anything fills it, to back it with
// transparent huge pages; where it refuses, the cache stays in normal pages.
randomx_cache* AllocRandomXCache(randomx_flags flags, bool adviseHugePages, AddressRange& memory);
// randomx_alloc_dataset, with the same advice for its memory.
randomx_dataset* AllocRandomXDataset(randomx_flags flags, bool adviseHugePages);
AddressRange RandomXDatasetMemory(randomx_dataset* dataset);

// What backs filled memory allocated with `flags`: large pages with the large-pages flag, transparent huge pages
// when the kernel has put at least half of `memory` in them, else normal pages.
RandomXPages RandomXPagesInUse(randomx_flags flags, AddressRange memory);
// The start-up line that names them, without a line end: "RandomX memory: transparent huge pages".
std::string RandomXPagesLine(RandomXPages pages);

}  // namespace tovu
