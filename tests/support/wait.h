#pragma once
// Waiting in tests for what another thread or program brings about.
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "core/platform/steady_clock.h"

namespace tovu::test {

// Polls `condition` every few milliseconds until it holds or `timeoutMs` passes.
inline bool WaitUntil(const std::function<bool()>& condition, int64_t timeoutMs = 5000) {
    const int64_t deadline = SteadyNowMs() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (SteadyNowMs() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace tovu::test
