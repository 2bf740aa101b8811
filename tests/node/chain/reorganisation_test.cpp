#include <gtest/gtest.h>

#include <functional>

#include "core/block_hash.h"
#include "node/chain/chain_state.h"
#include "tests/support/regtest_chain.h"

namespace tovu {
namespace {

using test::Connect;
using test::MakeBlock;

// Everything an activation may change.
struct Snapshot {
    BlockIndex index;
    std::vector<Hash256> activeChain;
    CoinMap coins;
    Hash256 tip;

    explicit Snapshot(const ChainState& chain)
        : index(chain.Index()), activeChain(chain.ActiveChain()), coins(chain.Coins()), tip(chain.TipHash()) {}
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// Mines blocks on `parent`, one second later each time, until `wanted` holds for the block's hash; a fork of
// equal work is decided by the hash, so tests pick the side they need.
Block MineWhere(const ChainState& chain, const Hash256& parent, test::BlockRecipe recipe,
                const std::function<bool(const Hash256&)>& wanted) {
    const uint64_t start = chain.FindEntry(parent)->header.time + chain.Params().targetSpacing;
    for (uint64_t i = 0; i < 64; ++i) {
        recipe.time = start + i;
        Block block = MakeBlock(chain, parent, recipe);
        if (wanted(BlockHash(block))) return block;
    }
    ADD_FAILURE() << "no block with the wanted hash";
    return {};
}

const auto Above = [](const Hash256& other) { return [other](const Hash256& h) { return other < h; }; };
const auto Below = [](const Hash256& other) { return [other](const Hash256& h) { return h < other; }; };
// A hash in the middle quarter-to-three-quarters of the range leaves a rival at least one chance in four per
// try to land on either side, so MineWhere's 64 tries cannot run out in practice.
const auto Middle = [](const Hash256& h) { return h[0] >= 0x40 && h[0] < 0xc0; };

// One block on the tip with a middle hash, connected.
Block ExtendWithMiddleHash(ChainState& chain, const test::BlockRecipe& recipe = {}) {
    const Block block = MineWhere(chain, chain.TipHash(), recipe, Middle);
    EXPECT_EQ(Connect(chain, block), ValidationCode::Valid);
    return block;
}

TEST(Reorganisation, BranchWithMoreWorkTakesOverAndRollbackRestoresExactly) {
    ChainState chain = test::NewRegtestChain();
    const Block a0 = test::ExtendChain(chain, 1).at(0);
    const std::vector<Block> a = {a0, ExtendWithMiddleHash(chain)};
    const test::BlockRecipe other{.payoutScript = test::BurnScript(0xb1)};

    const Block b1 = MakeBlock(chain, chain.ActiveChain()[0], other);
    ASSERT_EQ(Connect(chain, b1), ValidationCode::Valid);
    // Equal work with the tip and a higher hash: stays on the side.
    const Block b2 = MineWhere(chain, BlockHash(b1), other, Above(BlockHash(a[1])));
    ASSERT_EQ(Connect(chain, b2), ValidationCode::Valid);
    EXPECT_EQ(chain.TipHash(), BlockHash(a[1]));

    const Block b3 = MakeBlock(chain, BlockHash(b2), other);
    const Snapshot before(chain);
    BlockConnectionPlan plan;
    ASSERT_EQ(chain.PlanBlockConnection(b3, b3.header.time, plan), ValidationCode::Valid);
    EXPECT_EQ(Snapshot(chain), before) << "planning leaves no trace";
    EXPECT_TRUE(plan.tipChanged);
    EXPECT_EQ(plan.forkHeight, 0u);
    EXPECT_EQ(plan.disconnect, (std::vector<Hash256>{BlockHash(a[1]), BlockHash(a[0])}));
    EXPECT_EQ(plan.connect, (std::vector<Hash256>{BlockHash(b1), BlockHash(b2)}));

    ASSERT_TRUE(chain.Activate(plan));
    ChainState reference = test::NewRegtestChain();
    for (const Block* block : {&b1, &b2, &b3}) ASSERT_EQ(Connect(reference, *block), ValidationCode::Valid);
    EXPECT_EQ(chain.ActiveChain(), reference.ActiveChain());
    EXPECT_EQ(chain.Coins(), reference.Coins());
    EXPECT_EQ(chain.TipHash(), BlockHash(b3));
    EXPECT_EQ(chain.IndexSize(), 6u) << "the abandoned branch stays indexed";

    // A failed store write takes the activation back entry for entry.
    chain.RollbackIndexEntry(plan);
    EXPECT_EQ(Snapshot(chain), before);
    EXPECT_FALSE(plan.activated);

    ASSERT_EQ(Connect(chain, b3), ValidationCode::Valid);
    EXPECT_EQ(Snapshot(chain).coins, reference.Coins());
    // And back: two more blocks on A overtake B, whichever way the tie between A3 and B3 went.
    const Block a3 = MakeBlock(chain, BlockHash(a[1]));
    ASSERT_EQ(Connect(chain, a3), ValidationCode::Valid);
    const Block a4 = MakeBlock(chain, BlockHash(a3));
    ASSERT_EQ(Connect(chain, a4), ValidationCode::Valid);
    ChainState referenceA = test::NewRegtestChain();
    for (const Block* block : {&a[0], &a[1], &a3, &a4}) ASSERT_EQ(Connect(referenceA, *block), ValidationCode::Valid);
    EXPECT_EQ(chain.ActiveChain(), referenceA.ActiveChain());
    EXPECT_EQ(chain.Coins(), referenceA.Coins());
}

TEST(Reorganisation, EqualWorkIsDecidedByTheLowerHash) {
    ChainState chain = test::NewRegtestChain();
    const Block a1 = ExtendWithMiddleHash(chain);
    const Hash256 genesis = chain.ActiveChain()[0];
    const test::BlockRecipe other{.payoutScript = test::BurnScript(0xb1)};

    const Block higher = MineWhere(chain, genesis, other, Above(BlockHash(a1)));
    const Snapshot before(chain);
    BlockConnectionPlan plan;
    ASSERT_EQ(chain.PlanBlockConnection(higher, higher.header.time, plan), ValidationCode::Valid);
    EXPECT_FALSE(plan.tipChanged);
    ASSERT_TRUE(chain.Activate(plan));
    EXPECT_EQ(chain.TipHash(), BlockHash(a1));
    EXPECT_EQ(chain.Coins(), before.coins);
    // Taking back a side-branch activation only removes the entry.
    chain.RollbackIndexEntry(plan);
    EXPECT_EQ(Snapshot(chain), before);
    ASSERT_EQ(Connect(chain, higher), ValidationCode::Valid);

    const Block lower = MineWhere(chain, genesis, other, Below(BlockHash(a1)));
    ASSERT_EQ(chain.PlanBlockConnection(lower, lower.header.time, plan), ValidationCode::Valid);
    EXPECT_TRUE(plan.tipChanged);
    EXPECT_EQ(plan.disconnect, std::vector<Hash256>{BlockHash(a1)});
    EXPECT_TRUE(plan.connect.empty());
    ASSERT_TRUE(chain.Activate(plan));
    plan.DiscardViews();
    EXPECT_EQ(chain.TipHash(), BlockHash(lower));
    EXPECT_EQ(chain.ActiveChain(), (std::vector<Hash256>{genesis, BlockHash(lower)}));
    EXPECT_TRUE(chain.IsKnown(BlockHash(a1)));
    EXPECT_TRUE(chain.IsKnown(BlockHash(higher)));
    EXPECT_EQ(chain.UtxoCount(), 2u);
}

TEST(Reorganisation, ActivationThatFailsPartWayChangesNothing) {
    // Blocks at one height paying one script share their coinbase, so branch B's coins collide with branch A's
    // when a plan made before A grew is activated after.
    ChainState chain = test::NewRegtestChain();
    const Block a1 = ExtendWithMiddleHash(chain);
    const Block b1 = MineWhere(chain, chain.ActiveChain()[0], {}, Above(BlockHash(a1)));
    ASSERT_EQ(Connect(chain, b1), ValidationCode::Valid);
    ASSERT_EQ(chain.TipHash(), BlockHash(a1));
    ASSERT_EQ(test::CoinbaseOutput(a1), test::CoinbaseOutput(b1));

    const Block b2 = MakeBlock(chain, BlockHash(b1));
    BlockConnectionPlan stale;
    ASSERT_EQ(chain.PlanBlockConnection(b2, b2.header.time, stale), ValidationCode::Valid);
    ASSERT_TRUE(stale.tipChanged);
    ASSERT_EQ(test::ExtendChain(chain, 1).size(), 1u);

    const Snapshot before(chain);
    // Disconnecting A1 and connecting B1 apply; B2's coinbase output is already there (A2's).
    EXPECT_FALSE(chain.Activate(stale));
    EXPECT_EQ(Snapshot(chain), before);
    EXPECT_FALSE(stale.activated);
    EXPECT_TRUE(stale.views.empty());
}

}  // namespace
}  // namespace tovu
