// The one test that mines past coinbase maturity (about a hundred blocks): spending the first coinbase through
// the tip check and a connected block, and taking that block back in a reorganisation.
#include <gtest/gtest.h>

#include "core/block_hash.h"
#include "core/transaction_check.h"
#include "node/chain/chain_state.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/signing.h"

namespace tovu {
namespace {

using test::OutputOf;

// Gives one flag for each unspent output of the test key, in the order KeyUnspent lists them, so
// comparing the result checks the number of outputs as well as whether they can be spent.
std::vector<bool> Spendability(const ChainState& chain) {
    std::vector<UnspentOutput> list;
    EXPECT_TRUE(chain.KeyUnspent(test::TestOwnerScript(), 10, list));
    std::vector<bool> flags;
    for (const UnspentOutput& out : list) flags.push_back(out.spendable);
    return flags;
}

TEST(MatureCoinbase, SpendableAfterOneHundredBlocksAndUndoneByReorganisation) {
    ChainState chain = test::NewRegtestChain();
    // The filler blocks pay elsewhere, which leaves the two coinbase outputs of block 1 as the
    // only coins of the test key.
    const test::BlockRecipe burn{.payoutScript = test::BurnScript()};
    const Block first = test::ExtendChain(chain, 1, {.coinbaseOutputs = 2}).at(0);
    // Block 1 and 98 more bring the tip to 99, one block short of the point where the first
    // coinbase can be spent.
    ASSERT_EQ(test::ExtendChain(chain, kCoinbaseMaturity - 2, burn).size(), kCoinbaseMaturity - 2);
    ASSERT_EQ(chain.TipHeight(), 99u);

    const OutPoint coin = test::CoinbaseOutput(first, 0);
    const uint64_t value = first.transactions[0].outputs[0].value;
    const Transaction spend = test::SignedSpend(
        {coin}, {TxOutput{value - 3000, test::TestOwnerScript()}, TxOutput{1000, test::BurnScript()}}, 2000);
    uint64_t fee = 0;
    // Next height 100: 99 confirmations.
    EXPECT_EQ(Spendability(chain), (std::vector<bool>{false, false}));
    EXPECT_EQ(chain.CheckTransactionAgainstTip(spend, fee), ValidationCode::ImmatureCoinbase);

    // With the tip at 100 the next height is 101, and 101 - 1 gives the coin of block 1 its 100
    // confirmations.
    ASSERT_EQ(test::ExtendChain(chain, 1, burn).size(), 1u);
    const Hash256 block100 = chain.TipHash();
    EXPECT_EQ(Spendability(chain), (std::vector<bool>{true, true}));
    ASSERT_EQ(chain.CheckTransactionAgainstTip(spend, fee), ValidationCode::Valid);
    EXPECT_EQ(fee, 2000u);
    Transaction feeOff = spend;
    // The spend now declares 2001 while inputs minus outputs is still 2000. It is signed again
    // below, so the amounts are the only fault.
    ++feeOff.fee;
    // A value no check would produce, to show that a refusal leaves the fee output alone.
    fee = 7;
    EXPECT_EQ(chain.CheckTransactionAgainstTip(test::Signed(feeOff), fee), ValidationCode::BadAmounts);
    EXPECT_EQ(fee, 7u);

    // Block 101 spends the coin and, in a second transaction, the first one's change.
    const Transaction chained =
        test::SignedSpend({OutputOf(spend, 0)}, {TxOutput{value - 5000, test::BurnScript()}}, 2000);
    // A copy of the coins at the later fork point, used for the count after block 101 and for the
    // whole map after the reorganisation.
    const CoinMap coinsAt100 = chain.Coins();
    const Block spending =
        test::MakeNextBlock(chain, {.payoutScript = test::BurnScript(), .transactions = {spend, chained}});
    ASSERT_EQ(test::Connect(chain, spending), ValidationCode::Valid);
    EXPECT_FALSE(chain.Coins().contains(coin));
    EXPECT_FALSE(chain.Coins().contains(OutputOf(spend, 0)));
    EXPECT_TRUE(chain.Coins().contains(OutputOf(chained, 0)));
    // The matured coin goes; the 1000 output of the spend, the output of the chained payment and
    // the block's coinbase come. The change is created and spent in the block and does not count.
    EXPECT_EQ(chain.UtxoCount(), coinsAt100.size() - 1 + 1 + 1 + 1);
    Coin found;
    // The question is about the coins as they stood after the named block, so block 100 still has
    // the coin although the tip has spent it.
    EXPECT_TRUE(chain.CoinAtBlock(block100, coin, found));
    EXPECT_FALSE(chain.CoinAtBlock(BlockHash(spending), coin, found));
    ASSERT_TRUE(chain.CoinAtBlock(BlockHash(spending), OutputOf(spend, 1), found));
    EXPECT_EQ(found, (Coin{spend.outputs[1], 101, false}));

    // Two blocks on block 100 without the spend: the coin comes back.
    const Block side1 = test::MakeBlock(chain, block100, {.payoutScript = test::BurnScript(0x5e)});
    ASSERT_EQ(test::Connect(chain, side1), ValidationCode::Valid);
    // The first side block only draws level with block 101; the second makes its branch the longer
    // one, so the tip is checked only after it.
    const Block side2 = test::MakeBlock(chain, BlockHash(side1), {.payoutScript = test::BurnScript(0x5e)});
    ASSERT_EQ(test::Connect(chain, side2), ValidationCode::Valid);
    ASSERT_EQ(chain.TipHash(), BlockHash(side2));
    // The whole map is compared, so a coin left over from block 101 or one not brought back would
    // show.
    CoinMap expected = coinsAt100;
    expected[test::CoinbaseOutput(side1)] = Coin{side1.transactions[0].outputs[0], 101, true};
    expected[test::CoinbaseOutput(side2)] = Coin{side2.transactions[0].outputs[0], 102, true};
    EXPECT_EQ(chain.Coins(), expected);
    // Block 101 is now on a side branch: its undo record answers for it.
    EXPECT_FALSE(chain.CoinAtBlock(BlockHash(spending), coin, found));
    EXPECT_TRUE(chain.CoinAtBlock(BlockHash(spending), OutputOf(chained, 0), found));
    // Block 101 neither spent nor created this output, so its own undo record says nothing of it
    // and the answer has to come from the blocks beneath.
    EXPECT_TRUE(chain.CoinAtBlock(BlockHash(spending), test::CoinbaseOutput(first, 1), found)) << "from below";
    EXPECT_TRUE(chain.CoinAtBlock(chain.TipHash(), coin, found));
}

}  // namespace
}  // namespace tovu
