#pragma once
// The miner's RandomX memory (the full dataset in fast mode, only the cache in light mode), shared by all
// hashing threads, and the virtual machine each thread hashes with. Keyed like the node's proof of work.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "core/randomx_handles.h"
#include "core/randomx_memory.h"
#include "core/types.h"

namespace tovu {

struct BlockHeader;

// With less free physical memory the 2 GiB dataset would page, so the context stays in light mode.
inline constexpr uint64_t kRandomXFastModeMinFreeBytes = 2684354560;

struct RandomXMiningOptions {
    // 1: light mode only; any other value asks for fast mode when memory allows.
    uint8_t light = 1;
    // Non-zero: try large pages first, for the dataset in fast mode or the cache in light mode, and where the
    // system has none reserved, ask for transparent huge pages.
    uint8_t largePages = 0;
    // Threads that build the dataset; 0: one per hardware thread.
    uint64_t initThreads = 0;
};

// All zero before initialisation.
struct RandomXMiningStatus {
    // 1: the full dataset was built.
    uint8_t fast = 0;
    // 1: the dataset, or in light mode the cache, lives in large pages.
    uint8_t largePages = 0;
    uint8_t largePagesRequested = 0;
    // Non-zero: fast mode was asked for but no dataset was built.
    uint8_t fastUnavailable = 0;
    // Seen at initialisation; 0 when the memory query failed.
    uint64_t freePhysicalBytes = 0;
    // 1: the dataset, or in light mode the cache, lives mostly in transparent huge pages.
    uint8_t hugePages = 0;
};

// What the context asks of the system and of RandomX. A program hands in the system's
// (SystemRandomXMiningBackend, core/platform); a test replaces single entries to steer the mode choice and the
// fallbacks without building a 2 GiB dataset.
struct RandomXMiningBackend {
    // The free physical memory; false when it cannot be told. Without a query the figure is unknown, as when the
    // query fails.
    std::function<bool(uint64_t& freeBytes)> freePhysicalMemory;
    RandomXMemory memory;
    std::function<void(randomx_cache*, const void* key, size_t keySize)> initCache = randomx_init_cache;
    // Called on several threads at once, each for its own slice of items.
    std::function<void(randomx_dataset*, randomx_cache*, unsigned long firstItem, unsigned long itemCount)>
        initDataset = randomx_init_dataset;
    std::function<randomx_vm*(randomx_flags, randomx_cache*, randomx_dataset*)> createVm = randomx_create_vm;
};

// What a free-memory query says of the dataset. A known 0 is a container at its limit, not a system that said
// nothing: it is short like any figure under the threshold.
enum class FastModeMemory : uint8_t { Enough, Short, Unknown };
// Asks the backend once; `freeBytes` gets the figure, 0 when it is unknown (no query, or the query failed).
FastModeMemory QueryFastModeMemory(const RandomXMiningBackend& backend, uint64_t& freeBytes);

// One thread's virtual machine. Moving leaves the source empty; it must be destroyed before its context.
class RandomXMiningVm {
  public:
    RandomXMiningVm() noexcept = default;
    RandomXMiningVm(RandomXMiningVm&&) noexcept = default;
    RandomXMiningVm& operator=(RandomXMiningVm&&) noexcept = default;

    // The RandomX hash of the 121 serialised header bytes; false for an empty object.
    bool HashHeader(const BlockHeader& header, Hash256& out);
    bool Empty() const noexcept { return !vm_; }

  private:
    friend class RandomXMiningContext;
    explicit RandomXMiningVm(RandomXVmPtr vm) noexcept : vm_(std::move(vm)) {}

    RandomXVmPtr vm_;
};

// Initialised once, then only read: any number of threads may call CreateVm at the same time, each for its own
// VM. Initialize, and CreateVm on an uninitialised context, must not run concurrently with anything else.
class RandomXMiningContext {
  public:
    // With the default backend: RandomX's own memory and no free-memory figure.
    RandomXMiningContext();
    explicit RandomXMiningContext(RandomXMiningBackend backend);
    ~RandomXMiningContext();
    RandomXMiningContext(const RandomXMiningContext&) = delete;
    RandomXMiningContext& operator=(const RandomXMiningContext&) = delete;

    // Reads the key of the process-wide proof-of-work network now and never again. Falling back to light mode
    // or to normal pages is not a failure; Status tells. True without effect when already initialised.
    bool Initialize(const RandomXMiningOptions& options);
    // Light mode, no large pages.
    bool InitializeDefault();
    RandomXMiningStatus Status() const;
    // Initialises in the default way first when needed. On success `out` holds the new VM (its previous one is
    // destroyed); on failure it is left as it was.
    bool CreateVm(RandomXMiningVm& out);

  private:
    struct Impl;

    RandomXMiningBackend backend_;
    std::unique_ptr<Impl> impl_;
};

// Dataset items [begin, end).
struct RandomXDatasetSlice {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// The dataset build's split: never more threads than items, one thread when the system reports none.
uint64_t RandomXDatasetThreadCount(uint64_t initThreads, uint64_t hardwareThreads, uint64_t items);
// Slice `k` of `threads` equal contiguous slices of `items`.
RandomXDatasetSlice RandomXDatasetSliceOf(uint64_t k, uint64_t threads, uint64_t items);

}  // namespace tovu
