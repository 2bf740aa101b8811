#pragma once
// Amounts are unsigned counts of base units.
#include <cstdint>

namespace tovu {

// Upper bound of every amount, fee, coin value and sum.
inline constexpr uint64_t MAX_MONEY = 2100000000000000;

}  // namespace tovu
