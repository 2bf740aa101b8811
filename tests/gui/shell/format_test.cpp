/*
 * Pins down the wallet's texts through tables of inputs and exact results: coin amounts in both
 * directions, ages, hash rates, shortened hex and the sentence about the node's sync state.
 * Amounts are integers in base units, 100000000 to the coin. Many rows sit on either side of a
 * point where the result changes, so a moved threshold shows up as a failing row labelled with its
 * input or name.
 */
#include "gui/shell/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/amount.h"

namespace tovu::gui {
namespace {

TEST(FormatAmount, GroupsWholeCoinsAndTrimsTheFractionToTheMinimum) {
    struct Case {
        uint64_t amount;
        int minDecimals;
        const char* text;
    };
    // Trailing zeros are cut, but never below the minimum: 100000 units are 0.00100000 and become
    // "0.001", while one whole coin keeps "1.00". A minimum above 8 acts as 8 and a negative one
    // as 0. The amount is read as a signed value in unsigned form, so the pattern of -150000000
    // prints "-1.50". The smallest int64_t has no positive counterpart in that type, so its row
    // checks that the magnitude is taken without overflow.
    const Case cases[] = {
        {1234ull * 100000000 + 56789012, 2, "1,234.56789012"},
        {100000000, 2, "1.00"},
        {150000000, 0, "1.5"},
        {0, 0, "0"},
        {0, 2, "0.00"},
        {1, 2, "0.00000001"},
        {100000, 2, "0.001"},
        {12345ull * 100000000, 2, "12,345.00"},
        {999ull * 100000000, 2, "999.00"},
        {1000ull * 100000000, 0, "1,000"},
        {MAX_MONEY, 2, "21,000,000.00"},
        {MAX_MONEY - 1, 2, "20,999,999.99999999"},
        {123456789ull * 100000000 + 10, 8, "123,456,789.00000010"},
        {120000000, 12, "1.20000000"},  // never more than 8 fraction digits
        {120000000, -3, "1.2"},
        {static_cast<uint64_t>(-150000000LL), 2, "-1.50"},
        {static_cast<uint64_t>(-1LL), 0, "-0.00000001"},
        {static_cast<uint64_t>(std::numeric_limits<int64_t>::min()), 0, "-92,233,720,368.54775808"},
        {static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), 0, "92,233,720,368.54775807"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatAmount(c.amount, c.minDecimals), c.text) << c.amount;
}

TEST(ParseAmount, AcceptsCoinTextsUpToTheMoneyLimit) {
    struct Case {
        const char* text;
        uint64_t value;
    };
    // Spaces and commas are ignored wherever they stand, so " 1 2 . 5 " is 12.5 coins or
    // 1250000000 units. Digits may be missing on one side of the point, and leading zeros are
    // accepted up to eleven digits. The money limit itself is still valid.
    const Case cases[] = {
        {"1,000.5", 100050000000},
        {"1.", 100000000},
        {".00000001", 1},
        {"0.00000001", 1},
        {"1", 100000000},
        {"21,000,000", MAX_MONEY},
        {"21000000.00000000", MAX_MONEY},
        {"20999999.99999999", MAX_MONEY - 1},
        {" 1 2 . 5 ", 1250000000},
        {",,1,,", 100000000},
        {"00000000001", 100000000},
        {"0.1", 10000000},
    };
    for (const auto& c : cases) {
        uint64_t value = 0;
        EXPECT_TRUE(ParseAmount(c.text, value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(ParseAmount, RefusesAndLeavesTheOutputAlone) {
    // Zero is refused like a malformed text, and so are signs, exponents and white space other
    // than the plain space. The text 184467440737.09551616 stands for exactly 2^64 base units,
    // which would wrap to 0 in 64 bits. The entries are string views because a plain C string
    // would end at the NUL.
    const std::string_view refused[] = {
        "",
        " , ",
        ".",
        "0",
        "0.00000000",
        "-1",
        "+1",
        "1e8",
        "1.000000001",        // nine decimals
        "21000000.00000001",  // one base unit over the limit
        "99999999999",        // eleven nines: over the limit
        "999999999999",       // twelve digits: too long
        "1.2.3",
        "1..",
        "0x10",
        "1\t",
        "１",  // full-width digit
        "1.5\n",
        std::string_view("1\0", 2),  // embedded NUL
        "\xff",
        "184467440737.09551616",
        "18446744073709551616",
    };
    for (auto text : refused) {
        // A marker value: a parser that stored a partial result before refusing would overwrite
        // it.
        uint64_t value = 77;
        EXPECT_FALSE(ParseAmount(text, value)) << text;
        EXPECT_EQ(value, 77u) << text;
    }
}

TEST(ParseAmount, ReadsBackEveryFormattedAmount) {
    // Values on both sides of a digit or whole-coin boundary, up to the limit. Zero is left out
    // because ParseAmount refuses it.
    const uint64_t amounts[] = {1, 9, 10, 99999999, 100000000, 100000001, 123456789012345, MAX_MONEY};
    for (uint64_t a : amounts) {
        uint64_t back = 0;
        ASSERT_TRUE(ParseAmount(FormatAmount(a, 2), back)) << a;
        EXPECT_EQ(back, a);
    }
}

TEST(FormatAge, ChoosesTheUnitAtItsThresholds) {
    struct Case {
        int64_t seconds;
        const char* text;
    };
    // Minutes begin at 90 s, hours at 5400 s and days at 172800 s, and the division rounds down:
    // 5399 / 60 gives 89 min and 172799 / 3600 gives 47 h. Negative ages count as 0.
    const Case cases[] = {{-5, "0 s"},         {0, "0 s"},
                          {89, "89 s"},        {90, "1 min"},
                          {5399, "89 min"},    {5400, "1 h"},
                          {172799, "47 h"},    {172800, "2 days"},
                          {864000, "10 days"}, {std::numeric_limits<int64_t>::min(), "0 s"}};
    for (const auto& c : cases) EXPECT_EQ(FormatAge(c.seconds), c.text) << c.seconds;
}

TEST(FormatHashrate, ChoosesTheUnitAtItsThresholds) {
    struct Case {
        double rate;
        const char* text;
    };
    // The unit is chosen before rounding, so 999999 stays in kH/s and prints as 1000.0. NaN and
    // negative rates read as 0.
    const Case cases[] = {
        {0, "0 H/s"},           {9999, "9999 H/s"},     {10000, "10.0 kH/s"},    {999999, "1000.0 kH/s"},
        {1000000, "1.00 MH/s"}, {2345678, "2.35 MH/s"}, {std::nan(""), "0 H/s"}, {-5, "0 H/s"}};
    for (const auto& c : cases) EXPECT_EQ(FormatHashrate(c.rate), c.text) << c.rate;
}

TEST(ShortenHex, CutsOnlyTextsLongerThanTwiceTheHeadPlusOne) {
    // With a head of 16, up to 33 characters stay whole; the text of 34 below is cut to its first
    // 16, three dots and its last 6.
    const std::string hash = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    EXPECT_EQ(ShortenHex(hash, 16), "0011223344556677...ddeeff");
    EXPECT_EQ(ShortenHex(hash, 20), "00112233445566778899...ddeeff");
    EXPECT_EQ(ShortenHex(hash.substr(0, 33), 16), hash.substr(0, 33));
    EXPECT_EQ(ShortenHex("0123456789abcdef0123456789uvwxyz!?", 16), "0123456789abcdef...wxyz!?");
    EXPECT_EQ(ShortenHex("", 16), "");
}

TEST(SyncStatusText, SentenceProgressAndFlagForEachNodeState) {
    // A fixed clock, so the tip ages in the table do not depend on when the test runs.
    const int64_t now = 1'800'000'000;
    struct Case {
        const char* name;
        SyncFacts facts;
        bool running;
        const char* text;
        float progress;
        bool synced;
    };
    // Leaves the sync fields alone, so these rows are judged by height, tip age and peer count.
    auto online = [](uint64_t height, uint64_t tipTime, uint64_t peers) {
        SyncFacts f;
        f.online = true;
        f.height = height;
        f.tipTime = tipTime;
        f.peerCount = peers;
        return f;
    };
    // Adds the node's own verdict, which outweighs the tip age: the "node says synced" row has a
    // tip 99999 s old and still counts as synced.
    auto withSync = [](SyncFacts f, bool synced, uint64_t peerHeight, uint64_t behind) {
        f.hasSyncFields = true;
        f.synced = synced;
        f.peerHeight = peerHeight;
        f.blocksBehind = behind;
        return f;
    };
    // With a known peer height above the node's own, progress is the quotient of the two: 99 of
    // 100 gives 0.99 and 50 of 200 gives 0.25. Without sync fields, a tip 1199 s old or dated in
    // the future is fresh, while one 12000 s old is not and shows as 12000 / 3600 = 3 h. At
    // genesis the tip age is ignored and the peer count picks the sentence.
    const Case cases[] = {
        {"offline", SyncFacts{}, false, "Node offline", 0, false},
        {"starting", SyncFacts{}, true, "Node starting", 0, false},
        {"genesis with peers", online(0, now - 99999, 2), false, "At genesis, waiting for block 1", 1, true},
        {"genesis alone", online(0, now - 99999, 0), false, "At genesis, no peers yet", 1, false},
        {"fresh tip", online(50, now - 1199, 0), false, "Synced", 1, true},
        {"tip in the future", online(50, now + 500, 0), false, "Synced", 1, true},
        {"old tip with peers", online(100, now - 12000, 3), false, "Syncing, tip 3 h old", 0.5f, false},
        {"old tip alone", online(100, now - 12000, 0), false, "Waiting for peers (tip 3 h old)", 0.5f, false},
        {"no tip time", online(5, 0, 0), false, "Synced", 1, true},
        {"no tip time at genesis", online(0, 0, 1), false, "At genesis, waiting for block 1", 1, true},
        {"node says synced", withSync(online(9, now - 99999, 0), true, 0, 0), false, "Synced", 1, true},
        {"behind one", withSync(online(99, now, 1), false, 100, 1), false, "Behind by 1 block (network at 100)", 0.99f,
         false},
        {"behind many", withSync(online(50, now, 1), false, 200, 150), false, "Behind by 150 blocks (network at 200)",
         0.25f, false},
        {"behind, peer height unknown", withSync(online(7, now, 1), false, 0, 3), false,
         "Behind by 3 blocks (network at 0)", 7, false},
        {"checking tip", withSync(online(7, now, 1), false, 7, 0), false, "Checking tip with peers", 1, false},
        {"sync fields, no peers", withSync(online(7, now - 60, 0), false, 0, 0), false,
         "Waiting for peers (tip 60 s old)", 0, false},
        {"sync fields, no peers, no tip time", withSync(online(7, 0, 0), false, 0, 0), false,
         "Waiting for peers (tip 0 s old)", 0, false},
        {"sync fields at genesis", withSync(online(0, 0, 0), false, 0, 0), false, "At genesis, no peers yet", 0, false},
    };
    for (const auto& c : cases) {
        const SyncStatus s = SyncStatusText(c.facts, c.running, now);
        EXPECT_EQ(s.text, c.text) << c.name;
        EXPECT_NEAR(s.progress, c.progress, 0.001) << c.name;
        EXPECT_EQ(s.synced, c.synced) << c.name;
    }
}

}  // namespace
}  // namespace tovu::gui
