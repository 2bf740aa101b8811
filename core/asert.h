#pragma once
// The ASERT difficulty rule: the next target follows the anchor's target exponentially in how far the chain
// is behind or ahead of its ideal schedule.
#include <cstdint>

namespace tovu {

struct ChainParams;

// Reads targetSpacing, asertHalfLife and powLimitBits of `params`. `bits` is set to 0 first; false for invalid
// anchor or limit bits and for a zero spacing or half-life. Exact integer arithmetic throughout.
bool ComputeAsertBits(uint32_t anchorBits, uint64_t anchorReferenceTime, uint64_t currentTime, uint64_t heightDelta,
                      const ChainParams& params, uint32_t& bits);

}  // namespace tovu
