// The shared cache of header hashes with valid proof of work: one check per hash, also when two threads ask at
// once, failures never cached, and a bounded first-in first-out memory.
#include "node/chain/header_pow_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace tovu {
namespace {

Hash256 HashOf(uint8_t tag) {
    Hash256 h{};
    h[0] = tag;
    return h;
}

struct CountingCheck {
    int calls = 0;
    bool pass = true;
    bool operator()(const BlockHeader&) {
        ++calls;
        return pass;
    }
};

TEST(HeaderPowCacheTest, ChecksEachHashOnceAndNeverCachesAFailure) {
    HeaderPowCache cache(8);
    CountingCheck check;
    auto run = [&](uint8_t tag) { return cache.CheckOrCompute(HashOf(tag), BlockHeader{}, std::ref(check)); };
    EXPECT_TRUE(run(1));
    EXPECT_TRUE(run(1));
    EXPECT_EQ(check.calls, 1);

    check.pass = false;
    EXPECT_FALSE(run(2));
    EXPECT_FALSE(run(2));
    EXPECT_EQ(check.calls, 3);
    EXPECT_EQ(cache.PowCheckCount(), 3u);

    // Marked hashes pass without a check.
    cache.MarkVerified(HashOf(3));
    EXPECT_TRUE(run(3));
    EXPECT_EQ(cache.PowCheckCount(), 3u);
}

TEST(HeaderPowCacheTest, ACheckUnderWayIsWaitedForNotRunAgain) {
    HeaderPowCache cache(8);
    std::atomic<int> calls{0};
    std::atomic<bool> started{false};
    const auto slow = [&](const BlockHeader&) {
        started = true;
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    };
    std::thread first([&] { EXPECT_TRUE(cache.CheckOrCompute(HashOf(1), BlockHeader{}, slow)); });
    while (!started) std::this_thread::yield();
    // Another hash is checked meanwhile; the same hash waits for the first check's outcome.
    EXPECT_TRUE(cache.CheckOrCompute(HashOf(2), BlockHeader{}, [](const BlockHeader&) { return true; }));
    EXPECT_TRUE(cache.CheckOrCompute(HashOf(1), BlockHeader{}, slow));
    first.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(cache.PowCheckCount(), 2u);
}

TEST(HeaderPowCacheTest, EvictsTheOldestHashAndKeepsTheOrderOfARepeatedOne) {
    HeaderPowCache cache(2);
    CountingCheck check;
    auto cached = [&](uint8_t tag) {
        const uint64_t before = cache.PowCheckCount();
        check.pass = false;
        const bool hit = cache.CheckOrCompute(HashOf(tag), BlockHeader{}, std::ref(check));
        check.pass = true;
        EXPECT_EQ(hit, cache.PowCheckCount() == before);
        return hit;
    };
    cache.MarkVerified(HashOf('A'));
    cache.MarkVerified(HashOf('B'));
    // Again: B stays second, so C pushes A out, not B.
    cache.MarkVerified(HashOf('B'));
    cache.MarkVerified(HashOf('C'));
    EXPECT_FALSE(cached('A'));
    EXPECT_TRUE(cached('B'));
    EXPECT_TRUE(cached('C'));

    HeaderPowCache one(0);
    one.MarkVerified(HashOf(1));
    one.MarkVerified(HashOf(2));
    EXPECT_TRUE(one.CheckOrCompute(HashOf(2), BlockHeader{}, [](const BlockHeader&) { return false; }));
    EXPECT_FALSE(one.CheckOrCompute(HashOf(1), BlockHeader{}, [](const BlockHeader&) { return false; }));
}

}  // namespace
}  // namespace tovu
