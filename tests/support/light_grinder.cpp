/*
 * Builds the nonce grinder in light mode and reports a missing context or virtual machine as a
 * test failure.
 */
#include "tests/support/light_grinder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovu::test {

LightGrinder::LightGrinder(unsigned threads)
    : NonceGrinder(RandomXMiningBackend{}, RandomXMiningOptions{.light = 1, .largePages = 0, .initThreads = 0},
                   threads) {
    EXPECT_TRUE(Initialized()) << "no light-mode RandomX context";
    // The base raises 0 threads to 1, so the same floor applies here.
    if (Threads() < std::max(threads, 1u)) ADD_FAILURE() << "no RandomX virtual machine";
}

}  // namespace tovu::test
