/*
 * Checks bech32 address text in both directions against fixed vectors, a test key and hand-made
 * bad texts. A 32-byte commitment, either given directly or taken as the SHA-256 of a public key,
 * goes through the encoder, and the text comes back through the decoder under a chosen network.
 * Encoders signal refusal with an empty string, decoders with false. The tests share only
 * constants, so they can run in any order.
 */
#include "core/address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "core/chain_params.h"
#include "core/hash.h"
#include "tests/support/signing.h"

namespace tovu {
namespace {

const NetworkType kNetworks[] = {NetworkType::Mainnet, NetworkType::Testnet, NetworkType::Regtest};
// Must differ from the three values above: the encoders are expected to answer it with an empty
// text and the decoder to refuse it.
const NetworkType kUnknownNetwork = static_cast<NetworkType>(7);

// Gives each position its own byte value, so a shifted, swapped or dropped byte shows up in the
// comparison.
OwnershipCommitment CountingCommitment() {
    OwnershipCommitment c{};
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(i);
    return c;
}

// Commitment 00 01 .. 1f behind the header 01 01 01, from an independent bech32 implementation.
struct Vector {
    NetworkType network;
    const char* text;
};
const Vector kVectors[] = {
    {NetworkType::Mainnet, "t71qyqszqqpqgpsgpgxquyqjzstpsxsurcszyfpx9q4zct3sxg6rvwp68sljpmr6a"},
    {NetworkType::Testnet, "tt71qyqszqqpqgpsgpgxquyqjzstpsxsurcszyfpx9q4zct3sxg6rvwp68sla9hjw7"},
    {NetworkType::Regtest, "rt71qyqszqqpqgpsgpgxquyqjzstpsxsurcszyfpx9q4zct3sxg6rvwp68slvx3hsv"},
};

TEST(Address, EncodesKnownVectorsAndDecodesThemBack) {
    for (const Vector& v : kVectors) {
        const std::string text = EncodeAddress(v.network, CountingCommitment());
        EXPECT_EQ(text, v.text);
        // The payload is 3 header bytes plus 32 commitment bytes, 280 bits, which split into
        // exactly 56 five-bit characters with no padding. With a prefix of 2, the separator and 6
        // checksum characters that makes 65; the other two networks have a prefix of 3, hence 66.
        EXPECT_EQ(text.size(), v.network == NetworkType::Mainnet ? 65u : 66u);
        OwnershipCommitment back{};
        ASSERT_TRUE(DecodeAddressCommitment(text, v.network, back));
        EXPECT_EQ(back, CountingCommitment());
        AddressPayload payload{};
        ASSERT_TRUE(DecodeAddress(text, v.network, payload));
        EXPECT_EQ(payload[0], 1);
        EXPECT_EQ(payload[1], 1);
        EXPECT_EQ(payload[2], 1);
    }
    // The expansion puts the high three bits of each character first, then a zero, then the low
    // five bits. For t (0x74) and 7 (0x37) that is 3, 1, 0, 20, 23.
    EXPECT_EQ(Bech32ExpandHrp("t7"), (Bytes{3, 1, 0, 20, 23}));
}

TEST(Address, DecodesOnlyUnderItsOwnNetwork) {
    const OwnershipCommitment commitment = ConsensusSha256Checked(test::TestKeyPair().publicKey);
    for (NetworkType encoder : kNetworks) {
        const std::string text = EncodeAddressFromPublicKey(encoder, test::TestKeyPair().publicKey);
        EXPECT_EQ(text, EncodeAddress(encoder, commitment));
        EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) { return std::isupper(c); }));
        for (NetworkType decoder : kNetworks) {
            OwnershipCommitment back{};
            // Runs through all nine pairs of networks; only the three equal pairs may decode, so
            // the prefix alone keeps one network's address from being used on another.
            EXPECT_EQ(DecodeAddressCommitment(text, decoder, back), encoder == decoder);
            if (encoder == decoder) {
                EXPECT_EQ(back, commitment);
            }
        }
    }
}

TEST(Address, AcceptsAllUpperCaseButNotMixedCase) {
    std::string upper = kVectors[0].text;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
    OwnershipCommitment back{};
    ASSERT_TRUE(DecodeAddressCommitment(upper, NetworkType::Mainnet, back));
    EXPECT_EQ(back, CountingCommitment());

    std::string mixed = kVectors[0].text;
    // Index 10 holds the letter p. A digit would come out of toupper unchanged and leave the text
    // valid, so check this position again if the vector changes.
    mixed[10] = static_cast<char>(std::toupper(mixed[10]));
    EXPECT_FALSE(DecodeAddressCommitment(mixed, NetworkType::Mainnet, back));
    mixed = kVectors[0].text;
    mixed[0] = 'T';
    EXPECT_FALSE(DecodeAddressCommitment(mixed, NetworkType::Mainnet, back));
}

TEST(Address, AnyChangedDataCharacterBreaksTheChecksum) {
    const std::string good = kVectors[1].text;
    // Starts at 4 to skip the prefix tt7 and the separator, then covers the 56 data and 6 checksum
    // characters. Both q and p belong to the bech32 alphabet, so the replacement is never refused
    // merely as a foreign character.
    for (size_t i = 4; i < good.size(); ++i) {
        std::string text = good;
        text[i] = text[i] == 'q' ? 'p' : 'q';
        OwnershipCommitment back{};
        EXPECT_FALSE(DecodeAddressCommitment(text, NetworkType::Testnet, back)) << i;
    }
}

TEST(Address, RefusesMalformedTexts) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::string good = kVectors[0].text;
    // Replaces one character and keeps the length at 65, so the length cannot be the reason for
    // refusal. Bech32 leaves b, i, o and 1 out of its data alphabet.
    const auto withChar = [&](size_t pos, char c) {
        std::string t = good;
        t[pos] = c;
        return t;
    };
    const Case cases[] = {
        {"55 data characters, valid checksum", "t71qyqszqqpqgpsgpgxquyqjzstpsxsurcszyfpx9q4zct3sxg6rvwp68sxyzrzd"},
        {"57 data characters, valid checksum", "t71qyqszqqpqgpsgpgxquyqjzstpsxsurcszyfpx9q4zct3sxg6rvwp68slq8l2p6l"},
        {"header 1, 1, 2, valid checksum", "t71qyqsyqqpqgpsgpgxquyqjzstpsxsurcszyfpx9q4zct3sxg6rvwp68sl99s8v4"},
        {"no data, valid checksum", "t715p5k0q"},
        {"testnet text", kVectors[1].text},
        {"wrong prefix", "x7" + good.substr(2)},
        {"no separator", "t7q" + good.substr(3)},
        {"too short", "t71qqqqq"},
        {"empty", ""},
        {"data character b", withChar(20, 'b')},
        {"data character i", withChar(20, 'i')},
        {"data character o", withChar(20, 'o')},
        {"data character 1", withChar(20, '1')},
        {"non-ASCII byte", withChar(20, '\xe9')},
        {"trailing character", good + "q"},
        {"leading space", " " + good},
    };
    for (const Case& c : cases) {
        AddressPayload payload{};
        // The filler differs from the header byte 1, so a decoder that wrote its result before
        // refusing would be noticed.
        payload.fill(0xee);
        EXPECT_FALSE(DecodeAddress(c.text, NetworkType::Mainnet, payload)) << c.name;
        EXPECT_EQ(payload[0], 0xee) << c.name;  // untouched on failure
    }
}

TEST(Address, RefusesUnknownNetworksBadHeadersAndWrongKeyLengths) {
    EXPECT_EQ(EncodeAddress(kUnknownNetwork, CountingCommitment()), "");
    EXPECT_EQ(EncodeAddressFromPublicKey(kUnknownNetwork, test::TestKeyPair().publicKey), "");
    OwnershipCommitment back{};
    EXPECT_FALSE(DecodeAddressCommitment(kVectors[0].text, kUnknownNetwork, back));

    AddressPayload payload{};
    payload.fill(1);
    // The first two header bytes stay 1, which leaves the third as the only reason to refuse.
    payload[2] = 2;
    EXPECT_EQ(EncodeAddressPayload(NetworkType::Mainnet, payload), "");
    // 2591 and 2593 lie one byte either side of the accepted key length of 2592.
    const Bytes shortKey(2591, 1);
    EXPECT_EQ(EncodeAddressFromPublicKey(NetworkType::Mainnet, shortKey), "");
    EXPECT_EQ(EncodeAddressFromPublicKey(NetworkType::Mainnet, Bytes(2593, 1)), "");
}

}  // namespace
}  // namespace tovu
