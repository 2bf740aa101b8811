// Judging received inventories against the getblocks we sent, the one-shot repeat flag and the bounded lists of
// recent hashes.
#include "node/p2p/inventory_checks.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovu {
namespace {

// Puts n in the first byte and leaves the rest zero, so every nonzero n gives a distinct, nonzero
// hash.
Hash256 H(uint8_t n) {
    Hash256 h{};
    h[0] = n;
    return h;
}

TEST(InventoryChecksTest, ClassifiesInventoriesAgainstTheSentLocator) {
    const BlockLocator sent{{H(10), H(5), H(1)}, {}};
    // The second member is the stop hash. It counts as a valid anchor too, so H(40) is accepted
    // although it is not in the list. The first locator's stop is zero, and the zero anchor row
    // shows that such a stop does not admit a zero anchor.
    const BlockLocator sentWithStop{{H(10), H(1)}, H(40)};
    struct Case {
        const char* name;
        BlockLocator sent;
        BlockInv inv;
        Hash256 lastEnd;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"anchor never sent", sent, {H(11), {H(12)}, 0}, {}, kInvRefused},
        {"zero anchor", sent, {Hash256{}, {H(12)}, 0}, {}, kInvRefused},
        {"more without hashes", sent, {H(10), {}, 1}, {}, kInvRefused},
        {"anchor among the hashes", sent, {H(10), {H(11), H(10)}, 0}, {}, kInvRefused},
        {"repeated hash", sent, {H(10), {H(11), H(11)}, 0}, {}, kInvRefused},
        {"zero hash listed", sent, {H(10), {Hash256{}}, 0}, {}, kInvRefused},
        {"empty list", sent, {H(5), {}, 0}, {}, kInvEmpty},
        {"new hashes", sent, {H(5), {H(6), H(7)}, 1}, H(99), kInvNew},
        {"ends at the previous end", sent, {H(5), {H(6), H(7)}, 0}, H(7), kInvRepeated},
        {"anchored at the stop hash", sentWithStop, {H(40), {H(41)}, 0}, {}, kInvNew},
        {"ends at the stop hash", sentWithStop, {H(10), {H(39), H(40)}, 0}, {}, kInvRepeated},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyInv(c.sent, c.inv, c.lastEnd), c.expected) << c.name;
        // IsAcceptableInv is not given the previous end, so it must separate only refused
        // inventories from the rest; empty and repeated ones still pass.
        EXPECT_EQ(IsAcceptableInv(c.sent, c.inv), c.expected != kInvRefused) << c.name;
    }
    std::vector<Hash256> many;
    // The index sits in the second byte and the outer bytes are nonzero, so no hash is zero or
    // repeated and only the count of 129 can cause the refusal. Dropping one leaves the accepted
    // maximum of 128.
    for (int i = 0; i < 129; ++i) many.push_back(Hash256{0x70, static_cast<uint8_t>(i), 1});
    EXPECT_EQ(ClassifyInv(sent, BlockInv{H(10), many, 1}, {}), kInvRefused);
    many.pop_back();
    EXPECT_EQ(ClassifyInv(sent, BlockInv{H(10), many, 1}, {}), kInvNew);
}

TEST(InventoryChecksTest, ClaimFlagPassesOnceUntilReset) {
    int32_t flag = 0;
    EXPECT_TRUE(ClaimFlag(false, flag));
    EXPECT_EQ(flag, 1);
    EXPECT_FALSE(ClaimFlag(false, flag));
    EXPECT_EQ(flag, 1);
    // A true first argument passes even though the flag is taken, and clears it to 0, so the next
    // ordinary claim succeeds again.
    EXPECT_TRUE(ClaimFlag(true, flag));
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(ClaimFlag(false, flag));
}

TEST(InventoryChecksTest, RememberHashKeepsTheNewest128InArrivalOrder) {
    RecentHashList list;
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(RememberHash(list, Hash256{1, static_cast<uint8_t>(i)}));
    // A hash already in the list is refused without evicting anything or changing the front.
    EXPECT_FALSE(RememberHash(list, Hash256{1, 5}));
    EXPECT_EQ(list.size(), 128u);
    EXPECT_EQ(list.front(), (Hash256{1, 0}));

    EXPECT_TRUE(RememberHash(list, Hash256{2}));
    EXPECT_EQ(list.size(), 128u);
    EXPECT_EQ(list.front(), (Hash256{1, 1}));
    EXPECT_EQ(list.back(), (Hash256{2}));
    // Adding {2} pushed out {1, 0}, so that hash is no longer known and counts as new.
    EXPECT_TRUE(RememberHash(list, Hash256{1, 0}));
}

}  // namespace
}  // namespace tovu
