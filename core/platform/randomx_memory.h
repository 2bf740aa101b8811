#pragma once
// The system's RandomX memory: reserved large pages when the flags ask for them, otherwise normal pages that the
// kernel may back with transparent huge pages. These are the entries a program's start-up hands to the proof of
// work (SetPowMemory) and to mining contexts.
#include <randomx.h>

#include <span>

#include "core/address_range.h"
#include "core/randomx_context.h"
#include "core/randomx_memory.h"

namespace tovu {

// Of the ranges mapped by a cache allocation, the cache's own: the one range of at least the cache's size, and no
// larger than the cache and its allocator's header. False (and `memory` empty) for none, several, or one that
// takes in more than that.
bool FindRandomXCacheMapping(std::span<const AddressRange> fresh, AddressRange& memory);
// randomx_alloc_cache. Without the large-pages flag `memory` receives the cache's memory (empty when it cannot
// be told apart), and with `adviseHugePages` the kernel is asked, before anything fills it, to back it with
// transparent huge pages; where it refuses, the cache stays in normal pages.
randomx_cache* AllocRandomXCache(randomx_flags flags, bool adviseHugePages, AddressRange& memory);
// randomx_alloc_dataset, with the same advice for its memory.
randomx_dataset* AllocRandomXDataset(randomx_flags flags, bool adviseHugePages);

// What backs filled memory allocated with `flags`: large pages with the large-pages flag, transparent huge pages
// when the kernel has put at least half of `memory` in them, else normal pages.
RandomXPages RandomXPagesInUse(randomx_flags flags, AddressRange memory);

// The three above.
RandomXMemory SystemRandomXMemory();
// The system's memory and its free physical memory (QueryFreePhysicalMemory), read when the context initialises.
RandomXMiningBackend SystemRandomXMiningBackend();

}  // namespace tovu
