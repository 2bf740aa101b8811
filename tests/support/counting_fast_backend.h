#pragma once
// A fast-mode backend for tests that never builds a 2 GiB dataset: it reports plenty of free memory and counts
// every dataset allocation. Given datasets, an allocation is address space that nothing fills, and every VM over it
// hashes in light mode over a cache of the backend's own, so a pool "in fast mode" gives the light-mode answers.
// Without, every allocation fails, as on a system short of memory.
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/pow.h"
#include "core/randomx_context.h"
#include "core/randomx_handles.h"

namespace tovu::test {

class CountingFastBackend {
  public:
    explicit CountingFastBackend(bool giveDatasets) : state_(std::make_shared<State>()) {
        state_->giveDatasets = giveDatasets;
    }

    // Shares this object's counts; keep the object while the backend is in use.
    RandomXMiningBackend Backend() const {
        RandomXMiningBackend backend;
        backend.freePhysicalMemory = [](uint64_t& bytes) {
            bytes = uint64_t{64} << 30;
            return true;
        };
        const std::shared_ptr<State> state = state_;
        backend.memory.allocDataset = [state](randomx_flags flags, bool adviseHugePages) -> randomx_dataset* {
            // No large pages are reserved here.
            if ((static_cast<int>(flags) & RANDOMX_FLAG_LARGE_PAGES) != 0) return nullptr;
            state->allocations.fetch_add(1);
            if (adviseHugePages) state->advised.fetch_add(1);
            return state->giveDatasets ? randomx_alloc_dataset(RANDOMX_FLAG_DEFAULT) : nullptr;
        };
        backend.initDataset = [](randomx_dataset*, randomx_cache*, unsigned long, unsigned long) {};
        backend.createVm = [state](randomx_flags flags, randomx_cache* cache, randomx_dataset* dataset) {
            if (dataset == nullptr) return randomx_create_vm(flags, cache, nullptr);
            return randomx_create_vm(LightFlags(), state->LightCache(), nullptr);
        };
        return backend;
    }

    // Dataset allocations asked for, and how many of them asked for huge pages.
    int Allocations() const { return state_->allocations.load(); }
    int Advised() const { return state_->advised.load(); }

  private:
    static randomx_flags LightFlags() {
        return static_cast<randomx_flags>(static_cast<int>(randomx_get_flags()) & ~RANDOMX_FLAG_FULL_MEM);
    }

    struct State {
        bool giveDatasets = false;
        std::atomic<int> allocations{0};
        std::atomic<int> advised{0};
        std::mutex mutex;
        RandomXCachePtr cache;

        // Keyed for the process-wide network when first needed.
        randomx_cache* LightCache() {
            std::lock_guard<std::mutex> lock(mutex);
            if (!cache) {
                cache.reset(randomx_alloc_cache(LightFlags()));
                if (!cache) return nullptr;
                const std::string_view key = RandomXKeyForNetwork(PowNetwork());
                randomx_init_cache(cache.get(), key.data(), key.size());
            }
            return cache.get();
        }
    };
    std::shared_ptr<State> state_;
};

}  // namespace tovu::test
