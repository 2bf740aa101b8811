#pragma once
// One regression-test chain per test process whose first coinbase has just matured: the coins of a test that
// needs spends the tip check accepts. Building it costs about four hundred light-mode hashes (15 to 30 s), so a
// test binary builds it once, on first use, and tests work on copies of its chain state.
#include <cstdint>
#include <vector>

#include "core/block.h"
#include "core/transaction.h"
#include "node/chain/chain_state.h"
#include "tests/support/regtest_chain.h"

namespace tovu::test {

inline constexpr uint32_t kMatureCoinCount = 24;

struct MatureChain {
    // Tip at height 100; every coinbase pays TestOwnerScript().
    ChainState chain = NewRegtestChain();
    // Heights 1 to 100.
    std::vector<Block> blocks;
    // The outputs of block 1's coinbase that hold exactly `coinValue` (the first may hold a remainder more),
    // spendable at height 101.
    std::vector<OutPoint> coins;
    uint64_t coinValue = 0;
};

const MatureChain& SharedMatureChain();

}  // namespace tovu::test
