/*
 * Checks the text form of a cargo key in both directions: first FormatCargoKey's exact output,
 * then ParseCargoKey on copies of that output that were wrapped, recased, stripped of the prefix
 * or damaged. Valid copies must give back the same bytes, and damaged ones must be refused without
 * touching the caller's output.
 */
#include "wallet/cargo_key.h"

#include <gtest/gtest.h>

#include <string>

namespace tovu {
namespace {

Bytes SampleKey() {
    Bytes key(1568);
    // The cast keeps the low 8 bits, and as 37 is odd, any 256 neighbouring bytes all differ. Byte
    // 0 is 11, hence the 0b after the prefix below.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 37 + 11);
    return key;
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

TEST(CargoKey, FormatsPrefixAndLowerCaseHex) {
    EXPECT_EQ(FormatCargoKey(Bytes{0x00, 0xab, 0x7f}), "t71k00ab7f");
    EXPECT_EQ(FormatCargoKey({}), "t71k");
    const std::string text = FormatCargoKey(SampleKey());
    // 4 prefix characters and 2 for each of the 1568 bytes: 4 + 3136 = 3140.
    EXPECT_EQ(text.size(), 3140u);
    EXPECT_EQ(text.substr(0, 6), "t71k0b");
}

TEST(CargoKey, ParsesTheFormsPeoplePaste) {
    const Bytes key = SampleKey();
    const std::string text = FormatCargoKey(key);
    const std::string hex = text.substr(4);
    std::string wrapped;
    for (size_t i = 0; i < text.size(); i += 64) wrapped += text.substr(i, 64) + "\r\n";
    const std::string accepted[] = {
        text, hex, "t71k" + Upper(hex), Upper(hex), wrapped, " \t" + text + "\n\v\f", "t7 1k" + hex,
    };
    for (const std::string& c : accepted) {
        Bytes out = {1, 2, 3};
        EXPECT_TRUE(ParseCargoKey(c, out)) << c.substr(0, 12);
        EXPECT_EQ(out, key);
    }
}

TEST(CargoKey, RefusesMalformedTextAndLeavesTheOutput) {
    const std::string hex = FormatCargoKey(SampleKey()).substr(4);
    std::string withG = hex;
    withG[100] = 'g';
    std::string withNul = hex;
    withNul[7] = '\0';
    // Upper-case digits parse, but an upper-case prefix does not. The "-1" entry keeps the digit
    // count at 3136, so it must fail on the character and not on the length.
    const std::string refused[] = {
        "",
        " \n",
        "t71k",
        "T71K" + hex,
        "t71kt71k" + hex,
        "t71k" + hex.substr(1),
        "t71k" + hex + "0",
        "t71k" + withG,
        "t71k" + withNul,
        "t71k" + hex.substr(2) + "-1",
        "0x" + hex.substr(2),
    };
    for (const std::string& c : refused) {
        Bytes out = {1, 2, 3};
        EXPECT_FALSE(ParseCargoKey(c, out)) << c.substr(0, 12);
        EXPECT_EQ(out, (Bytes{1, 2, 3}));
    }
}

}  // namespace
}  // namespace tovu
