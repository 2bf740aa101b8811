#include "core/asert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/chain_params.h"

namespace tovu {
namespace {

constexpr uint32_t kAnchorBits = 0x1e011e54;
constexpr uint32_t kLimitBits = 0x1f00ffff;
constexpr uint64_t kReferenceTime = 1796400133 - 120;

ChainParams AsertParams() {
    ChainParams p = MainnetParams();
    p.powLimitBits = kLimitBits;
    p.targetSpacing = 120;
    p.asertHalfLife = 3600;
    return p;
}

// `timeError` is how far the chain is behind (positive) or ahead (negative) of its schedule, in seconds.
uint32_t BitsForTimeError(int64_t timeError, uint64_t heightDelta = 0) {
    const ChainParams p = AsertParams();
    const uint64_t scheduled = kReferenceTime + heightDelta * p.targetSpacing;
    uint32_t bits = 0xdeadbeef;
    EXPECT_TRUE(ComputeAsertBits(kAnchorBits, kReferenceTime, scheduled + timeError, heightDelta, p, bits))
        << timeError;
    return bits;
}

TEST(Asert, FollowsTheReferenceVectors) {
    struct Case {
        int64_t timeError;
        uint32_t bits;
    } cases[] = {
        {0, 0x1e011e54},           // the anchor target itself
        {3600, 0x1e023ca8},        // one half-life behind: doubled
        {-3600, 0x1e008f2a},       // one half-life ahead: halved
        {1800, 0x1e0194e5},        // E 32768, M 92674
        {-1800, 0x1e00ca72},       // E -32768, S -1, F 32768
        {120, 0x1e012509},         // E 2184, M 67072
        {-120, 0x1e0117cd},        // E -2185, S -1, F 63351, M 128084
        {1, 0x1e011e62},           // E 18
        {-1, 0x1e011e45},          // E -19, S -1, F 65517
        {921600, 0x1f00ffff},      // 256 half-lives behind: the limit
        {-1080000, 0x01010000},    // 300 half-lives ahead: the smallest target, 1
        {921601, 0x1f00ffff},      // beyond the clamp
        {1000000000, 0x1f00ffff},  // far beyond the clamp
        {-921600, 0x01010000},     // exactly at the clamp ahead
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BitsForTimeError(c.timeError), c.bits) << "time error " << c.timeError;
    }
}

TEST(Asert, TimeErrorCountsTheScheduledBlocksSinceTheAnchor) {
    // A chain whose every block is 120 seconds after its parent: the caller's median time is the parent's time
    // minus one spacing, which is exactly the scheduled time, so the anchor's bits persist.
    for (uint64_t delta : {0u, 1u, 2u, 3u, 100u, 5000u, 1000000u}) {
        EXPECT_EQ(BitsForTimeError(0, delta), kAnchorBits) << "height delta " << delta;
        EXPECT_EQ(BitsForTimeError(3600, delta), 0x1e023ca8u) << "height delta " << delta;
        EXPECT_EQ(BitsForTimeError(-3600, delta), 0x1e008f2au) << "height delta " << delta;
    }
}

TEST(Asert, HandlesExtremeTimesWithoutOverflow) {
    const ChainParams p = AsertParams();
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    uint32_t bits = 0;
    ASSERT_TRUE(ComputeAsertBits(kAnchorBits, 0, kMax, 0, p, bits));
    EXPECT_EQ(bits, kLimitBits);
    ASSERT_TRUE(ComputeAsertBits(kAnchorBits, kMax, 0, kMax, p, bits));
    EXPECT_EQ(bits, 0x01010000u);
}

TEST(Asert, RefusesInvalidInputsWithZeroBits) {
    struct Case {
        const char* what;
        uint32_t anchorBits;
        uint32_t limitBits;
        uint64_t spacing;
        uint64_t halfLife;
    } cases[] = {
        {"zero half-life", kAnchorBits, kLimitBits, 120, 0},
        {"zero spacing", kAnchorBits, kLimitBits, 0, 3600},
        {"anchor bits with the sign bit", 0x00800000, kLimitBits, 120, 3600},
        {"anchor bits with a zero mantissa", 0x1e000000, kLimitBits, 120, 3600},
        {"limit bits with the sign bit", kAnchorBits, 0x1f80ffff, 120, 3600},
    };
    for (const Case& c : cases) {
        ChainParams p = AsertParams();
        p.powLimitBits = c.limitBits;
        p.targetSpacing = c.spacing;
        p.asertHalfLife = c.halfLife;
        uint32_t bits = 0xdeadbeef;
        EXPECT_FALSE(ComputeAsertBits(c.anchorBits, kReferenceTime, kReferenceTime, 0, p, bits)) << c.what;
        EXPECT_EQ(bits, 0u) << c.what;
    }
}

TEST(Asert, NeverExceedsTheLimitEvenFromAnEasierAnchor) {
    ChainParams p = AsertParams();
    uint32_t bits = 0;
    ASSERT_TRUE(ComputeAsertBits(0x207fffff, kReferenceTime, kReferenceTime, 0, p, bits));
    EXPECT_EQ(bits, kLimitBits);
}

}  // namespace
}  // namespace tovu
