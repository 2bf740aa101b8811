// The spending policy's limits, the fee levels' rates and the printable-text rule of cargo reads, as tables.
#include "agent/ipc/session/agent_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/ipc/session/agent_wallet_session.h"
#include "agent/ipc/session/cargo_read.h"
#include "tests/agent/ipc/session/session_fixture.h"

namespace tovu {
namespace {

// Builds `count` distinct keys by writing the index into the first two bytes, low byte first: 128
// starts 80 00 and 256 starts 00 01. The set drops duplicates, so without distinct keys the case
// of 129 recipients would hold fewer. `length` must be at least 2, because both bytes are written
// without a check.
std::set<Bytes> Recipients(size_t count, size_t length = 32) {
    std::set<Bytes> set;
    for (size_t i = 0; i < count; ++i) {
        Bytes r(length, 0);
        r[0] = static_cast<uint8_t>(i);
        r[1] = static_cast<uint8_t>(i >> 8);
        set.insert(r);
    }
    return set;
}

using PolicyTest = test::SessionTest;

TEST_F(PolicyTest, SetPolicyRefusesEachLimitAndKeepsThePolicyInForce) {
    // Differs from a default policy, so a refusal that reset the policy instead of keeping it
    // would show.
    AgentPolicy previous{500, 20, Recipients(1)};
    ASSERT_TRUE(session_.SetPolicy(previous));
    struct Case {
        const char* name;
        AgentPolicy policy;
        bool accepted;
    };
    // The key of the wrong length starts with 7 and so sorts behind the two good ones. A check
    // that looked at the first member alone would let it through.
    std::set<Bytes> short31 = Recipients(2);
    short31.insert(Bytes(31, 7));
    std::set<Bytes> long33 = Recipients(2);
    long33.insert(Bytes(33, 7));
    // Most limits come as a pair around the edge: 128 recipients pass and 129 fail, MAX_MONEY
    // passes and one more fails. Zero is refused as an amount but accepted as a fee.
    const Case cases[] = {
        {"amount 0", {0, 10, {}}, false},
        {"amount one above the money limit", {MAX_MONEY + 1, 10, {}}, false},
        {"fee one above the money limit", {10, MAX_MONEY + 1, {}}, false},
        {"129 recipients", {10, 10, Recipients(129)}, false},
        {"a recipient of 31 bytes", {10, 10, short31}, false},
        {"a recipient of 33 bytes", {10, 10, long33}, false},
        {"fee 0 and 128 recipients", {1, 0, Recipients(128)}, true},
        {"both bounds at the money limit", {MAX_MONEY, MAX_MONEY, {}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(session_.SetPolicy(c.policy), c.accepted);
        // Compares the whole policy, so a refused one that had already changed a single field
        // would fail here.
        EXPECT_EQ(session_.Policy(), c.accepted ? c.policy : previous);
        // Puts the starting policy back after an accepted row, otherwise the next refused row
        // would be compared with the wrong one.
        ASSERT_TRUE(session_.SetPolicy(previous));
    }
}

TEST(RecipientAllowedTest, AnEmptySetAllowsEveryoneElseExactlyItsMembers) {
    const AgentPolicy open{};
    EXPECT_TRUE(RecipientAllowed(open, test::Recipient(0x01)));
    const AgentPolicy listed{10, 10, {test::Recipient(0x01), test::Recipient(0x03)}};
    EXPECT_TRUE(RecipientAllowed(listed, test::Recipient(0x01)));
    EXPECT_TRUE(RecipientAllowed(listed, test::Recipient(0x03)));
    EXPECT_FALSE(RecipientAllowed(listed, test::Recipient(0x02)));
    // The first 31 bytes of a listed recipient: a match has to cover the full length, not just the
    // bytes given.
    Bytes prefix = test::Recipient(0x01);
    prefix.pop_back();
    EXPECT_FALSE(RecipientAllowed(listed, prefix));
}

TEST(FeePriorityTest, EachLevelHasItsRate) {
    struct Case {
        uint8_t level;
        uint64_t rate;
        bool consistent;
    };
    // Levels 0 to 3 go with the rates 1, 2, 4 and 7. The row {2, 2} pairs a level with the rate of
    // its neighbour, so a rate known to some level is not enough. Levels 4 and 255 have no rate
    // here.
    const Case cases[] = {
        {0, 1, true},  {0, 2, false}, {1, 2, true},  {1, 3, false}, {2, 4, true},
        {2, 2, false}, {3, 7, true},  {3, 0, false}, {4, 2, false}, {255, 1, false},
    };
    for (const Case& c : cases) {
        // The level is cast to int for the message, since a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(FeePriorityIsConsistent(c.level, c.rate), c.consistent)
            << "level " << int(c.level) << " rate " << c.rate;
    }
}

TEST(PrintableUtf8Test, AcceptsTextAndRefusesControlsAndBadForms) {
    struct Case {
        const char* name;
        // A string that carries its own length: a NUL given as a plain literal would end at once
        // and turn into the accepted empty row.
        std::string bytes;
        bool printable;
    };
    // The refused forms include some with well-formed bit patterns: C0 AF would decode to 2F, the
    // slash, which fits in one byte, and ED A0 80 to the surrogate D800. F4 8F BF BF is U+10FFFF,
    // and F4 90 80 80 is the next value, already out of range.
    const Case cases[] = {
        {"empty", "", true},
        {"ascii with tab, CR and LF", "a\tb\r\nc", true},
        {"two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"C1 controls are accepted", "\xC2\x85", true},
        {"largest code point", "\xF4\x8F\xBF\xBF", true},
        {"bytes 01 02", "\x01\x02", false},
        {"NUL", std::string(1, '\0'), false},
        {"DEL", "\x7F", false},
        {"over-long slash", "\xC0\xAF", false},
        {"over-long three byte form", "\xE0\x80\xAF", false},
        {"over-long four byte form", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead byte F8", "\xF8\x88\x80\x80\x80", false},
        {"lone continuation byte", "\x80", false},
        {"cut off at the end", "\xE2\x82", false},
        {"bad continuation", "\xC3\x28", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPrintableUtf8(TextBytes(c.bytes)), c.printable) << c.name;
    }
}

TEST(CargoReadStatusTest, TextsOfTheStatuses) {
    EXPECT_EQ(CargoReadStatusText(CargoReadStatus::Ok), "ok");
    EXPECT_EQ(CargoReadStatusText(CargoReadStatus::WalletLocked), "wallet_locked");
    EXPECT_EQ(CargoReadStatusText(CargoReadStatus::NoCargo), "no_cargo");
    EXPECT_EQ(CargoReadStatusText(CargoReadStatus::NotForThisWallet), "not_for_this_wallet");
    EXPECT_EQ(CargoReadStatusText(CargoReadStatus::MalformedPayload), "malformed_payload");
    // A value without a text of its own still gets an answer.
    EXPECT_EQ(CargoReadStatusText(static_cast<CargoReadStatus>(9)), "internal_error");
}

}  // namespace
}  // namespace tovu
