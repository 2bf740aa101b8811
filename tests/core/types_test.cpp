#include "core/types.h"

#include <gtest/gtest.h>

#include <compare>
#include <random>

namespace tovu {
namespace {

TEST(Hex, RoundTripsAndRefusesMalformedText) {
    Bytes out = {9};
    EXPECT_TRUE(HexDecode("00aBff", out));
    EXPECT_EQ(out, (Bytes{0x00, 0xab, 0xff}));
    EXPECT_EQ(HexEncode(out), "00abff");
    for (const char* bad : {"0", "0g", "zz", " 00", "00 "}) {
        Bytes keep = {7};
        EXPECT_FALSE(HexDecode(bad, keep)) << bad;
        EXPECT_EQ(keep, Bytes{7});
    }
    Hash256 h{};
    EXPECT_FALSE(ParseHash256("00", h));
    EXPECT_TRUE(ParseHash256(std::string(62, '0') + "01", h));
    EXPECT_EQ(h[31], 1);
}

// The ordered maps keyed by hashes iterate in this order, and the store and results follow it: it must stay the
// unsigned byte order of the array, wherever in a word the first difference falls.
TEST(HashOrder, IsTheArraysUnsignedByteOrder) {
    std::mt19937 random(7);
    const auto expectSame = [](const Hash256& a, const Hash256& b) {
        EXPECT_EQ(CompareHashes(a, b), a <=> b) << HexEncode(a) << " " << HexEncode(b);
        EXPECT_EQ(Hash256Order{}(a, b), a < b);
    };
    for (size_t at = 0; at < 32; ++at) {
        Hash256 a{};
        Hash256 b{};
        a[at] = 0x7f;
        b[at] = 0x80;
        // A later byte the other way round must not count.
        if (at + 1 < 32) a[at + 1] = 0xff;
        expectSame(a, b);
        expectSame(b, a);
        expectSame(a, a);
    }
    for (int i = 0; i < 1000; ++i) {
        Hash256 a{};
        for (uint8_t& byte : a) byte = static_cast<uint8_t>(random());
        Hash256 b = a;
        b[random() % 32] = static_cast<uint8_t>(random());
        b[random() % 32] = static_cast<uint8_t>(random());
        expectSame(a, b);
    }
}

}  // namespace
}  // namespace tovu
