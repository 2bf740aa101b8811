#pragma once
// Owners of RandomX's C handles.
#include <randomx.h>

#include <memory>

namespace tovu {

struct RandomXCacheDeleter {
    void operator()(randomx_cache* cache) const noexcept { randomx_release_cache(cache); }
};
struct RandomXDatasetDeleter {
    void operator()(randomx_dataset* dataset) const noexcept { randomx_release_dataset(dataset); }
};
struct RandomXVmDeleter {
    void operator()(randomx_vm* vm) const noexcept { randomx_destroy_vm(vm); }
};

using RandomXCachePtr = std::unique_ptr<randomx_cache, RandomXCacheDeleter>;
using RandomXDatasetPtr = std::unique_ptr<randomx_dataset, RandomXDatasetDeleter>;
// Destroy a VM before the cache or dataset it was created over.
using RandomXVmPtr = std::unique_ptr<randomx_vm, RandomXVmDeleter>;

}  // namespace tovu
