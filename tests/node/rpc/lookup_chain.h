#pragma once
// A regression-test node whose store holds every block of its active chain, for the methods that read stored
// blocks by height: the shared mature chain (heights 0 to 100, stored directly), then blocks accepted through
// the chain store with spends, cargo and one side branch.
//
//   101: coinbase; a two-input spend with cargo paying RecipientA; a spend without cargo paying RecipientB
//   102: coinbase; a spend with cargo paying RecipientB
//   103: coinbase; four spends with cargo to 4096 outputs each, whose entries with raw bytes pass 2 MiB together
//   102': a side-branch block beside 102
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/block_hash.h"
#include "tests/node/rpc/regtest_node.h"
#include "tests/support/fixtures.h"
#include "tests/support/regtest_mature_chain.h"
#include "tests/support/signing.h"

namespace tovu::test {

inline Bytes RecipientA() { return Bytes(32, 0xa1); }
inline Bytes RecipientB() { return Bytes(32, 0xb2); }
inline Bytes RecipientWide() { return Bytes(32, 0xc3); }

// Writes already connected blocks into the node's store, as AcceptBlock would have.
inline void StoreConnectedBlocks(RegtestNode& node, const std::vector<Block>& blocks) {
    for (const Block& block : blocks) {
        const Hash256 hash = BlockHash(block);
        Bytes undo;
        ASSERT_TRUE(node.Chain().BlockUndoBytes(hash, undo));
        ASSERT_TRUE(node.Store().WriteBlockUndo(hash, SerializeBlock(block), undo));
    }
}

// A chain of `blocks` connected blocks above its genesis, none of which a node built on it has stored.
inline ChainState UnstoredChain(uint64_t blocks) {
    ChainState chain = NewRegtestChain();
    ExtendChain(chain, blocks);
    return chain;
}

inline Block AcceptBlock(RegtestNode& node, const Block& block) {
    EXPECT_EQ(node.Store().AcceptBlock(node.Chain(), node.Pool(), block, block.header.time),
              AcceptBlockResult::Connected);
    return block;
}

inline Transaction CargoSpend(const std::vector<OutPoint>& inputs, std::vector<TxOutput> outputs, uint64_t fee,
                              const EncryptedNote& note) {
    Transaction tx;
    for (const OutPoint& in : inputs) tx.inputs.push_back(TxInput{in.txid, in.index, 0xffffffff});
    tx.outputs = std::move(outputs);
    tx.fee = fee;
    tx.cargo = note;
    tx.publicKey = TestKeyPair().publicKey;
    return Signed(std::move(tx), RegtestParams());
}

struct LookupChain {
    std::unique_ptr<RegtestNode> node;
    Block block101, block102, block103, sideBlock;
    Transaction twoInputCargo;      // 101, index 1
    Transaction plainSpend;         // 101, index 2
    Transaction cargoToB;           // 102, index 1
    std::vector<Transaction> wide;  // 103, indices 1 to 4
};

inline LookupChain BuildLookupChain() {
    const MatureChain& mature = SharedMatureChain();
    LookupChain c;
    c.node = std::make_unique<RegtestNode>(mature.chain);
    RegtestNode& node = *c.node;
    StoreConnectedBlocks(node, mature.blocks);
    const uint64_t value = mature.coinValue;
    const std::vector<OutPoint>& coins = mature.coins;

    c.twoInputCargo =
        CargoSpend({coins.at(1), coins.at(0)}, {TxOutput{2 * value - 3000, RecipientA()}}, 3000, CargoNote(100));
    c.plainSpend = SignedSpend({coins.at(2)}, {TxOutput{value - 700, RecipientB()}}, 700);
    c.block101 = AcceptBlock(node, MakeNextBlock(node.Chain(), {.transactions = {c.twoInputCargo, c.plainSpend}}));

    c.cargoToB = CargoSpend({coins.at(3)}, {TxOutput{value - 40000, RecipientB()}}, 40000, CargoNote(512));
    c.block102 = AcceptBlock(node, MakeNextBlock(node.Chain(), {.transactions = {c.cargoToB}}));

    for (size_t i = 0; i < 4; ++i) {
        std::vector<TxOutput> outputs(kMaxTxOutputs, TxOutput{1, RecipientWide()});
        const uint64_t fee = 1000;
        outputs[0].value = value - fee - (kMaxTxOutputs - 1);
        c.wide.push_back(CargoSpend({coins.at(4 + i)}, std::move(outputs), fee, CargoNote(512)));
    }
    c.block103 = AcceptBlock(node, MakeNextBlock(node.Chain(), {.transactions = c.wide}));
    // Beside 102 with the active chain already longer: stored, never active.
    c.sideBlock = AcceptBlock(
        node, MakeBlock(node.Chain(), c.block102.header.previousBlockHash, {.payoutScript = BurnScript(0x5d)}));
    EXPECT_EQ(node.Chain().TipHeight(), 103u);
    EXPECT_EQ(node.Chain().TipHash(), BlockHash(c.block103));
    return c;
}

// Swaps an accepted block's stored bytes for `bytes`, keeping its undo data, so the store holds what no valid
// chain would.
inline void RewriteStoredBlock(RegtestNode& node, const Hash256& hash, const Bytes& bytes) {
    Bytes undo;
    ASSERT_TRUE(node.Chain().BlockUndoBytes(hash, undo));
    ASSERT_TRUE(node.Store().WriteBlockUndo(hash, bytes, undo));
}

// Built once per test program; tests that change the chain or the store build a node of their own.
inline LookupChain& SharedLookupChain() {
    static LookupChain chain = BuildLookupChain();
    return chain;
}

}  // namespace tovu::test
