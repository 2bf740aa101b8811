#pragma once
// The one table of consensus results: every rule check of the system returns one of these.
// 0 is valid; any other value names the first rule that failed.
#include <cstdint>

namespace tovu {

enum class ValidationCode : uint8_t {
    Valid = 0,
    UnsupportedVersion = 1,  // version or note format not supported
    BadProofOfWork = 2,      // hash does not meet the header's target
    BadMerkleRoot = 3,
    BadCoinbase = 4,  // coinbase malformed, or a block without transactions
    BadCoinbaseAmount = 5,
    BadSignature = 6,  // key or signature
    BadOwnership = 7,  // output script not 32 bytes, or coin not owned by the public key
    MissingInput = 8,
    DuplicateSpend = 9,
    BadAmounts = 10,
    BadDifficulty = 11,
    BadBlockTime = 12,
    BadCargo = 13,
    BadMergeMining = 14,
    FeatureNotActive = 15,
    SizeLimit = 16,
    AlreadyKnown = 17,  // block already in the block index
    NoChainContext = 18,
    ImmatureCoinbase = 19,
    CheckpointMismatch = 20,
};

inline constexpr int CodeValue(ValidationCode code) { return static_cast<int>(code); }

// The rule a code names, in a few words for logs.
inline constexpr const char* ValidationCodeText(ValidationCode code) {
    switch (code) {
        case ValidationCode::Valid:
            return "valid";
        case ValidationCode::UnsupportedVersion:
            return "version or format not supported";
        case ValidationCode::BadProofOfWork:
            return "proof of work does not meet the header's target";
        case ValidationCode::BadMerkleRoot:
            return "merkle root differs from the transactions";
        case ValidationCode::BadCoinbase:
            return "coinbase malformed, or no transactions";
        case ValidationCode::BadCoinbaseAmount:
            return "coinbase amount";
        case ValidationCode::BadSignature:
            return "key or signature";
        case ValidationCode::BadOwnership:
            return "output script or coin ownership";
        case ValidationCode::MissingInput:
            return "missing or spent input";
        case ValidationCode::DuplicateSpend:
            return "an outpoint spent twice";
        case ValidationCode::BadAmounts:
            return "amounts";
        case ValidationCode::BadDifficulty:
            return "difficulty bits";
        case ValidationCode::BadBlockTime:
            return "block time";
        case ValidationCode::BadCargo:
            return "cargo malformed";
        case ValidationCode::BadMergeMining:
            return "merge-mining data refused";
        case ValidationCode::FeatureNotActive:
            return "feature not active";
        case ValidationCode::SizeLimit:
            return "size limit";
        case ValidationCode::AlreadyKnown:
            return "already in the block index";
        case ValidationCode::NoChainContext:
            return "no usable chain context";
        case ValidationCode::ImmatureCoinbase:
            return "immature coinbase spent";
        case ValidationCode::CheckpointMismatch:
            return "checkpoint";
    }
    return "unknown";
}

}  // namespace tovu
