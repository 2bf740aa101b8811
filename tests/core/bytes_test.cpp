/*
 * Pins the primitive byte encodings that larger records are built from: compact sizes,
 * length-prefixed strings, fixed-width integers and hashes. Writers append to a byte vector, while
 * ByteReader works over a span with a position the caller owns, which each successful read moves
 * past what it consumed. Refusals are as important as round trips here, because a value must have
 * a single accepted encoding.
 */
#include "core/bytes.h"

#include <gtest/gtest.h>

#include "tests/support/hex.h"

namespace tovu {
namespace {

using test::Hex;

// Values up to 252 take one byte; larger ones take a marker fd, fe or ff followed by 2, 4 or 8
// little-endian bytes. The cases sit on both sides of each change of form, such as 65535 as fdffff
// and 65536 as fe00000100.
TEST(CompactSize, WritesTheCanonicalFormAtEveryBoundary) {
    struct Case {
        uint64_t value;
        const char* hex;
    } cases[] = {
        {0, "00"},
        {252, "fc"},
        {253, "fdfd00"},
        {65535, "fdffff"},
        {65536, "fe00000100"},
        {4294967295ULL, "feffffffff"},
        {4294967296ULL, "ff0000000001000000"},
        {UINT64_MAX, "ffffffffffffffffff"},
    };
    for (const Case& c : cases) {
        // The leading byte shows that the writer appends instead of overwriting, and makes the
        // reader start at a position other than 0.
        Bytes out = {0xaa};
        WriteCompactSize(out, c.value);
        EXPECT_EQ(HexEncode(out), std::string("aa") + c.hex) << c.value;

        uint64_t pos = 1, read = 0;
        ASSERT_TRUE(ByteReader(out).ReadCompactSize(pos, read)) << c.value;
        EXPECT_EQ(read, c.value);
        EXPECT_EQ(pos, out.size());
    }
}

// The inputs are the smallest values of the 3-, 5- and 9-byte forms, where this writer must agree
// with WriteCompactSize.
TEST(CompactSize, MultiByteWriterNeverUsesTheOneByteForm) {
    Bytes out;
    WriteCompactSizeMultiByte(out, 253);
    WriteCompactSizeMultiByte(out, 65536);
    WriteCompactSizeMultiByte(out, 4294967296ULL);
    EXPECT_EQ(HexEncode(out),
              "fdfd00"
              "fe00000100"
              "ff0000000001000000");
}

// A value in a longer form than it needs is refused, so fdfc00 fails although it would decode to
// 252. The truncated cases have a valid marker but too few bytes after it.
TEST(CompactSize, ReaderRefusesNonCanonicalAndTruncatedForms) {
    struct Case {
        const char* hex;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"fc", true, 252},
        {"fdfc00", false, 0},  // 252 in the 3-byte form
        {"fdfd00", true, 253},
        {"feffff0000", false, 0},  // 65535 in the 5-byte form
        {"fe00000100", true, 65536},
        {"ffffffffff00000000", false, 0},  // 4294967295 in the 9-byte form
        {"ff0000000001000000", true, 4294967296ULL},
        {"fd01", false, 0},
        {"fe000001", false, 0},
        {"ff00000000010000", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        const Bytes bytes = Hex(c.hex);
        uint64_t pos = 0, value = 0;
        EXPECT_EQ(ByteReader(bytes).ReadCompactSize(pos, value), c.ok) << c.hex;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.hex;
        }
    }
}

// A length must pass three tests: canonical form, the caller's maximum, and the bytes left after
// the prefix. For instance, fd000100 declares 256 bytes with only one remaining, so even an
// unlimited maximum does not help.
TEST(ByteString, ReadsWithinTheCallersMaximumAndTheBytesPresent) {
    struct Case {
        const char* hex;
        uint64_t maxLength;
        bool ok;
        uint64_t endPos;
    } cases[] = {
        {"00", 0, true, 1},
        {"03aabbcc", 3, true, 4},
        {"03aabbcc", 2, false, 0},
        {"04aabbcc", 10, false, 0},  // longer than what is left
        {"fd0001"
         "00",
         UINT64_MAX, false, 0},
        {"ff0000000001000000", UINT64_MAX, false, 0},  // the 9-byte form is never a string length
        {"fdfc00", 1000, false, 0},
        {"", 10, false, 0},
    };
    for (const Case& c : cases) {
        const Bytes bytes = Hex(c.hex);
        // The sentinel must survive a refused read, so callers never see a partly filled string.
        Bytes out = {0x55};
        uint64_t pos = 0;
        ASSERT_EQ(ByteReader(bytes).ReadBytes(pos, out, c.maxLength), c.ok) << c.hex;
        if (c.ok) {
            EXPECT_EQ(pos, c.endPos);
            // In each accepted case the string runs to the end of the span, so it must equal the
            // last out.size() bytes.
            EXPECT_EQ(out, Bytes(bytes.begin() + (bytes.size() - out.size()), bytes.end()));
        } else {
            EXPECT_EQ(out, Bytes{0x55}) << c.hex;
        }
    }
}

TEST(ByteString, RefusesAHugeDeclaredLengthWithoutAllocating) {
    // A 4 GiB length over a 5-byte span must fail on the bytes left, not on memory.
    const Bytes bytes = Hex("feffffffff");
    Bytes out;
    uint64_t pos = 0;
    // The maximum is set as high as it goes, so only the comparison with the remaining bytes can
    // refuse this length.
    EXPECT_FALSE(ByteReader(bytes).ReadBytes(pos, out, UINT64_MAX));
    EXPECT_TRUE(out.empty());
}

TEST(FixedWidth, WritesLittleEndianAndReadsBackInPlace) {
    Bytes out;
    WriteU8(out, 0x7f);
    WriteU16(out, 0x0102);
    WriteU32(out, 1);
    WriteU64(out, 1);
    Hash256 h{};
    h[0] = 0xaa;
    h[31] = 0xbb;
    WriteHash256(out, h);
    // A byte string carries its own length prefix, hence 020102 for two bytes of content.
    WriteBytes(out, Bytes{1, 2});
    EXPECT_EQ(HexEncode(out),
              "7f"
              "0201"
              "01000000"
              "0100000000000000"
              "aa" +
                  std::string(60, '0') +
                  "bb"
                  "020102");

    const ByteReader reader(out);
    uint64_t pos = 0;
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    Hash256 back{};
    // The reads share pos and run left to right, so their order must match the order of the writes
    // above.
    ASSERT_TRUE(reader.ReadU8(pos, u8) && reader.ReadU16(pos, u16) && reader.ReadU32(pos, u32) &&
                reader.ReadU64(pos, u64) && reader.ReadHash256(pos, back));
    EXPECT_EQ(u8, 0x7f);
    EXPECT_EQ(u16, 0x0102);
    EXPECT_EQ(u32, 1u);
    EXPECT_EQ(u64, 1u);
    EXPECT_EQ(back, h);
    // The reads so far used 1 + 2 + 4 + 8 + 32 = 47 of 50 bytes; a failed read must leave u64
    // unchanged.
    EXPECT_FALSE(reader.ReadU64(pos, u64));  // three bytes left
    EXPECT_EQ(u64, 1u);
}

}  // namespace
}  // namespace tovu
