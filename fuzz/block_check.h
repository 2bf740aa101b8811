#pragma once
// The input of the block_check target: a flag byte, the height as u32 little-endian, then the block's bytes.
#include <cstddef>
#include <cstdint>

namespace tovu::fuzz {

// The header's merkle root is set to the root of the block's own transactions before the check, so that changed
// transactions get past the root to the coinbase and transaction rules. The header then hashes anew; at the
// regression-test bits about every second header meets its target.
inline constexpr uint8_t kBlockCheckResealFlag = 1;
// Signatures are verified, as for every block above the last checkpoint.
inline constexpr uint8_t kBlockCheckVerifyFlag = 2;
inline constexpr size_t kBlockCheckPrefixBytes = 5;

}  // namespace tovu::fuzz
