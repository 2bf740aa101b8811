#include "tests/support/light_grinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "core/pow.h"

namespace tovu::test {

LightGrinder::LightGrinder(unsigned threads) {
    EXPECT_TRUE(context_.InitializeDefault()) << "no light-mode RandomX context";
    for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
        RandomXMiningVm vm;
        if (!context_.CreateVm(vm)) {
            ADD_FAILURE() << "no RandomX virtual machine";
            break;
        }
        vms_.push_back(std::move(vm));
    }
}

bool LightGrinder::Grind(BlockHeader& header, uint64_t maxTries) {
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

}  // namespace tovu::test
