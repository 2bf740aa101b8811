// Chains synchronised between two peer servers whose checks go through their verification pools, then recovered
// from the synchronised store through a pool: the result is byte for byte what the serial path builds from the same
// blocks, and each block costs one proof-of-work hash.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/pow.h"
#include "node/chain/chain_state.h"
#include "node/chain/verification_pool.h"
#include "tests/node/p2p/fake_chain.h"
#include "tests/node/p2p/p2p_server_fixture.h"
#include "tests/node/p2p/sync_fixture.h"
#include "tests/support/fixture_blocks.h"
#include "tests/support/regtest_mature_chain.h"
#include "tests/support/regtest_store.h"
#include "tests/support/signing.h"

namespace tovu {
namespace {

using test::StoredNode;
using test::WaitUntil;

// The serial path: every block checked on this thread, in the order given, at the current time.
ChainState SerialChain(const ChainParams& params, const std::vector<Block>& blocks) {
    ChainState chain = test::NewChain(params);
    for (const Block& block : blocks) {
        EXPECT_EQ(chain.ProcessBlock(block, std::nullopt), ValidationCode::Valid) << HexEncode(BlockHash(block));
    }
    return chain;
}

// Recovers `store` through a fresh pool; `hashes` is what it cost.
void ExpectRecoveredThroughAPool(ChainStore& store, const ChainState& expected, uint64_t* hashes = nullptr) {
    VerificationPool pool(4);
    ChainState recovered(expected.Params());
    recovered.UseVerificationPool(&pool);
    const uint64_t before = HeaderHashCount();
    ASSERT_TRUE(store.RecoverChain(expected.Params(), expected.TipHash(), recovered));
    if (hashes != nullptr) *hashes = HeaderHashCount() - before;
    test::ExpectSameChain(recovered, expected);
}

bool SyncedTo(StoredNode& node, const Block& tip) {
    return WaitUntil([&] { return node.TipHash() == BlockHash(tip); }, 120000);
}

TEST(PoolSyncTest, TheFixtureChainSyncedAndRecoveredThroughPoolsIsTheSerialChainForOneHashABlock) {
    const std::vector<Block> blocks = test::ReadFixtureChainBlocks();
    ASSERT_EQ(blocks.size(), 143u);
    const ChainState serial = SerialChain(MainnetParams(), blocks);
    ASSERT_EQ(serial.TipHash(), BlockHash(blocks.back()));

    StoredNode source(test::NewChain(MainnetParams()));
    source.Serve(blocks);
    StoredNode fresh(test::NewChain(MainnetParams()));
    ASSERT_TRUE(source.Start());
    ASSERT_TRUE(fresh.Start());
    const uint64_t before = HeaderHashCount();
    ASSERT_TRUE(test::DialLoopback(fresh.Server(), source.Port()));
    ASSERT_TRUE(SyncedTo(fresh, blocks.back())) << "stopped at height " << fresh.TipHeight();
    fresh.Server().Stop();
    source.Server().Stop();
    EXPECT_EQ(HeaderHashCount() - before, blocks.size());

    test::ExpectSameChain(fresh.Chain(), serial);
    test::ExpectStoreHolds(fresh.Store(), serial);
    uint64_t hashes = 0;
    ExpectRecoveredThroughAPool(fresh.Store(), serial, &hashes);
    // The genesis block is stored too.
    EXPECT_EQ(hashes, blocks.size() + 1);
}

TEST(PoolSyncTest, ASideBranchLeftBySyncingFromTwoPeersIsTheSerialChainSyncedAndRecovered) {
    // Peer A has blocks 1 to 4; peer B has 1 and 2 of them and then three blocks of its own, more work.
    ChainState scratchA = test::NewRegtestChain();
    const std::vector<Block> a = test::MineOnTip(scratchA, 4);
    ASSERT_EQ(a.size(), 4u);
    ChainState scratchB = test::NewRegtestChain();
    for (size_t i = 0; i < 2; ++i) test::IndexWithoutChecks(scratchB, a[i].header, BlockHash(a[i]), true);
    const std::vector<Block> ownB = test::MineOnTip(scratchB, 3, nullptr, 0xc0);
    ASSERT_EQ(ownB.size(), 3u);
    std::vector<Block> b = {a[0], a[1]};
    b.insert(b.end(), ownB.begin(), ownB.end());

    std::vector<Block> order = a;
    order.insert(order.end(), ownB.begin(), ownB.end());
    const ChainState serial = SerialChain(RegtestParams(), order);
    ASSERT_EQ(serial.TipHash(), BlockHash(ownB.back()));
    ASSERT_EQ(serial.IndexSize(), 8u);

    StoredNode fresh;
    ASSERT_TRUE(fresh.Start());
    {
        StoredNode peerA;
        peerA.Serve(a);
        ASSERT_TRUE(peerA.Start());
        const uint64_t before = HeaderHashCount();
        ASSERT_TRUE(test::DialLoopback(fresh.Server(), peerA.Port()));
        ASSERT_TRUE(SyncedTo(fresh, a.back())) << "stopped at height " << fresh.TipHeight();
        EXPECT_EQ(HeaderHashCount() - before, a.size());
    }
    // B learns of blocks 3 and 4 from the node in turn, which costs it their hashes; nothing is counted here.
    StoredNode peerB;
    peerB.Serve(b);
    ASSERT_TRUE(peerB.Start());
    ASSERT_TRUE(test::DialLoopback(fresh.Server(), peerB.Port()));
    ASSERT_TRUE(SyncedTo(fresh, b.back())) << "stopped at height " << fresh.TipHeight();
    fresh.Server().Stop();
    peerB.Server().Stop();

    test::ExpectSameChain(fresh.Chain(), serial);
    test::ExpectStoreHolds(fresh.Store(), serial);
    ExpectRecoveredThroughAPool(fresh.Store(), serial);
}

TEST(PoolSyncTest, SpendsAndASideBranchSyncedAndRestartedABlockAtATimeAreTheSerialChain) {
    // Above the shared mature chain: four blocks, three with spends, the later ones spending outputs of the earlier;
    // and a side branch of two blocks with spends of its own on the first of them, one spending an output of it.
    const test::MatureChain& mature = test::SharedMatureChain();
    ChainState serial = mature.chain;
    std::vector<Block> served = mature.blocks;
    const auto split = [](const OutPoint& coin, uint64_t value, uint64_t fee) {
        return test::SignedSpend(
            {coin},
            {TxOutput{value / 2, test::TestOwnerScript()}, TxOutput{value - value / 2 - fee, test::TestOwnerScript()}},
            fee);
    };
    const Transaction first = split(mature.coins[0], mature.coinValue, 1000);
    const Transaction second = split(mature.coins[1], mature.coinValue, 0);
    const std::vector<std::vector<Transaction>> mainTransactions = {
        {first, second},
        {split(test::OutputOf(first, 1), first.outputs[1].value, 500)},
        {split(test::OutputOf(second, 0), second.outputs[0].value, 0)},
        {},
    };
    for (const std::vector<Transaction>& transactions : mainTransactions) {
        const Block block = test::MakeNextBlock(serial, {.transactions = transactions});
        ASSERT_EQ(test::Connect(serial, block), ValidationCode::Valid);
        served.push_back(block);
    }
    std::vector<Block> side;
    Hash256 parent = BlockHash(served[mature.blocks.size()]);
    for (const Transaction& tx :
         {split(mature.coins[2], mature.coinValue, 0), split(test::OutputOf(first, 0), first.outputs[0].value, 0)}) {
        side.push_back(test::MakeBlock(serial, parent, {.payoutScript = test::BurnScript(0xc1), .transactions = {tx}}));
        ASSERT_EQ(test::Connect(serial, side.back()), ValidationCode::Valid);
        parent = BlockHash(side.back());
    }
    ASSERT_EQ(serial.TipHash(), BlockHash(served.back())) << "the side branch has less work";
    ASSERT_EQ(serial.IndexSize(), served.size() + side.size() + 1);

    StoredNode source;
    source.Serve(served);
    StoredNode fresh;
    ASSERT_TRUE(source.Start());
    ASSERT_TRUE(fresh.Start());
    const uint64_t before = HeaderHashCount();
    ASSERT_TRUE(test::DialLoopback(fresh.Server(), source.Port()));
    ASSERT_TRUE(SyncedTo(fresh, served.back())) << "stopped at height " << fresh.TipHeight();
    EXPECT_EQ(HeaderHashCount() - before, served.size());
    // The side branch arrives as a peer's blocks would.
    for (const Block& block : side) EXPECT_EQ(fresh.Accept(block), AcceptBlockResult::Connected);
    fresh.Server().Stop();
    source.Server().Stop();

    test::ExpectSameChain(fresh.Chain(), serial);
    test::ExpectStoreHolds(fresh.Store(), serial);
    // Every block read and checked on its own, with reverts across the read-ahead.
    fresh.Store().replayReadAheadBytes = 1;
    ExpectRecoveredThroughAPool(fresh.Store(), serial);
}

}  // namespace
}  // namespace tovu
