/*
 * Checks how a miner's ownership setting and its output lines are read. ParseMinerStatsLine and
 * ParseMinerSubmitResult report what a single line says, while ApplyMinerLine folds a line into a
 * MinerStats that later lines build on. Lines are passed in by hand, so no miner runs.
 */
#include "gui/shell/miner_lines.h"

#include <gtest/gtest.h>

#include "core/address.h"
#include "core/types.h"

namespace tovu::gui {
namespace {

TEST(ParseOwnershipCommitment, AcceptsMainAddressesAndHexOnly) {
    OwnershipCommitment c{};
    // Multiples of 7 differ from byte to byte, so a swapped or lost byte would show.
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(i * 7);
    std::string hex = HexEncode(c);
    std::string upper = hex;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Bytes out;
    EXPECT_TRUE(ParseOwnershipCommitment(upper, out));
    EXPECT_EQ(out, Bytes(c.begin(), c.end()));
    EXPECT_TRUE(ParseOwnershipCommitment("  " + EncodeAddress(NetworkType::Mainnet, c) + " ", out));
    EXPECT_EQ(out, Bytes(c.begin(), c.end()));
    // The same bytes under the other network's encoding must be refused.
    EXPECT_FALSE(ParseOwnershipCommitment(EncodeAddress(NetworkType::Testnet, c), out));
    EXPECT_FALSE(ParseOwnershipCommitment("   ", out));
    // One byte short: hex must have the full length.
    EXPECT_FALSE(ParseOwnershipCommitment(hex.substr(2), out));
}

TEST(MinerLines, ReadsRateHashesAndSubmissions) {
    MinerStats stats;
    ApplyMinerLine(stats, "threads=4 hashes=1200 H/s=240.0 height=7");
    EXPECT_DOUBLE_EQ(stats.rate, 240.0);
    EXPECT_EQ(stats.hashes, 1200u);
    ASSERT_EQ(stats.rateSamples.size(), 1u);

    bool hasRate = false, hasHashes = false;
    double rate = 0;
    uint64_t hashes = 0;
    // Keys count only as whole words, so "xH/s=" is not a rate; the next line shows that a
    // negative rate and an empty count are refused too.
    EXPECT_FALSE(ParseMinerStatsLine("xH/s=5 myhashes=3", hasRate, rate, hasHashes, hashes));
    EXPECT_FALSE(ParseMinerStatsLine("H/s=-1 hashes=", hasRate, rate, hasHashes, hashes));

    // 0 means that the line reports no submission.
    struct Case {
        const char* line;
        int result;
    } cases[] = {{"height=9 hashes=5 submit=accepted", 1},
                 {"height=9 submit=side-chain", 2},
                 {"height=9 submit=duplicate", 3},
                 {"threads=1 hashes=2", 0}};
    for (const auto& c : cases) EXPECT_EQ(ParseMinerSubmitResult(c.line), c.result) << c.line;
    ApplyMinerLine(stats, "height=9 hashes=5 submit=accepted");
    // A duplicate raises neither of the two counters checked below.
    ApplyMinerLine(stats, "height=9 submit=duplicate");
    EXPECT_EQ(stats.accepted, 1u);
    EXPECT_EQ(stats.sideChain, 0u);
}

TEST(MinerLines, KeepsTheLast120RateSamples) {
    MinerStats stats;
    // Rates 0 to 129 go in and the ten oldest drop out, leaving 10 to 129.
    for (int i = 0; i < 130; ++i) ApplyMinerLine(stats, "threads=1 hashes=1 H/s=" + std::to_string(i) + ".0");
    ASSERT_EQ(stats.rateSamples.size(), kMaxRateSamples);
    EXPECT_FLOAT_EQ(stats.rateSamples.front(), 10.0f);
    EXPECT_FLOAT_EQ(stats.rateSamples.back(), 129.0f);
}

}  // namespace
}  // namespace tovu::gui
