/*
 * Tests ChainState in memory, without a store: queries on an empty and a started chain, connecting
 * blocks, and looking up coins. A block goes in by two steps, PlanBlockConnection, which judges it
 * and fills a plan without changing the chain, and Activate, which applies that plan once. Tests
 * that need just a longer chain use helpers for this, while those about the steps themselves call
 * both. Refusals are checked for side effects too, so index, coins and output arguments must keep
 * their earlier values.
 */
#include "node/chain/chain_state.h"

#include <gtest/gtest.h>

#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/genesis.h"
#include "core/hash.h"
#include "core/pow.h"
#include "tests/support/fixtures.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/signing.h"

namespace tovu {
namespace {

using test::Connect;
using test::MakeBlock;
using test::MakeNextBlock;

TEST(ChainStateQueries, FreshStateIsEmptyAndRefusesChainChecks) {
    const ChainState chain(RegtestParams());
    EXPECT_FALSE(chain.IsInitialized());
    EXPECT_EQ(chain.TipHash(), Hash256{});
    // Height 0 is also the height of genesis, so it cannot tell an empty chain from a started one;
    // IsInitialized and the null tip entry can.
    EXPECT_EQ(chain.TipHeight(), 0u);
    EXPECT_EQ(chain.TipEntry(), nullptr);
    EXPECT_EQ(chain.TipWork(), 0);
    EXPECT_EQ(chain.UtxoCount(), 0u);
    Hash256 hash{};
    EXPECT_FALSE(chain.ActiveHashAt(0, hash));
    // A non-zero start value shows that a refused check leaves the caller's fee alone.
    uint64_t fee = 5;
    EXPECT_EQ(chain.CheckTransactionAgainstTip(test::Signed(test::UnsignedSpend()), fee),
              ValidationCode::NoChainContext);
    EXPECT_EQ(fee, 5u);
}

TEST(ChainStateQueries, GenesisBlockStartsTheChain) {
    const ChainState chain = test::NewRegtestChain();
    const ChainParams& params = RegtestParams();
    EXPECT_TRUE(chain.IsInitialized());
    EXPECT_EQ(chain.TipHash(), params.genesisHash);
    EXPECT_EQ(chain.TipHeight(), 0u);
    Hash256 hash{};
    ASSERT_TRUE(chain.ActiveHashAt(0, hash));
    EXPECT_EQ(hash, params.genesisHash);
    // One past the tip is refused, so valid heights run from 0 to TipHeight inclusive.
    EXPECT_FALSE(chain.ActiveHashAt(1, hash));
    EXPECT_EQ(chain.UtxoCount(), BuildGenesisCoinbase(params).outputs.size());
    EXPECT_EQ(chain.IndexSize(), 1u);
    // Nothing has been spent yet, so the coins kept in undo records are the same in number as the
    // unspent ones.
    EXPECT_EQ(chain.UndoCoinCount(), chain.UtxoCount());
    EXPECT_EQ(chain.TipWork(), BlockWork(params.genesisBits));

    // The genesis undo record: nothing spent, one created coin per output.
    Bytes undo;
    ASSERT_TRUE(chain.BlockUndoBytes(params.genesisHash, undo));
    UndoRecord record;
    ASSERT_TRUE(ReadUndoRecord(undo, record));
    EXPECT_TRUE(record.spent.empty());
    EXPECT_EQ(record.created, chain.Coins());
    // A hash that is not in the index has no undo record to give.
    EXPECT_FALSE(chain.BlockUndoBytes(Hash256{}, undo));
}

TEST(ChainStateQueries, GenesisRefusalsChangeNothing) {
    const ChainParams& params = RegtestParams();
    ChainState chain(params);
    Block wrongNonce = BuildGenesisBlock(params);
    // The changed nonce gives the header another hash, so it is no longer the genesis block the
    // parameters name.
    ++wrongNonce.header.nonce;
    EXPECT_FALSE(chain.ConnectGenesis(wrongNonce));
    EXPECT_FALSE(chain.ConnectGenesis(BuildGenesisBlock(TestnetParams())));
    EXPECT_FALSE(chain.IsInitialized());
    EXPECT_EQ(chain.IndexSize(), 0u);

    ChainState started = test::NewRegtestChain();
    // One block is added first, so that a second genesis resetting the chain would show as height
    // 0 in place of 1.
    ASSERT_EQ(Connect(started, MakeNextBlock(started)), ValidationCode::Valid);
    const BlockIndex indexBefore = started.Index();
    EXPECT_FALSE(started.ConnectGenesis(BuildGenesisBlock(params))) << "already initialised";
    EXPECT_EQ(started.Index(), indexBefore);
    EXPECT_EQ(started.TipHeight(), 1u);
}

TEST(ChainStateConnection, ConnectsAChainAndAnswersForActiveAndSideBlocks) {
    ChainState chain = test::NewRegtestChain();
    const std::vector<Block> blocks = test::ExtendChain(chain, 3);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(chain.TipHeight(), 3u);
    EXPECT_EQ(chain.TipHash(), BlockHash(blocks[2]));
    EXPECT_EQ(chain.IndexSize(), 4u);
    // One coin from genesis and one from each of the three blocks.
    EXPECT_EQ(chain.UtxoCount(), 1u + 3u);
    // Work adds up over the whole chain with genesis included, which makes four blocks for height
    // 3.
    const boost::multiprecision::cpp_int fourBlocks = BlockWork(test::kRegtestBits) * 4;
    EXPECT_EQ(chain.TipWork(), fourBlocks);
    for (uint64_t h = 1; h <= 3; ++h) {
        // The list from ExtendChain starts at height 1, so the block of height h stands at h - 1.
        const Hash256 hash = BlockHash(blocks[h - 1]);
        Hash256 active{};
        uint64_t height = 0;
        ASSERT_TRUE(chain.ActiveHashAt(h, active));
        EXPECT_EQ(active, hash);
        ASSERT_TRUE(chain.ActiveHeightOf(hash, height));
        EXPECT_EQ(height, h);
        EXPECT_EQ(chain.FindEntry(hash)->parentHash, blocks[h - 1].header.previousBlockHash);
    }

    // A valid block on a side branch with less work: indexed, nothing else moves.
    const CoinMap coinsBefore = chain.Coins();
    const std::vector<Hash256> activeBefore = chain.ActiveChain();
    // Built on the block at height 1, so it gets height 2 and its branch has one block less of
    // work than the active chain.
    const Block side = MakeBlock(chain, BlockHash(blocks[0]), {.payoutScript = test::BurnScript()});
    BlockConnectionPlan plan;
    ASSERT_EQ(chain.PlanBlockConnection(side, side.header.time, plan), ValidationCode::Valid);
    EXPECT_FALSE(plan.tipChanged);
    EXPECT_TRUE(plan.disconnect.empty());
    EXPECT_TRUE(plan.connect.empty());
    // The fork height is that of the last block the two branches share, not the height of the new
    // block.
    EXPECT_EQ(plan.forkHeight, 1u);
    ASSERT_TRUE(chain.Activate(plan));
    // Has to be tried before DiscardViews, so that the refusal comes from the plan being used up
    // and not from its views being gone.
    EXPECT_FALSE(chain.Activate(plan)) << "a plan activates once";
    plan.DiscardViews();

    const Hash256 sideHash = BlockHash(side);
    EXPECT_TRUE(chain.IsKnown(sideHash));
    uint64_t height = 0;
    ASSERT_TRUE(chain.IndexHeightOf(sideHash, height));
    EXPECT_EQ(height, 2u);
    // Being in the index and being active are separate: IndexHeightOf finds the side block,
    // ActiveHeightOf does not.
    EXPECT_FALSE(chain.ActiveHeightOf(sideHash, height));
    BlockHeader header;
    ASSERT_TRUE(chain.HeaderStatus(sideHash, header));
    EXPECT_EQ(header, side.header);
    EXPECT_EQ(chain.Coins(), coinsBefore);
    EXPECT_EQ(chain.ActiveChain(), activeBefore);
    // Four blocks above genesis now have an undo record, the side block among them, although its
    // coin is not in the coin set.
    EXPECT_EQ(chain.UndoCoinCount(), 1u + 4u);
}

TEST(ChainStateConnection, PlanResultCodes) {
    ChainState fresh(RegtestParams());
    ChainState chain = test::NewRegtestChain();
    const Block next = MakeNextBlock(chain);
    BlockConnectionPlan plan;
    EXPECT_EQ(fresh.PlanBlockConnection(next, next.header.time, plan), ValidationCode::NoChainContext);

    Block orphan = next;
    // One changed bit makes the parent unknown. The nonce is not searched again for the changed
    // header, and the missing parent is still what gets reported.
    orphan.header.previousBlockHash[0] ^= 1;
    EXPECT_EQ(chain.PlanBlockConnection(orphan, next.header.time, plan), ValidationCode::NoChainContext);

    ASSERT_EQ(chain.PlanBlockConnection(next, next.header.time, plan), ValidationCode::Valid);
    EXPECT_TRUE(plan.tipChanged);
    EXPECT_EQ(plan.forkHeight, 0u);
    // A second plan for the same block on the same tip succeeds, because the first has not been
    // activated yet.
    BlockConnectionPlan again;
    EXPECT_EQ(chain.PlanBlockConnection(next, next.header.time, again), ValidationCode::Valid)
        << "planning keeps nothing";
    ASSERT_TRUE(chain.Activate(plan));
    plan.DiscardViews();
    // Once the block is indexed, planning reports it as known, and `again` can no longer be
    // activated.
    EXPECT_EQ(chain.PlanBlockConnection(next, next.header.time, again), ValidationCode::AlreadyKnown);
    EXPECT_FALSE(chain.Activate(again)) << "the block is indexed meanwhile";
}

TEST(ChainStateConnection, TimeAndBitsRules) {
    ChainState chain = test::NewRegtestChain();
    test::ExtendChain(chain, 2);
    uint64_t median = 0;
    ASSERT_TRUE(chain.MedianTimePastOf(chain.TipHash(), median));
    // Far above the median, so the lower and the upper time limit cannot overlap and each case
    // meets one of them.
    const uint64_t now = median + 100000;
    struct Case {
        const char* name;
        test::BlockRecipe recipe;
        uint64_t now;
        ValidationCode expected;
    };
    // The cases sit on both sides of each limit: a block's time must be greater than the median
    // and at most 7200 seconds after the current time.
    const Case cases[] = {
        {"time equal to the median time past", {.time = median}, now, ValidationCode::BadBlockTime},
        {"one second after it", {.time = median + 1}, now, ValidationCode::Valid},
        {"7200 s after the current time", {.time = now + 7200}, now, ValidationCode::Valid},
        {"7201 s after the current time", {.time = now + 7201}, now, ValidationCode::BadBlockTime},
        {"bits other than the required ones", {.bits = 0x207ffffe}, now, ValidationCode::BadDifficulty},
    };
    for (const Case& c : cases) {
        const Block block = MakeNextBlock(chain, c.recipe);
        // The plans are dropped without being activated, so each case is judged against the same
        // tip and median.
        BlockConnectionPlan plan;
        EXPECT_EQ(chain.PlanBlockConnection(block, c.now, plan), c.expected) << c.name;
    }
    // MakeNextBlock delivers a header with valid work. The nonce is moved on until the check
    // fails, which leaves the missing work as the one fault in the block.
    Block noWork = MakeNextBlock(chain);
    ++noWork.header.nonce;
    while (CheckProofOfWork(noWork.header)) ++noWork.header.nonce;
    BlockConnectionPlan plan;
    EXPECT_EQ(chain.PlanBlockConnection(noWork, now, plan), ValidationCode::BadProofOfWork);
}

TEST(ChainStateCoins, CoinAtBlockFollowsTheUndoRecords) {
    ChainState chain = test::NewRegtestChain();
    const std::vector<Block> blocks = test::ExtendChain(chain, 3);
    // Created at height 2. Asked about at heights 1, 2 and 3, the same output is absent, present
    // and present.
    const OutPoint second = test::CoinbaseOutput(blocks[1]);
    Coin coin;
    EXPECT_FALSE(chain.CoinAtBlock(BlockHash(blocks[0]), second, coin)) << "before it was created";
    ASSERT_TRUE(chain.CoinAtBlock(BlockHash(blocks[1]), second, coin));
    EXPECT_EQ(coin.height, 2u);
    EXPECT_TRUE(coin.coinbase);
    EXPECT_TRUE(chain.CoinAtBlock(BlockHash(blocks[2]), second, coin)) << "at the tip, from the coin set";
    // An unknown block hash gives no coin, even though the output exists at the tip.
    EXPECT_FALSE(chain.CoinAtBlock(Hash256{}, second, coin));
}

TEST(ChainStateCoins, TipCheckPassesInputCodesThrough) {
    ChainState chain = test::NewRegtestChain();
    const std::vector<Block> blocks = test::ExtendChain(chain, 1);
    uint64_t fee = 5;
    // Spends the coinbase of height 1 straight after it was mined, long before it matures.
    const Transaction immature =
        test::SignedSpend({test::CoinbaseOutput(blocks[0])}, {TxOutput{1000, test::BurnScript()}}, 0);
    EXPECT_EQ(chain.CheckTransactionAgainstTip(immature, fee), ValidationCode::ImmatureCoinbase);
    // A default output reference names no coin of this chain, so the input lookup fails.
    const Transaction missing = test::SignedSpend({OutPoint{}}, {TxOutput{1000, test::BurnScript()}}, 0);
    EXPECT_EQ(chain.CheckTransactionAgainstTip(missing, fee), ValidationCode::MissingInput);
    EXPECT_EQ(fee, 5u);
}

TEST(ChainStateCoins, TakeOverKeepsTheSkipSignaturesSwitch) {
    ChainState live(RegtestParams());
    live.SetCheckpointSkipSignatures(true);
    // The checkpoint at height 7 lies above a chain that holds just genesis, so its hash is not
    // compared with a block.
    ChainState rebuilt = test::NewRegtestChain({{7, Hash256{}, 0}});
    // Copied before the move, as `rebuilt` can no longer be relied on for the comparison
    // afterwards.
    const BlockIndex index = rebuilt.Index();
    live.TakeOver(std::move(rebuilt));
    EXPECT_TRUE(live.CheckpointSkipSignatures());
    EXPECT_TRUE(live.IsInitialized());
    EXPECT_EQ(live.Index(), index);
    // `live` was created without checkpoints, so the one entry shows that the list came over from
    // `rebuilt`, unlike the switch.
    EXPECT_EQ(live.CheckpointList().size(), 1u);
}

}  // namespace
}  // namespace tovu
