#pragma once
// Where RandomX's cache and dataset get their memory, and which pages back it. The proof of work only calls these
// entries; core/platform/randomx_memory.h gives the system's, which a program's start-up hands in. A hash reads the
// 256 MiB cache (light mode) or the 2 GiB dataset (fast mode) at random places, so huge pages save most of its TLB
// misses.
#include <randomx.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/address_range.h"

namespace tovu {

enum class RandomXPages : uint8_t { Normal = 0, TransparentHuge = 1, Large = 2 };

// The start-up line that names them, without a line end: "RandomX memory: transparent huge pages".
std::string RandomXPagesLine(RandomXPages pages);

AddressRange RandomXDatasetMemory(randomx_dataset* dataset);

// RandomX's own allocation, which tells nothing of the memory: `memory` stays empty and no advice is given.
randomx_cache* PlainRandomXCache(randomx_flags flags, bool adviseHugePages, AddressRange& memory);
randomx_dataset* PlainRandomXDataset(randomx_flags flags, bool adviseHugePages);
// Large pages with the large-pages flag, else normal pages: all that can be told without asking the system.
RandomXPages RandomXPagesByFlags(randomx_flags flags, AddressRange memory);

struct RandomXMemory {
    // randomx_alloc_cache. `memory` receives the cache's memory where it can be told apart (else empty); with
    // `adviseHugePages` the system is asked, before anything fills it, to back it with transparent huge pages.
    std::function<randomx_cache*(randomx_flags, bool adviseHugePages, AddressRange& memory)> allocCache =
        PlainRandomXCache;
    // randomx_alloc_dataset, with the same advice for its memory.
    std::function<randomx_dataset*(randomx_flags, bool adviseHugePages)> allocDataset = PlainRandomXDataset;
    // What backs filled memory allocated with `flags`.
    std::function<RandomXPages(randomx_flags, AddressRange memory)> pagesInUse = RandomXPagesByFlags;
};

}  // namespace tovu
