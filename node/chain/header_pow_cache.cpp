/*
 * Remembers hashes of headers that passed their check and lets one thread at a time check a given
 * hash. CheckOrCompute registers the hash in checking_, runs the check without the mutex, then
 * records the outcome and wakes the waiters.
 */
#include "node/chain/header_pow_cache.h"

#include <exception>

namespace tovu {

HeaderPowCache::HeaderPowCache(uint64_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void HeaderPowCache::Insert(const Hash256& hash) {
    // A repeated hash keeps its old place in the eviction order, so order_ and set_ hold the same
    // hashes.
    if (!set_.insert(hash).second) return;
    order_.push_back(hash);
    while (order_.size() > capacity_) {
        set_.erase(order_.front());
        order_.pop_front();
    }
}

bool HeaderPowCache::CheckOrCompute(const Hash256& hash, const BlockHeader& header,
                                    const std::function<bool(const BlockHeader&)>& check) {
    std::unique_lock<std::mutex> lock(mutex_);
    // After a failed check a woken waiter finds the hash neither cached nor in checking_, and runs
    // its own check.
    checked_.wait(lock, [&] { return !checking_.contains(hash); });
    if (set_.contains(hash)) return true;
    ++powChecks_;
    checking_.insert(hash);
    lock.unlock();
    bool passed = false;
    // A check that throws ends like one that fails, and its waiters are woken all the same.
    std::exception_ptr error;
    try {
        passed = check(header);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    checking_.erase(hash);
    if (passed) Insert(hash);
    checked_.notify_all();
    if (error) std::rethrow_exception(error);
    return passed;
}

void HeaderPowCache::MarkVerified(const Hash256& hash) {
    std::lock_guard<std::mutex> lock(mutex_);
    Insert(hash);
}

bool HeaderPowCache::Contains(const Hash256& hash) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_.contains(hash);
}

uint64_t HeaderPowCache::PowCheckCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return powChecks_;
}

}  // namespace tovu
