// Locators from the active chain and fork points of received locators, on fake chains of any length.
#include "node/p2p/block_locator.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/chain_params.h"
#include "node/chain/chain_state.h"
#include "tests/node/p2p/fake_chain.h"
#include "tests/support/regtest_chain.h"

namespace tovu {
namespace {

// A height with no active block is reported with its number but does not stop the loop. Its zero
// hash is still pushed, so the result stays as long as `heights` and later entries keep their
// positions.
std::vector<Hash256> HashesAt(const ChainState& chain, const std::vector<uint64_t>& heights) {
    std::vector<Hash256> out;
    for (uint64_t h : heights) {
        Hash256 hash{};
        EXPECT_TRUE(chain.ActiveHashAt(h, hash)) << h;
        out.push_back(hash);
    }
    return out;
}

// Both ends are included, so Range(1, 128) gives 128 heights; `from` above `to` gives an empty
// list.
std::vector<uint64_t> Range(uint64_t from, uint64_t to) {
    std::vector<uint64_t> out;
    for (uint64_t h = from; h <= to; ++h) out.push_back(h);
    return out;
}

std::vector<uint64_t> Descending(uint64_t from, uint64_t to) {
    std::vector<uint64_t> out;
    // The test compares before it decrements, which lets the unsigned counter reach height 0 and
    // still stop: Descending(5, 0) starts at h = 6, pushes 5 down to 0, and ends when h is 0.
    for (uint64_t h = from + 1; h-- > to;) out.push_back(h);
    return out;
}

// One genesis-only chain is built for the whole suite, and tests that need blocks extend a copy of
// it, so no test sees the fake blocks of another.
class BlockLocatorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { base_ = new ChainState(test::NewRegtestChain()); }
    static void TearDownTestSuite() {
        delete base_;
        base_ = nullptr;
    }
    // A copy of the genesis-only chain, extended by `height` fake blocks.
    static ChainState ChainOfHeight(uint64_t height) {
        ChainState chain = *base_;
        test::ExtendFakeChain(chain, height);
        return chain;
    }
    static const Hash256& Genesis() { return RegtestParams().genesisHash; }

    static inline ChainState* base_ = nullptr;
};

TEST_F(BlockLocatorTest, ListsDenseThenDoublingHeightsEndingAtGenesis) {
    struct Case {
        uint64_t tip;
        std::vector<uint64_t> heights;
    };
    std::vector<uint64_t> tall = Descending(1000, 991);
    // Ten consecutive heights, 1000 to 991, come first; then the gap doubles: 991 - 2 = 989, 989 -
    // 4 = 985, and so on down to 737 - 256 = 481. A further 512 would pass below zero, so genesis
    // closes the list.
    tall.insert(tall.end(), {989, 985, 977, 961, 929, 865, 737, 481, 0});
    // The short chains sit around the end of the dense part. Tip 9 fills its ten entries with
    // genesis as the last, which must not appear twice. Tip 12 is dense down to 3, steps by 2 to
    // 1, and then goes to 0.
    const std::vector<Case> cases = {
        {0, {0}},
        {5, Descending(5, 0)},
        {9, Descending(9, 0)},
        {10, Descending(10, 0)},
        {12, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 1, 0}},
        {1000, tall},
    };
    for (const Case& c : cases) {
        const ChainState chain = ChainOfHeight(c.tip);
        // The leftover entry shows that the list is replaced, not appended to.
        std::vector<Hash256> locator{Hash256{}};
        ASSERT_TRUE(BuildLocator(chain, locator)) << c.tip;
        EXPECT_EQ(locator, HashesAt(chain, c.heights)) << c.tip;
        EXPECT_EQ(locator.back(), Genesis());
    }
    // Ten dense heights, eight at doubling gaps, and genesis.
    EXPECT_EQ(cases.back().heights.size(), 19u);
}

TEST_F(BlockLocatorTest, FailsWithClearedListBeforeGenesis) {
    // Built from the parameters alone, this chain has no genesis block yet, unlike the fixture's.
    const ChainState empty(RegtestParams());
    std::vector<Hash256> locator{Genesis()};
    EXPECT_FALSE(BuildLocator(empty, locator));
    EXPECT_TRUE(locator.empty());
}

TEST_F(BlockLocatorTest, LocatorEndsWithOnlyAValidListEndingAtTheHash) {
    Hash256 other{};
    other[0] = 7;
    std::vector<Hash256> tooMany;
    for (uint64_t i = 0; i < 64; ++i) tooMany.push_back(test::FakeBlockHash(i, 9));
    // The list now has 65 entries and does end at genesis, so a matching end is not enough to
    // accept it.
    tooMany.push_back(Genesis());

    EXPECT_TRUE(LocatorEndsWith(BlockLocator{{other, Genesis()}, {}}, Genesis()));
    EXPECT_FALSE(LocatorEndsWith(BlockLocator{{Genesis()}, {}}, Hash256{}));
    EXPECT_FALSE(LocatorEndsWith(BlockLocator{{}, {}}, Genesis()));
    EXPECT_FALSE(LocatorEndsWith(BlockLocator{{Genesis(), other}, {}}, Genesis()));
    // The last entry matches, but a repeated hash makes the list invalid.
    EXPECT_FALSE(LocatorEndsWith(BlockLocator{{Genesis(), Genesis()}, {}}, Genesis()));
    EXPECT_FALSE(LocatorEndsWith(BlockLocator{tooMany, {}}, Genesis()));
}

TEST_F(BlockLocatorTest, ForkPointAtOurTipListsNothing) {
    const ChainState chain = ChainOfHeight(20);
    BlockInv inv;
    ASSERT_TRUE(FindForkPoint(chain, BlockLocator{{chain.TipHash(), Genesis()}, {}}, inv));
    EXPECT_EQ(inv, (BlockInv{chain.TipHash(), {}, 0}));
}

TEST_F(BlockLocatorTest, ForkPointListsAtMost128HashesAndHonoursAStopOnTheActiveChain) {
    ChainState chain = ChainOfHeight(300);
    Hash256 at100, at250;
    ASSERT_TRUE(chain.ActiveHashAt(100, at100));
    ASSERT_TRUE(chain.ActiveHashAt(250, at250));
    Hash256 at50;
    ASSERT_TRUE(chain.ActiveHashAt(50, at50));
    // A second child of block 100, known to the chain but off its active branch.
    const Hash256 side = test::AddFakeBlock(chain, at100, 2, false);
    Hash256 unknown{};
    unknown[0] = 0x55;

    struct Case {
        const char* name;
        BlockLocator locator;
        Hash256 anchor;
        std::vector<uint64_t> heights;
        uint8_t more;
    };
    // A list starts just above the anchor and holds at most 128 hashes: from 100 it runs 101 to
    // 228, and `more` is 1 because the tip is at 300. A stop above the fork on the active chain
    // becomes the anchor itself, leaving 251 to 300; other stops have no effect. In the last case
    // the side block is known but passed over, so 250 is the fork point.
    const std::vector<Case> cases = {
        {"genesis only", {{Genesis()}, {}}, Genesis(), Range(1, 128), 1},
        {"stop on the active chain", {{Genesis()}, at250}, at250, Range(251, 300), 0},
        {"stop below the fork", {{at100, Genesis()}, at50}, at100, Range(101, 228), 1},
        {"stop on a side branch", {{at100, Genesis()}, side}, at100, Range(101, 228), 1},
        {"unknown stop", {{at100, Genesis()}, unknown}, at100, Range(101, 228), 1},
        {"newest known hash wins", {{unknown, side, at250, at100, Genesis()}, {}}, at250, Range(251, 300), 0},
    };
    for (const Case& c : cases) {
        BlockInv inv;
        ASSERT_TRUE(FindForkPoint(chain, c.locator, inv)) << c.name;
        EXPECT_EQ(inv.anchor, c.anchor) << c.name;
        EXPECT_EQ(inv.hashes, HashesAt(chain, c.heights)) << c.name;
        EXPECT_EQ(inv.more, c.more) << c.name;
    }
}

TEST_F(BlockLocatorTest, ForkPointFailsWithoutACommonBlockOrOnAnInvalidLocator) {
    const ChainState chain = ChainOfHeight(3);
    Hash256 unknown{};
    unknown[0] = 0x55;
    // Filled in every field, so that any write by a failing call shows. Unlike BuildLocator, which
    // clears its list on failure, FindForkPoint must leave its output as it was.
    const BlockInv untouched{unknown, {unknown}, 1};
    for (const BlockLocator& locator :
         {BlockLocator{{unknown}, {}}, BlockLocator{{}, {}}, BlockLocator{{Genesis(), Genesis()}, {}}}) {
        BlockInv inv = untouched;
        EXPECT_FALSE(FindForkPoint(chain, locator, inv));
        EXPECT_EQ(inv, untouched);
    }
}

}  // namespace
}  // namespace tovu
