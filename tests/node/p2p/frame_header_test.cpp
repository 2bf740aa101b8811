/*
 * Pins down the 20-byte frame header: four bytes of magic, a command of up to twelve bytes padded
 * with zeros, and a four-byte payload length, with both numbers big-endian. Headers are written,
 * read back and altered at fixed offsets to reach cases the writer refuses to produce. Writer and
 * reader must agree on the payload limit of each command, and a refusal leaves the output as it
 * was wherever that is checked.
 */
#include "node/p2p/frame_header.h"

#include <gtest/gtest.h>

#include <string>

#include "core/chain_params.h"

namespace tovu {
namespace {

// A refused write is reported as a test failure but does not stop the test, so callers pass only
// commands and lengths that are valid.
Bytes HeaderBytes(uint32_t magic, std::string_view command, uint32_t length) {
    Bytes out;
    EXPECT_TRUE(WriteFrameHeader(magic, command, length, out)) << command;
    return out;
}

TEST(FrameHeader, WritesMagicCommandAndLengthBigEndian) {
    const Bytes header = HeaderBytes(MainnetParams().wireMagic, "inv", 0x00012345);
    const Bytes expected = {'T', '7', '1', 'M', 'i', 'n', 'v', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x23, 0x45};
    EXPECT_EQ(header, expected);

    FrameHeader read;
    ASSERT_TRUE(ReadFrameHeader(header, MainnetParams().wireMagic, read));
    EXPECT_EQ(read, (FrameHeader{MainnetParams().wireMagic, "inv", 0x12345}));
}

TEST(FrameHeader, AWholeFrameIsTheHeaderThenThePayloadAndRefusedLikeTheHeader) {
    const Bytes payload = {1, 2, 3};
    // The old content must vanish: a successful write replaces the buffer and does not append to
    // it.
    Bytes frame = {9};
    ASSERT_TRUE(WriteFrame(MainnetParams().wireMagic, "getdata", payload, frame));
    Bytes expected = HeaderBytes(MainnetParams().wireMagic, "getdata", 3);
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(frame, expected);
    ASSERT_TRUE(WriteFrame(MainnetParams().wireMagic, "getaddr", {}, frame));
    EXPECT_EQ(frame, HeaderBytes(MainnetParams().wireMagic, "getaddr", 0));

    const Bytes before = frame;
    // Thirteen letters are one too many for the command field. The next call has a valid name but
    // a payload one byte over its limit.
    EXPECT_FALSE(WriteFrame(MainnetParams().wireMagic, "thirteenbytes", payload, frame));
    EXPECT_FALSE(WriteFrame(MainnetParams().wireMagic, "gettx", Bytes(kMaxGetTxPayloadBytes + 1), frame));
    EXPECT_EQ(frame, before);
}

TEST(FrameHeader, LimitsEachCommandsPayloadExactlyByName) {
    struct Case {
        std::string command;
        uint64_t limit;
    };
    const Case cases[] = {
        {"hello", 0x200000},
        {"subver", 0x200000},
        {"getaddr", 0x200000},
        {"addr", 0x200000},
        {"getheaders", 0x200000},
        {"headers", 0x200000},
        {"getblocks", 0x200000},
        {"inv", 0x200000},
        {"getdata", 0x200000},
        {"blocks", 0x200008},
        {"block", 0x200000},
        {"txinv", 4100},
        {"gettx", 1028},
        {"tx", 0x40000},
        // Unknown, empty, other letter case and longer names get the general limit.
        {"", 0x200000},
        {"ping", 0x200000},
        {"TX", 0x200000},
        {"txx", 0x200000},
        {"blocksblocks", 0x200000},
    };
    const uint32_t magic = MainnetParams().wireMagic;
    for (const Case& c : cases) {
        // The limit itself is still allowed and one byte more is not.
        EXPECT_TRUE(CommandPayloadLimit(c.command, c.limit)) << c.command;
        EXPECT_FALSE(CommandPayloadLimit(c.command, c.limit + 1)) << c.command;

        FrameHeader read;
        ASSERT_TRUE(ReadFrameHeader(HeaderBytes(magic, c.command, static_cast<uint32_t>(c.limit)), magic, read));
        EXPECT_EQ(read.command, c.command);
        EXPECT_EQ(read.payloadLength, c.limit);

        Bytes out = {1, 2, 3};
        EXPECT_FALSE(WriteFrameHeader(magic, c.command, c.limit + 1, out)) << c.command;
        EXPECT_EQ(out, (Bytes{1, 2, 3}));
        // A header declaring more than the limit, as another implementation might send it.
        Bytes oversized = HeaderBytes(magic, c.command, 0);
        const uint64_t over = c.limit + 1;
        // Overwrites the length at offsets 16 to 19, highest byte first: a limit of 0x200000
        // becomes 00 20 00 01. The header starts with length 0 because the writer would refuse the
        // oversized value.
        for (int i = 0; i < 4; ++i) oversized[16 + i] = static_cast<uint8_t>(over >> (24 - 8 * i));
        FrameHeader untouched{7, "x", 9};
        EXPECT_FALSE(ReadFrameHeader(oversized, magic, untouched)) << c.command;
        EXPECT_EQ(untouched, (FrameHeader{7, "x", 9}));
    }
    // 2^32 cut down to 32 bits would be 0 and pass, so the limit must be compared in 64 bits.
    EXPECT_FALSE(CommandPayloadLimit("tx", 0xffffffffULL + 1));
}

TEST(FrameHeader, RefusesAnotherNetworksMagicAndWrongHeaderSizes) {
    const Bytes header = HeaderBytes(TestnetParams().wireMagic, "hello", 80);
    FrameHeader read;
    ASSERT_NE(TestnetParams().wireMagic, MainnetParams().wireMagic);
    EXPECT_FALSE(ReadFrameHeader(header, MainnetParams().wireMagic, read));
    EXPECT_TRUE(ReadFrameHeader(header, TestnetParams().wireMagic, read));

    // 21 bytes are refused and so are 19 below: the reader takes exactly one header, not a longer
    // buffer that starts with one.
    Bytes longer = header;
    longer.push_back(0);
    EXPECT_FALSE(ReadFrameHeader(longer, TestnetParams().wireMagic, read));
    EXPECT_FALSE(ReadFrameHeader(ByteSpan(header).first(19), TestnetParams().wireMagic, read));
}

TEST(FrameHeader, CommandEndsAtTheFirstNulAndFillsTwelveBytesWithoutOne) {
    const uint32_t magic = MainnetParams().wireMagic;
    Bytes header = HeaderBytes(magic, "inv", 0);
    // The command occupies offsets 4 to 15. "inv" ends at the zero at offset 7, so the bytes set
    // at 8 and 15 lie behind it and are ignored.
    header[8] = 'x';
    header[15] = 0xff;
    FrameHeader read;
    ASSERT_TRUE(ReadFrameHeader(header, magic, read));
    EXPECT_EQ(read.command, "inv");

    // Twelve letters fill the field and leave no terminating zero, so the reader has to stop at
    // the field's end. The length 5 behind it must not run into the name.
    ASSERT_TRUE(ReadFrameHeader(HeaderBytes(magic, "abcdefghijkl", 5), magic, read));
    EXPECT_EQ(read.command, "abcdefghijkl");

    Bytes out;
    EXPECT_FALSE(WriteFrameHeader(magic, "abcdefghijklm", 0, out));
}

}  // namespace
}  // namespace tovu
