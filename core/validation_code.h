#pragma once
// The one table of consensus results: every rule check of the system returns one of these.
// 0 is valid; any other value names the first rule that failed.
#include <cstdint>

namespace tovu {

enum class ValidationCode : uint8_t {
    Valid = 0,
    UnsupportedVersion = 1,     // version or note format not supported
    BadProofOfWork = 2,         // hash does not meet the header's target
    BadMerkleRoot = 3,
    BadCoinbase = 4,            // coinbase malformed, or a block without transactions
    BadCoinbaseAmount = 5,
    BadSignature = 6,           // key or signature
    BadOwnership = 7,           // output script not 32 bytes, or coin not owned by the public key
    MissingInput = 8,
    DuplicateSpend = 9,
    BadAmounts = 10,
    BadDifficulty = 11,
    BadBlockTime = 12,
    BadCargo = 13,
    BadMergeMining = 14,
    FeatureNotActive = 15,
    SizeLimit = 16,
    AlreadyKnown = 17,          // block already in the block index
    NoChainContext = 18,
    ImmatureCoinbase = 19,
    CheckpointMismatch = 20,
};

inline constexpr int CodeValue(ValidationCode code) { return static_cast<int>(code); }

}  // namespace tovu
