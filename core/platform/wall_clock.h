#pragma once
// The system clock in whole seconds since the Unix epoch, for block times; a clock set before 1970 reads 0.
#include <chrono>
#include <cstdint>

namespace tovu {

inline uint64_t WallClockSeconds() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

}  // namespace tovu
