#pragma once
// The header's merge-mining data, checked on every block.
#include <cstdint>

#include "core/validation_code.h"

namespace tovu {

struct Block;
struct ChainParams;

// Valid for a header without merge mining (format 0, zero commitment, default extension).
ValidationCode CheckMergeMiningCommitment(const Block& block, uint64_t height, const ChainParams& params);

}  // namespace tovu
