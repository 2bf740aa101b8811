/*
 * Checks the arithmetic that turns compact difficulty bits into 256-bit targets and back, the
 * comparison of a hash with such a target, and the choice of RandomX key per network. Targets are
 * held as little-endian byte arrays and compared through big integers, which gives an independent
 * value to test against. The network choice is state shared by the process, so the test that
 * changes it sets Mainnet again at the end.
 */
#include "core/pow.h"

#include <gtest/gtest.h>

#include "core/uint256.h"

namespace tovu {
namespace {

using boost::multiprecision::cpp_int;

cpp_int Shifted(uint64_t mantissa, unsigned shift) { return cpp_int(mantissa) << shift; }

TEST(CompactBits, DecodesToTheirTargets) {
    // The top byte is a length in bytes and the rest a three-byte mantissa: 0x1f00ffff has length
    // 31, so 0xffff moves up by 8 * (31 - 3) = 224 bits. Lengths below 3 shift down instead, so
    // 0x02123456 loses its last byte and gives 0x1234.
    struct Case {
        uint32_t bits;
        cpp_int target;
    } cases[] = {
        {0x207fffff, Shifted(0x7fffff, 232)}, {0x1f00ffff, Shifted(0xffff, 224)}, {0x1e011e54, Shifted(0x011e54, 216)},
        {0x03123456, cpp_int(0x123456)},      {0x02123456, cpp_int(0x1234)},      {0x01123456, cpp_int(0x12)},
        {0x04123456, cpp_int(0x12345600)},    {0x20000001, Shifted(1, 232)},
    };
    for (const Case& c : cases) {
        Hash256 target;
        ASSERT_TRUE(CompactToTarget(c.bits, target)) << std::hex << c.bits;
        EXPECT_EQ(Uint256ToBigInt(target), c.target) << std::hex << c.bits;
    }
    Hash256 easiest;
    ASSERT_TRUE(CompactToTarget(0x207fffff, easiest));
    // Byte 31 is the most significant. A shift of 232 bits is 29 bytes, so the mantissa 0x7fffff
    // lies in bytes 29 to 31, lowest byte first.
    EXPECT_EQ(easiest[29], 0xff);
    EXPECT_EQ(easiest[30], 0xff);
    EXPECT_EQ(easiest[31], 0x7f);
}

// Refused are mantissas that are zero or become zero (0x01003456 shifts down to 0), those with the
// sign bit 0x800000 set, and lengths above 0x20.
TEST(CompactBits, InvalidBitsGiveAnAllZeroTarget) {
    for (uint32_t bits : {0x01003456u, 0x00123456u, 0x00800000u, 0x04000000u, 0x20ffffffu, 0x21000001u, 0x22ffffffu,
                          0x23000001u, 0xff7fffffu, 0u}) {
        Hash256 target;
        // The filler shows that a refused value still clears the output.
        target.fill(0xee);
        EXPECT_FALSE(CompactToTarget(bits, target)) << std::hex << bits;
        EXPECT_EQ(target, Hash256{}) << std::hex << bits;
    }
}

// A mantissa whose top bit is set would read as negative, so it moves down a byte and the length
// grows by one: 0x80 becomes 0x02008000. For 2^255 this pushes the length to 0x21, which is
// refused although the bits are still written.
TEST(CompactBits, EncodesTargetsKeepingTheirTopThreeBytes) {
    struct Case {
        cpp_int target;
        uint32_t bits;
        bool ok;
    } cases[] = {
        {1, 0x01010000, true},
        {0x80, 0x02008000, true},
        {0x123456, 0x03123456, true},
        {0x80000000, 0x05008000, true},
        {0x123456789aULL, 0x05123456, true},  // rounded down to three bytes
        {(cpp_int(1) << 255) - 1, 0x207fffff, true},
        {cpp_int(1) << 255, 0x21008000, false},
        {0, 0, false},
    };
    for (const Case& c : cases) {
        uint32_t bits = 0xdeadbeef;
        EXPECT_EQ(TargetToCompact(BigIntToUint256(c.target), bits), c.ok) << c.target;
        EXPECT_EQ(bits, c.bits) << c.target;
    }
}

// Only encodings that lose nothing in decoding can come back unchanged. 0x02123456, for instance,
// decodes to 0x1234 and its last byte is gone.
TEST(CompactBits, EveryValidEncodingRoundTrips) {
    for (uint32_t bits : {0x207fffffu, 0x1f00ffffu, 0x1e011e54u, 0x1d00ffffu, 0x05009234u, 0x03123456u}) {
        Hash256 target;
        ASSERT_TRUE(CompactToTarget(bits, target));
        uint32_t back = 0;
        ASSERT_TRUE(TargetToCompact(target, back));
        EXPECT_EQ(back, bits) << std::hex << bits;
    }
}

// Negative values become zero and bits from 256 up are dropped, so 2^256 + 7 gives 7.
TEST(BigIntBridge, KeepsTheLow256BitsOfNonNegativeValues) {
    EXPECT_EQ(BigIntToUint256(cpp_int(-5)), Hash256{});
    Hash256 seven{};
    seven[0] = 7;
    EXPECT_EQ(BigIntToUint256((cpp_int(1) << 256) + 7), seven);
    Hash256 mixed{};
    mixed[0] = 0x01;
    mixed[31] = 0x80;
    EXPECT_EQ(Uint256ToBigInt(mixed), (cpp_int(1) << 255) + 1);
    EXPECT_EQ(BigIntToUint256(Uint256ToBigInt(mixed)), mixed);
}

TEST(ProofOfWorkHash, MeetsTheTargetUpToEquality) {
    const uint32_t bits = 0x1e011e54;
    Hash256 target;
    ASSERT_TRUE(CompactToTarget(bits, target));
    EXPECT_TRUE(CheckProofOfWorkHash(bits, target));
    const Hash256 above = BigIntToUint256(Uint256ToBigInt(target) + 1);
    EXPECT_FALSE(CheckProofOfWorkHash(bits, above));
    const Hash256 below = BigIntToUint256(Uint256ToBigInt(target) - 1);
    EXPECT_TRUE(CheckProofOfWorkHash(bits, below));
    // A low byte cannot outweigh a high one: the comparison runs from byte 31 down.
    Hash256 lowHeavy{};
    // The target's highest non-zero byte is byte 29, with value 1. This hash has 0 there, so it is
    // smaller despite its 29 lower bytes of 0xff.
    lowHeavy.fill(0xff);
    lowHeavy[31] = 0;
    lowHeavy[30] = 0;
    lowHeavy[29] = 0;
    EXPECT_TRUE(CheckProofOfWorkHash(bits, lowHeavy));
    EXPECT_FALSE(CheckProofOfWorkHash(0x04000000, Hash256{}));  // invalid bits never pass
}

TEST(ProofOfWorkNetwork, SelectsTheKeyTextOfEachNetwork) {
    EXPECT_EQ(RandomXKeyForNetwork(NetworkType::Mainnet), "Kovo-Lattice-Alpha-x9b3");
    EXPECT_EQ(RandomXKeyForNetwork(NetworkType::Testnet), "Kovo-Lattice-Bravo-x9b3");
    EXPECT_EQ(RandomXKeyForNetwork(NetworkType::Regtest), "Kovo-Lattice-Gamma-x9b3");
    // A value outside the enumeration falls back to the Mainnet key.
    EXPECT_EQ(RandomXKeyForNetwork(static_cast<NetworkType>(7)), "Kovo-Lattice-Alpha-x9b3");
    EXPECT_EQ(RandomXKeyForNetwork(NetworkType::Mainnet).size(), 23u);

    EXPECT_EQ(PowNetwork(), NetworkType::Mainnet);
    SetPowNetwork(NetworkType::Regtest);
    EXPECT_EQ(PowNetwork(), NetworkType::Regtest);
    SetPowNetwork(NetworkType::Mainnet);
}

}  // namespace
}  // namespace tovu
