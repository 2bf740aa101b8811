#include "core/types.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tovu
