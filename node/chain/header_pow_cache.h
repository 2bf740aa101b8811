#pragma once
// The header hashes whose proof of work is known to be valid, shared by header synchronisation and the block
// checks of every thread, so that a header is hashed once per process however many peers announce it and however
// often its block is checked. Bounded; the oldest hash leaves first. A failed check is never recorded.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>

#include "core/block.h"
#include "core/types.h"

namespace tovu {

inline constexpr uint64_t kNodeHeaderPowCacheCapacity = 65536;

class HeaderPowCache {
  public:
    // A capacity of 0 is taken as 1.
    explicit HeaderPowCache(uint64_t capacity);
    HeaderPowCache(const HeaderPowCache&) = delete;
    HeaderPowCache& operator=(const HeaderPowCache&) = delete;

    // True when `hash` is cached; otherwise runs `check` on the header (counted as a proof-of-work check) and
    // caches the hash when it passes. Checks of different hashes run at the same time; a caller that meets a
    // check of the same hash under way waits for its outcome instead of hashing again.
    bool CheckOrCompute(const Hash256& hash, const BlockHeader& header,
                        const std::function<bool(const BlockHeader&)>& check);
    // Caches `hash` without a check.
    void MarkVerified(const Hash256& hash);
    bool Contains(const Hash256& hash) const;
    // Checks run so far (cache misses).
    uint64_t PowCheckCount() const;
    // Hashes kept at most.
    uint64_t Capacity() const { return capacity_; }

  private:
    // Caller holds mutex_.
    void Insert(const Hash256& hash);

    const uint64_t capacity_;
    mutable std::mutex mutex_;
    std::set<Hash256> set_;
    // Insertion order of the hashes in set_, oldest first.
    std::deque<Hash256> order_;
    // Hashes whose check is running, and the waiters for their outcome.
    std::set<Hash256> checking_;
    std::condition_variable checked_;
    uint64_t powChecks_ = 0;
};

}  // namespace tovu
