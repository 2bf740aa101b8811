#pragma once
// Nonce search for regression-test headers on several threads, each hashing with its own virtual machine over one
// mining context under the process-wide proof-of-work key, so a long chain is not mined one hash at a time. Kept
// free of the test framework so that benchmarks mine with it too. Select the network (for example by building a
// regression-test chain state) before constructing one.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "core/block.h"
#include "core/pow.h"
#include "core/randomx_context.h"

namespace tovu::test {

class NonceGrinder {
  public:
    // Stops at the first virtual machine that cannot be made; grinds on those made before it.
    NonceGrinder(RandomXMiningBackend backend, const RandomXMiningOptions& options, unsigned threads)
        : context_(std::move(backend)) {
        initialized_ = context_.Initialize(options);
        requested_ = std::max(threads, 1u);
        for (unsigned i = 0; i < requested_; ++i) {
            RandomXMiningVm vm;
            if (!context_.CreateVm(vm)) break;
            vms_.push_back(std::move(vm));
        }
    }
    NonceGrinder(const NonceGrinder&) = delete;
    NonceGrinder& operator=(const NonceGrinder&) = delete;
    // The virtual machines go before the context they hash with.
    ~NonceGrinder() { vms_.clear(); }

    bool Initialized() const { return initialized_; }
    // The context and one virtual machine for every thread asked for.
    bool Ok() const { return initialized_ && vms_.size() == requested_; }
    size_t Threads() const { return vms_.size(); }

    // Sets the smallest nonce at or after the header's own at which the header meets its bits; false after
    // `maxTries` nonces without one.
    bool Grind(BlockHeader& header, uint64_t maxTries = 256) {
        if (vms_.empty()) return false;
        const uint64_t first = header.nonce;
        const uint64_t step = vms_.size();
        constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
        // The smallest offset found so far; threads stop once their next offset lies beyond it.
        std::atomic<uint64_t> found{kNone};
        std::vector<std::thread> threads;
        for (uint64_t t = 0; t < step; ++t) {
            threads.emplace_back([&, t] {
                BlockHeader mine = header;
                for (uint64_t offset = t; offset < maxTries && offset < found.load(); offset += step) {
                    mine.nonce = first + offset;
                    Hash256 hash;
                    if (!vms_[t].HashHeader(mine, hash)) return;
                    if (!CheckProofOfWorkHash(mine.bits, hash)) continue;
                    uint64_t best = found.load();
                    while (offset < best && !found.compare_exchange_weak(best, offset)) {
                    }
                    return;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        if (found.load() == kNone) return false;
        header.nonce = first + found.load();
        return true;
    }

  private:
    RandomXMiningContext context_;
    std::vector<RandomXMiningVm> vms_;
    bool initialized_ = false;
    unsigned requested_ = 1;
};

}  // namespace tovu::test
