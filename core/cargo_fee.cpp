/*
 * Prices a transaction's encrypted note by its serialised size and compares the fee with that
 * price, each step building on the one before.
 */
#include "core/cargo_fee.h"

#include <limits>

#include "core/transaction.h"

namespace tovu {

bool HasCargo(const Transaction& tx) {
    const EncryptedNote& note = tx.cargo;
    return !note.kemCiphertext.empty() || !note.nonce.empty() || !note.tag.empty() || !note.ciphertext.empty();
}

uint64_t CargoSize(const Transaction& tx) { return HasCargo(tx) ? SerializeEncryptedNote(tx.cargo).size() : 0; }

uint64_t CargoSurcharge(const Transaction& tx, uint64_t feePerByte) {
    const uint64_t size = CargoSize(tx);
    if (size == 0 || feePerByte == 0) return 0;
    uint64_t product = 0;
    // 1000 bytes at 5 per byte cost 5000. A product beyond 64 bits becomes all ones, because a
    // wrapped one could be a small charge that is easily met.
    return __builtin_mul_overflow(size, feePerByte, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

// The saturated surcharge makes an overflowing charge payable by an all-ones fee only.
bool CargoFeeSufficient(const Transaction& tx, uint64_t fee, uint64_t feePerByte) {
    return fee >= CargoSurcharge(tx, feePerByte);
}

}  // namespace tovu
