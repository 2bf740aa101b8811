/*
 * Tests three lookups over a chain state's coins: the outputs of one key, its balance, and the
 * totals for all keys. The first test covers refusals and empty results, the second one key with
 * more coins than a single listing may return. Vectors and counters are filled beforehand to show
 * which calls clear them.
 */
#include "node/chain/coin_queries.h"

#include <gtest/gtest.h>

#include "core/chain_params.h"
#include "node/chain/chain_state.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/signing.h"

namespace tovu {
namespace {

TEST(CoinQueries, KeyAndLimitChecks) {
    const ChainState fresh(RegtestParams());
    const Bytes key = test::TestOwnerScript();
    std::vector<UnspentOutput> list(1);
    uint64_t total = 9, count = 9;
    // The two lookups differ when they refuse: KeyUnspent leaves the list alone, while KeyBalance
    // has already cleared the list and both numbers.
    EXPECT_FALSE(fresh.KeyUnspent(key, 10, list)) << "before the genesis block";
    EXPECT_EQ(list.size(), 1u);
    EXPECT_FALSE(fresh.KeyBalance(key, total, count, 10, list));
    EXPECT_TRUE(list.empty()) << "outputs are cleared before any check";
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(count, 0u);

    const ChainState chain = test::NewRegtestChain();
    // A key must be exactly 32 bytes; these are the lengths on either side.
    for (size_t bytes : {31, 33}) {
        const Bytes wrong(bytes, 0xc1);
        EXPECT_FALSE(chain.KeyUnspent(wrong, 10, list)) << bytes;
        EXPECT_FALSE(chain.KeyBalance(wrong, total, count, 10, list)) << bytes;
    }
    // KeyUnspent takes limits from 1 to 1000.
    EXPECT_FALSE(chain.KeyUnspent(key, 0, list));
    EXPECT_FALSE(chain.KeyUnspent(key, 1001, list));
    list.resize(3);
    ASSERT_TRUE(chain.KeyUnspent(key, 1000, list));
    EXPECT_TRUE(list.empty()) << "a key with no coins";
    ASSERT_TRUE(chain.KeyBalance(key, total, count, 10, list));
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(count, 0u);

    std::vector<RichListEntry> rich(2);
    chain.RichList(rich);
    EXPECT_TRUE(rich.empty()) << "the genesis outputs have no 32-byte script";
}

TEST(CoinQueries, ManyCoinsOfOneKey) {
    ChainState chain = test::NewRegtestChain();
    const Bytes key = test::TestOwnerScript();
    // With 1500 outputs, the largest permitted listing can't hold them all.
    const Block block = test::ExtendChain(chain, 1, {.coinbaseOutputs = 1500}).at(0);
    // The second block pays another script, leaving the key's coins as they were and giving the
    // rich list a second entry.
    test::ExtendChain(chain, 1, {.payoutScript = test::BurnScript(0x01)});
    const uint64_t subsidy = BlockSubsidy(1, RegtestParams());

    std::vector<UnspentOutput> list;
    ASSERT_TRUE(chain.KeyUnspent(key, 1000, list));
    ASSERT_EQ(list.size(), 1000u);
    for (uint32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(list[i].outpoint, test::CoinbaseOutput(block, i)) << "the lowest outpoints, in order";
    }
    EXPECT_EQ(list[0].coin, (Coin{block.transactions[0].outputs[0], 1, true}));
    EXPECT_FALSE(list[0].spendable) << "an immature coinbase coin";

    uint64_t total = 0, count = 0;
    ASSERT_TRUE(chain.KeyBalance(key, total, count, 10, list));
    // The balance counts immature coins too, and the list limit cuts only the list, not the total
    // or the count.
    EXPECT_EQ(total, subsidy);
    EXPECT_EQ(count, 1500u);
    EXPECT_EQ(list.size(), 10u);
    // Unlike KeyUnspent, KeyBalance accepts a limit of 0, which asks for the numbers alone.
    ASSERT_TRUE(chain.KeyBalance(key, total, count, 0, list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(count, 1500u);

    std::vector<RichListEntry> rich;
    chain.RichList(rich);
    // In ascending script order, wherever the test key's commitment falls.
    const RichListEntry burn{test::BurnScript(0x01), BlockSubsidy(2, RegtestParams()), 1};
    const RichListEntry mine{key, subsidy, 1500};
    const std::vector<RichListEntry> expected =
        key < burn.script ? std::vector<RichListEntry>{mine, burn} : std::vector<RichListEntry>{burn, mine};
    EXPECT_EQ(rich, expected);
}

}  // namespace
}  // namespace tovu
