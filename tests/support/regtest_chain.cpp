/*
 * Mines blocks in process and feeds them to a chain state. MakeNextBlock and MakeBlock both go
 * through AssembleBlock, which reads the parent's entry and the required bits from the chain and
 * puts a RegtestCoinbase first, and then through GrindNonce. Building leaves the chain as it was:
 * a block counts only once Connect hands it over, so each following block on the tip must be made
 * after the one before is connected, as ExtendChain does.
 */
#include "tests/support/regtest_chain.h"

#include <gtest/gtest.h>

#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/genesis.h"
#include "core/hash.h"
#include "core/pow.h"
#include "tests/support/signing.h"

namespace tovu::test {

ChainState NewChain(const ChainParams& params, std::vector<Checkpoint> checkpoints) {
    ChainState chain(params, std::move(checkpoints));
    // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
    // form; a refused genesis is reported and the chain is still returned.
    EXPECT_TRUE(chain.ConnectGenesis(BuildGenesisBlock(params))) << "genesis refused";
    return chain;
}

ChainState NewRegtestChain(std::vector<Checkpoint> checkpoints) {
    return NewChain(RegtestParams(), std::move(checkpoints));
}

Bytes BurnScript(uint8_t fill) { return Bytes(32, fill); }

Transaction RegtestCoinbase(uint64_t height, const Bytes& script, uint64_t fees, uint32_t outputs) {
    Transaction tx;
    tx.inputs.push_back(TxInput{Hash256{}, 0xffffffff, 0xffffffff});
    // The fee field of a coinbase carries the block height here, so coinbases at two heights
    // differ even with equal script and payout.
    tx.fee = height;
    const uint64_t total = BlockSubsidy(height, RegtestParams()) + fees;
    const uint32_t n = outputs == 0 ? 1 : outputs;
    for (uint32_t i = 0; i < n; ++i) {
        // The shares add up to the total exactly: 50 over 3 outputs gives 18, 16 and 16. Zero
        // outputs were raised to one above, which keeps the division defined.
        const uint64_t share = total / n + (i == 0 ? total % n : 0);
        tx.outputs.push_back(TxOutput{share, script});
    }
    return tx;
}

// A header that already passes keeps its nonce. After a failure the nonce stands past the last one
// tried, so a second call goes on with new nonces instead of repeating the old ones.
bool GrindNonce(BlockHeader& header, uint64_t maxTries) {
    for (uint64_t i = 0; i < maxTries; ++i, ++header.nonce) {
        if (CheckProofOfWork(header)) return true;
    }
    return false;
}

bool Reseal(Block& block) {
    // The root comes first because the proof of work covers it; a nonce ground before this step
    // would belong to the old transactions.
    block.header.merkleRoot = MerkleRoot(block.transactions);
    return GrindNonce(block.header);
}

Block AssembleBlock(const ChainState& chain, const Hash256& parent, const BlockRecipe& recipe) {
    Block block;
    const BlockIndexEntry* entry = chain.FindEntry(parent);
    if (entry == nullptr) {
        ADD_FAILURE() << "parent not indexed: " << HexEncode(parent);
        return block;
    }
    const ChainParams& params = chain.Params();
    const uint64_t height = static_cast<uint64_t>(entry->height) + 1;
    uint64_t fees = 0;
    // Declared fees are taken as they stand, without comparing them to the coins spent, so the
    // coinbase claims whatever the transactions state.
    for (const Transaction& tx : recipe.transactions) fees += tx.fee;
    const Bytes script = recipe.payoutScript.empty() ? TestOwnerScript() : recipe.payoutScript;

    block.transactions.push_back(RegtestCoinbase(height, script, fees, recipe.coinbaseOutputs));
    block.transactions.insert(block.transactions.end(), recipe.transactions.begin(), recipe.transactions.end());
    block.header.previousBlockHash = parent;
    block.header.time = recipe.time.value_or(entry->header.time + params.targetSpacing);
    block.header.bits = recipe.bits.value_or(chain.Index().NextRequiredBits(entry, height, params));
    block.header.merkleRoot = MerkleRoot(block.transactions);
    return block;
}

Block MakeBlock(const ChainState& chain, const Hash256& parent, const BlockRecipe& recipe) {
    Block block = AssembleBlock(chain, parent, recipe);
    // An empty transaction list marks the unknown parent that AssembleBlock has already reported,
    // so no hashing is spent on it and no second failure is added.
    if (!block.transactions.empty() && !GrindNonce(block.header)) {
        ADD_FAILURE() << "no nonce found for a block on " << HexEncode(parent);
    }
    return block;
}

Block MakeNextBlock(const ChainState& chain, const BlockRecipe& recipe) {
    return MakeBlock(chain, chain.TipHash(), recipe);
}

ValidationCode Connect(ChainState& chain, const Block& block) { return chain.ProcessBlock(block, block.header.time); }

// One recipe serves the whole run: with a count above 1, a fixed time or a list of transactions is
// repeated in each block.
std::vector<Block> ExtendChain(ChainState& chain, uint64_t count, const BlockRecipe& recipe) {
    std::vector<Block> blocks;
    blocks.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        Block block = MakeNextBlock(chain, recipe);
        const ValidationCode code = Connect(chain, block);
        if (code != ValidationCode::Valid) {
            ADD_FAILURE() << "block at height " << chain.TipHeight() + 1 << " refused with code " << CodeValue(code);
            break;
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

Block RivalAbove(const ChainState& chain, const Hash256& parent, const Hash256& rival) {
    // Each fill changes the coinbase script, and through the merkle root the block hash, so every
    // try is a fresh draw. Against a rival in the lower half, at least about half of the draws
    // succeed.
    for (uint8_t fill = 1; fill < 64; ++fill) {
        Block block = MakeBlock(chain, parent, {.payoutScript = BurnScript(fill)});
        if (rival < BlockHash(block)) return block;
    }
    ADD_FAILURE() << "no block with a larger hash";
    return {};
}

Transaction SignedSpend(const std::vector<OutPoint>& inputs, std::vector<TxOutput> outputs, uint64_t fee) {
    Transaction tx;
    for (const OutPoint& in : inputs) tx.inputs.push_back(TxInput{in.txid, in.index, 0xffffffff});
    tx.outputs = std::move(outputs);
    tx.fee = fee;
    tx.publicKey = TestKeyPair().publicKey;
    // Signing comes last, once inputs, outputs, fee and key are in place. Nothing here compares
    // the inputs with outputs plus fee, so a test can also build a spend that does not balance.
    return Signed(std::move(tx), RegtestParams());
}

// The txid is computed at the call, so take the outpoint only when the transaction is final.
OutPoint OutputOf(const Transaction& tx, uint32_t index) { return OutPoint{ComputeTxid(tx), index}; }

OutPoint CoinbaseOutput(const Block& block, uint32_t index) { return OutputOf(block.transactions.front(), index); }

}  // namespace tovu::test
