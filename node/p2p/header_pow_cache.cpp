/*
 * Remembers hashes of headers that passed their check, so it is not repeated, and evicts the
 * earliest inserted beyond the capacity.
 */
#include "node/p2p/header_pow_cache.h"

namespace tovu {

HeaderPowCache::HeaderPowCache(uint64_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void HeaderPowCache::Insert(const Hash256& hash) {
    // Callers hold `mutex_`. A repeat keeps its place in the queue, so set and queue stay in step.
    if (!set_.insert(hash).second) return;
    order_.push_back(hash);
    while (order_.size() > capacity_) {
        set_.erase(order_.front());
        order_.pop_front();
    }
}

bool HeaderPowCache::CheckOrCompute(const Hash256& hash, const BlockHeader& header,
                                    const std::function<bool(const BlockHeader&)>& check) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (set_.contains(hash)) return true;
    ++powChecks_;
    // Runs under the lock, so `check` must not call this cache. Failures are not remembered.
    if (!check(header)) return false;
    Insert(hash);
    return true;
}

void HeaderPowCache::MarkVerified(const Hash256& hash) {
    std::lock_guard<std::mutex> lock(mutex_);
    Insert(hash);
}

uint64_t HeaderPowCache::PowCheckCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return powChecks_;
}

}  // namespace tovu
