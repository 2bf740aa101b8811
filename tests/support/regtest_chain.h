#pragma once
// Regression-test chains mined in process: blocks on any indexed block of a chain state, with a coinbase to a
// chosen script, optional further transactions, the bits the chain requires, a time, the merkle root and a nonce
// ground with the node's light-mode hasher.
//
// Costs: bits 0x207fffff pass about one hash in two, so mining a block takes about two light-mode hashes and
// connecting it two more (the block check and the connection each test the proof of work). At ~20 hashes per
// second a block costs about 0.2 s; a chain whose first coinbase is mature (ExtendChain with kCoinbaseMaturity)
// takes about 20 s, so build one at most once per test.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/block.h"
#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/transaction.h"
#include "core/types.h"
#include "core/validation_code.h"
#include "node/chain/chain_state.h"
#include "node/chain/checkpoints.h"

namespace tovu::test {

inline constexpr uint32_t kRegtestBits = 0x207fffff;

// A chain state of `params` with its genesis block connected; selects that network's RandomX key. `checkpoints`
// stands in for the built-in list (which is empty).
ChainState NewChain(const ChainParams& params, std::vector<Checkpoint> checkpoints = {});
// The same on the regression-test network.
ChainState NewRegtestChain(std::vector<Checkpoint> checkpoints = {});

// A 32-byte script no test holds a key for: for coins nobody spends.
Bytes BurnScript(uint8_t fill = 0xb0);

// The coinbase of a block at `height`: subsidy plus `fees` split over `outputs` outputs to `script` (the remainder
// on the first). Two blocks at one height paying one script therefore carry the same coinbase and coinbase txid.
Transaction RegtestCoinbase(uint64_t height, const Bytes& script, uint64_t fees = 0, uint32_t outputs = 1);

// What a test block is made of beyond what the chain decides; every field has a default.
struct BlockRecipe {
    // Where the coinbase pays; empty: TestOwnerScript().
    Bytes payoutScript{};
    // Number of coinbase outputs sharing the payout.
    uint32_t coinbaseOutputs = 1;
    // After the coinbase, in order; their declared fees are added to the coinbase.
    std::vector<Transaction> transactions{};
    // Default: the parent's time plus the target spacing, which keeps the required bits at the genesis bits.
    std::optional<uint64_t> time{};
    // Default: the bits the chain requires on the parent.
    std::optional<uint32_t> bits{};
};

// A block on `parent`, an indexed block of `chain`, complete but for its nonce (0, not ground). A parent that is
// not indexed fails the calling test (the block is then returned empty).
Block AssembleBlock(const ChainState& chain, const Hash256& parent, const BlockRecipe& recipe = {});
// The same, mined. No nonce within the tries fails the calling test (the block is then returned unmined).
Block MakeBlock(const ChainState& chain, const Hash256& parent, const BlockRecipe& recipe = {});
// The same on the tip.
Block MakeNextBlock(const ChainState& chain, const BlockRecipe& recipe = {});

// Ties at equal work go to the smaller block hash. Tests that need a rival on one side of a block search with other
// payout scripts; a bounded search from a block anywhere in the order could miss.
// A block on `parent` whose hash sorts above `rival`'s, so that at equal work it does not take the tip; within 63
// tries, else the calling test fails (the block is then returned empty).
Block RivalAbove(const ChainState& chain, const Hash256& parent, const Hash256& rival);
// Calls `make` with other payout scripts until the block's hash lies in the lower half of the order, so that
// RivalAbove finds a block above it within a few tries (for a block from anywhere it misses 1 time in 64).
template <class Make>
Block InLowerHalf(Make make) {
    for (uint8_t fill = 1; fill < 64; ++fill) {
        Block block = make(BurnScript(fill));
        if (BlockHash(block)[0] < 0x80) return block;
    }
    ADD_FAILURE() << "no block in the lower half";
    return {};
}

// Steps the nonce from its current value until the header meets its own bits; false after `maxTries` misses.
bool GrindNonce(BlockHeader& header, uint64_t maxTries = 256);
// After a test changed a block's transactions: merkle root again, then a new nonce.
bool Reseal(Block& block);

// ProcessBlock with the block's own time as the current time.
ValidationCode Connect(ChainState& chain, const Block& block);
// Mines and connects `count` blocks on the tip; the first refusal fails the calling test and ends the run. The
// connected blocks, lowest first.
std::vector<Block> ExtendChain(ChainState& chain, uint64_t count, const BlockRecipe& recipe = {});

// Spends coins locked to TestKeyPair() into `outputs`, declaring `fee`, signed for the regression-test network.
Transaction SignedSpend(const std::vector<OutPoint>& inputs, std::vector<TxOutput> outputs, uint64_t fee);
// Output `index` of a transaction, and of a block's coinbase.
OutPoint OutputOf(const Transaction& tx, uint32_t index = 0);
OutPoint CoinbaseOutput(const Block& block, uint32_t index = 0);

}  // namespace tovu::test
