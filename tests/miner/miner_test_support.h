#pragma once
// Shared by the miner's in-process tests: one light-mode context under the regression-test key, and a reset
// of the process-wide stop flag around each test.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/pow.h"
#include "core/randomx_context.h"
#include "miner/hashing_workers.h"

namespace tovu::test {

// The light cache, built once for the whole test program.
inline RandomXMiningContext& LightContext() {
    static RandomXMiningContext* context = [] {
        SetPowNetwork(NetworkType::Regtest);
        auto* c = new RandomXMiningContext();
        EXPECT_TRUE(c->Initialize(RandomXMiningOptions{.light = 1, .largePages = 0, .initThreads = 0}));
        return c;
    }();
    return *context;
}

// True once `condition` holds, polled every 10 ms; false after `timeout`.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class MinerThreadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LightContext();
        StopRequested().store(false);
    }
    void TearDown() override { StopRequested().store(false); }
};

}  // namespace tovu::test
