#pragma once
// The cargo fee policy: a transaction that carries cargo pays per byte of its serialised encrypted note. The
// fee compared is the whole transaction fee; there is no minimum fee without cargo.
#include <cstdint>

namespace tovu {

struct Transaction;

// Any of the note's four byte strings is non-empty; the format byte is not consulted.
bool HasCargo(const Transaction& tx);
// 0 without cargo, else the length of the note's consensus serialisation.
uint64_t CargoSize(const Transaction& tx);
// CargoSize times feePerByte, saturated to all ones on overflow.
uint64_t CargoSurcharge(const Transaction& tx, uint64_t feePerByte);
// When the product overflows only an all-ones fee suffices.
bool CargoFeeSufficient(const Transaction& tx, uint64_t fee, uint64_t feePerByte);

}  // namespace tovu
