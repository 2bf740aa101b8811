#pragma once
// Amounts are unsigned counts of base units.
#include <cstdint>

namespace tovu {

// Upper bound of every amount, fee, coin value and sum.
inline constexpr uint64_t MAX_MONEY = 2100000000000000;

// Adds `value` to the running `sum` unless the value or the new sum would exceed MAX_MONEY; false leaves `sum`
// unchanged. `sum` itself must be in range.
inline constexpr bool AddMoney(uint64_t& sum, uint64_t value) {
    if (value > MAX_MONEY || sum + value > MAX_MONEY) return false;
    sum += value;
    return true;
}

}  // namespace tovu
