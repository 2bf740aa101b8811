#pragma once
// Hex literals for test vectors; a malformed literal fails the calling test.
#include <gtest/gtest.h>

#include <string_view>

#include "core/types.h"

namespace tovu::test {

inline Bytes Hex(std::string_view text) {
    Bytes out;
    EXPECT_TRUE(HexDecode(text, out)) << "bad hex literal: " << text;
    return out;
}

inline Hash256 HashHex(std::string_view text) {
    Hash256 out{};
    EXPECT_TRUE(ParseHash256(text, out)) << "bad hash literal: " << text;
    return out;
}

}  // namespace tovu::test
