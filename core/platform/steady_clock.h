#pragma once
// Monotonic time for timers and deadlines; milliseconds are the nanoseconds divided by 1000000.
#include <chrono>
#include <cstdint>

namespace tovu {

inline int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline int64_t SteadyNowMs() { return SteadyNowNs() / 1000000; }

}  // namespace tovu
