/*
 * Builds the shared chain once and picks its equal-valued coins from block 1, the only block whose
 * coinbase is split; the other 99 only bury it.
 */
#include "tests/support/regtest_mature_chain.h"

#include <gtest/gtest.h>

#include "core/transaction_check.h"

namespace tovu::test {

namespace {

MatureChain Build() {
    MatureChain m;
    m.blocks = ExtendChain(m.chain, 1, {.coinbaseOutputs = kMatureCoinCount});
    const std::vector<Block> rest = ExtendChain(m.chain, kCoinbaseMaturity - 1);
    m.blocks.insert(m.blocks.end(), rest.begin(), rest.end());
    EXPECT_EQ(m.chain.TipHeight(), kCoinbaseMaturity) << "the mature chain is short";
    if (m.blocks.empty()) return m;
    const Transaction& coinbase = m.blocks.front().transactions.front();
    // The last output never carries the remainder, so its value is the even share; a larger first
    // output is then left out of the coins.
    m.coinValue = coinbase.outputs.back().value;
    for (uint32_t i = 0; i < coinbase.outputs.size(); ++i) {
        if (coinbase.outputs[i].value == m.coinValue) m.coins.push_back(OutputOf(coinbase, i));
    }
    return m;
}

}  // namespace

const MatureChain& SharedMatureChain() {
    static const MatureChain chain = Build();
    return chain;
}

}  // namespace tovu::test
