/*
 * Pins the hello payload to its 80-byte layout in both directions, and the subversion text to its
 * limits of length and characters. The expected bytes are put together field by field, so a change
 * of order or width shows even if writer and reader still agree with each other.
 */
#include "node/p2p/handshake_payloads.h"

#include <gtest/gtest.h>

#include <string>

#include "core/bytes.h"

namespace tovu {
namespace {

TEST(HandshakePayloads, HelloCarriesVersionNetworkGenesisAndTipLittleEndian) {
    const ChainParams& params = MainnetParams();
    Hash256 tip{};
    tip[0] = 0xee;
    const Bytes payload = WriteHelloPayload(params, tip, 0x0102030405060708ULL);
    ASSERT_EQ(payload.size(), 80u);
    Bytes expected = {3, 0, 0, 0};
    WriteU32(expected, params.networkId);
    WriteHash256(expected, params.genesisHash);
    WriteHash256(expected, tip);
    // The height goes out low byte first and closes the payload: 4 + 4 + 32 + 32 + 8 = 80 bytes.
    for (uint8_t b : {8, 7, 6, 5, 4, 3, 2, 1}) expected.push_back(b);
    EXPECT_EQ(payload, expected);

    HelloPayload hello;
    ASSERT_TRUE(ReadHelloPayload(payload, hello));
    EXPECT_EQ(hello, (HelloPayload{3, params.networkId, params.genesisHash, tip, 0x0102030405060708ULL}));
}

TEST(HandshakePayloads, ReadHelloTakesAnyValuesButOnlyEightyBytes) {
    Bytes other(80, 0xff);
    HelloPayload hello;
    ASSERT_TRUE(ReadHelloPayload(other, hello));
    EXPECT_EQ(hello.version, 0xffffffffu);
    EXPECT_EQ(hello.tipHeight, ~uint64_t{0});

    for (size_t size : {0, 79, 81}) {
        // Starts from nonzero fields, so a reader that clears or half fills its output before
        // refusing the size is caught.
        HelloPayload untouched{1, 2, {}, {}, 3};
        EXPECT_FALSE(ReadHelloPayload(Bytes(size, 1), untouched)) << size;
        EXPECT_EQ(untouched, (HelloPayload{1, 2, {}, {}, 3}));
    }
}

TEST(HandshakePayloads, SubversionIsOneToSixtyFourPrintableBytes) {
    EXPECT_EQ(OurSubversion(), "Tovu:1.0.5");
    EXPECT_TRUE(IsValidSubversion(OurSubversion()));
    struct Case {
        std::string text;
        bool valid;
    };
    // '~' is 0x7e, the last printable byte, and 0x7f is just past it. The explicit length 3 keeps
    // the NUL inside the string; without it the text would end at "a" and be valid.
    const Case cases[] = {
        {"", false},          {std::string(64, '~'), true}, {std::string(65, 'a'), false},   {" ", true},
        {"Tovu:\x7f", false}, {"Tovu:\t1", false},          {std::string("a\0b", 3), false}, {"caf\xc3\xa9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidSubversion(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace tovu
