#pragma once
// The merge-mining hashes that tie a header and its extension to each other, and the block check on them.
#include <cstdint>

#include "core/types.h"
#include "core/validation_code.h"

namespace tovu {

struct Block;
struct BlockExtension;
struct BlockHeader;
struct ChainParams;

// Hash of the header with its mergeMiningCommitment zeroed, so the extension can commit to the header that
// commits to it. Throws HashFailure.
Hash256 MergeMiningChildPrecommitment(const BlockHeader& header);
// Hash of the serialised extension. Throws HashFailure, also when the extension does not serialise.
Hash256 MergeMiningExtensionCommitment(const BlockExtension& extension);
// Valid, BadMergeMining or FeatureNotActive. A block with merge-mining data is never valid, even with the
// deployment active. Throws HashFailure.
ValidationCode CheckMergeMiningCommitment(const Block& block, uint64_t height, const ChainParams& params);

}  // namespace tovu
