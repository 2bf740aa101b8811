// The transaction rules of block connection, on hand-made coins: every coin a test block can spend must be
// mature, and hand-made non-coinbase coins are, at any height.
#include <gtest/gtest.h>

#include <functional>

#include "core/block_hash.h"
#include "node/chain/chain_state.h"
#include "tests/support/fixtures.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/signing.h"

namespace tovu {
namespace {

using test::OutputOf;
using test::SignedSpend;

// Only the txid is filled, so two different fill bytes give two distinct outpoints that no real
// transaction of the test chain produced.
OutPoint HandCoin(uint8_t fill) {
    OutPoint p;
    p.txid.fill(fill);
    return p;
}

struct Fixture {
    ChainState chain = test::NewRegtestChain();
    // One block on top of the genesis block puts the tip at height 1, so every block made below
    // connects at height 2. The expected coin heights and the refused coinbase fee field of 3 rest
    // on that.
    Fixture() { test::ExtendChain(chain, 1); }

    // The chain's coins plus two spendable coins of the test key.
    CoinMap Coins() const {
        // The hand-made coins go into a copy and never into the chain itself, so ConnectBlock can
        // find them only because this map is passed to it.
        CoinMap coins = chain.Coins();
        coins[HandCoin(0x71)] = Coin{TxOutput{100000, test::TestOwnerScript()}, 1, false};
        coins[HandCoin(0x72)] = Coin{TxOutput{50000, test::TestOwnerScript()}, 1, false};
        return coins;
    }
};

TEST(ConnectBlockTransactions, OutputsSpentInTheirOwnBlockLeaveNoUndoTrace) {
    Fixture f;
    // The amounts balance exactly: 100000 in gives 60000 + 30000 out and a fee of 10000, then
    // 60000 in gives 55000 out and a fee of 5000.
    const Transaction first = SignedSpend(
        {HandCoin(0x71)}, {TxOutput{60000, test::TestOwnerScript()}, TxOutput{30000, test::BurnScript()}}, 10000);
    const Transaction second = SignedSpend({OutputOf(first, 0)}, {TxOutput{55000, test::BurnScript()}}, 5000);
    const Block block = test::MakeNextBlock(f.chain, {.transactions = {first, second}});

    CoinMap coins = f.Coins();
    const CoinMap before = coins;
    BlockIndexEntry entry;
    ASSERT_EQ(f.chain.ConnectBlock(block, *f.chain.TipEntry(), block.header.time, coins, entry, true),
              ValidationCode::Valid);
    // Success leaves the caller's map as it was too; what the block does to the coins is told only
    // by entry.undo.
    EXPECT_EQ(coins, before);

    EXPECT_EQ(entry.height, 2);
    EXPECT_EQ(entry.parentHash, f.chain.TipHash());
    EXPECT_EQ(entry.header, block.header);
    const boost::multiprecision::cpp_int work = f.chain.TipWork() + BlockWork(block.header.bits);
    EXPECT_EQ(entry.chainWork, work);
    // Output 0 of the first transaction is created and spent inside the block, so it stands in
    // neither the spent nor the created map.
    const CoinMap spent{{HandCoin(0x71), before.at(HandCoin(0x71))}};
    EXPECT_EQ(entry.undo.spent, spent);
    const CoinMap created{
        {OutputOf(first, 1), Coin{first.outputs[1], 2, false}},
        {OutputOf(second, 0), Coin{second.outputs[0], 2, false}},
        {test::CoinbaseOutput(block), Coin{block.transactions[0].outputs[0], 2, true}},
    };
    EXPECT_EQ(entry.undo.created, created);
}

TEST(ConnectBlockTransactions, RefusalsRestoreTheCoinMap) {
    Fixture f;
    const Transaction first = SignedSpend({HandCoin(0x71)}, {TxOutput{90000, test::TestOwnerScript()}}, 10000);
    const Transaction second = SignedSpend({OutputOf(first, 0)}, {TxOutput{80000, test::BurnScript()}}, 10000);
    const Transaction other = SignedSpend({HandCoin(0x72)}, {TxOutput{40000, test::BurnScript()}}, 10000);
    // The coinbase of a block at height 2 paying the test key the subsidy and a fee of 1000.
    const Transaction ownCoinbaseSpend =
        SignedSpend({OutputOf(test::RegtestCoinbase(2, test::TestOwnerScript(), 1000))},
                    {TxOutput{1000, test::BurnScript()}}, 1000);

    Transaction feeOneOff = other;
    // Now 40000 out plus a fee of 9999 falls one short of the 50000 in. The copy is signed again
    // so that the amounts, not the signature, are at fault.
    feeOneOff.fee -= 1;
    feeOneOff = test::Signed(feeOneOff);
    // Counted twice, the coin would give 100000, which matches 1 + 99999, so only the duplicate
    // rule can refuse this spend.
    const Transaction twice = SignedSpend({HandCoin(0x72), HandCoin(0x72)}, {TxOutput{1, test::BurnScript()}}, 99999);

    struct Case {
        const char* name;
        std::vector<Transaction> transactions;
        ValidationCode expected;
        std::function<void(CoinMap&)> coinChange = nullptr;
        std::function<void(Block&)> blockChange = nullptr;
    };
    // Several cases put a valid transaction before the bad one, so coins have already been spent
    // and created when the refusal comes and there is something to restore.
    const Case cases[] = {
        {"output of a later transaction", {other, second, first}, ValidationCode::MissingInput},
        {"output of the block's own coinbase", {ownCoinbaseSpend}, ValidationCode::MissingInput},
        {"declared fee one below inputs minus outputs", {first, second, feeOneOff}, ValidationCode::BadAmounts},
        {"one coin twice in a transaction", {first, twice}, ValidationCode::DuplicateSpend},
        {"one coin in two transactions", {other, other}, ValidationCode::MissingInput},
        {"immature coinbase coin",
         {first, other},
         ValidationCode::ImmatureCoinbase,
         [](CoinMap& c) { c[HandCoin(0x72)].coinbase = true; }},
        {"coinbase one unit above subsidy and fees",
         {first},
         ValidationCode::BadCoinbaseAmount,
         nullptr,
         [](Block& b) { ++b.transactions[0].outputs[0].value; }},
        {"coinbase fee field not the height",
         {first},
         ValidationCode::BadCoinbase,
         nullptr,
         [](Block& b) { b.transactions[0].fee = 3; }},
    };
    for (const Case& c : cases) {
        Block block = test::MakeNextBlock(f.chain, {.transactions = c.transactions});
        if (c.blockChange) {
            c.blockChange(block);
            // The header was made for the unedited coinbase, so the block is sealed again;
            // otherwise it could be refused for its header before the coinbase rule is reached.
            ASSERT_TRUE(test::Reseal(block));
        }
        CoinMap coins = f.Coins();
        if (c.coinChange) c.coinChange(coins);
        // Copied after coinChange, so the comparison is with the very map ConnectBlock was given.
        const CoinMap before = coins;
        BlockIndexEntry entry;
        EXPECT_EQ(f.chain.ConnectBlock(block, *f.chain.TipEntry(), block.header.time, coins, entry, true), c.expected)
            << c.name;
        EXPECT_EQ(coins, before) << c.name;
        EXPECT_EQ(entry.height, -1) << c.name << ": the out entry is written only on success";
    }
}

}  // namespace
}  // namespace tovu
