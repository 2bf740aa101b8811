/*
 * Sets up a store from a chain state and compares stores and chains afterwards. The genesis hash
 * and undo bytes come from the chain state, while the block itself is rebuilt from the chain's
 * parameters. The fatal checks leave only the helper they stand in, so the calling test runs on
 * unless it looks for a fatal failure itself.
 */
#include "tests/support/regtest_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/bytes.h"
#include "core/genesis.h"

namespace tovu::test {

void OpenWithGenesis(ChainStore& store, const std::string& dir, const ChainState& chain) {
    ASSERT_TRUE(store.Open(dir));
    Hash256 genesisHash{};
    ASSERT_TRUE(chain.ActiveHashAt(0, genesisHash));
    Bytes undo;
    ASSERT_TRUE(chain.BlockUndoBytes(genesisHash, undo));
    ASSERT_TRUE(store.PersistGenesis(genesisHash, SerializeBlock(BuildGenesisBlock(chain.Params())), undo));
    ASSERT_EQ(store.SchemaState(), ChainSchemaState::Current);
}

void ExpectStoreInvariants(const ChainStore& store) {
    std::vector<StoreRecord> blocks;
    std::vector<StoreRecord> undo;
    ASSERT_TRUE(store.ListBlocks(blocks));
    // Only a read error stops here; missing undo records go on to the key comparison below, which
    // reports them.
    ASSERT_NE(store.ListUndo(undo), StoreReadResult::Error);
    std::vector<Hash256> blockKeys;
    std::vector<Hash256> undoKeys;
    for (const StoreRecord& r : blocks) blockKeys.push_back(r.hash);
    for (const StoreRecord& r : undo) undoKeys.push_back(r.hash);
    // Compares number, hashes and order at once, so both listings must come in the same order.
    // Blocks A and B against an undo record for A alone fail.
    EXPECT_EQ(blockKeys, undoKeys) << "blocks and undo records are not paired";
    Hash256 tip{};
    ASSERT_EQ(store.ReadTip(tip), StoreReadResult::Found);
    Bytes tipBlock;
    EXPECT_TRUE(store.ReadBlock(tip, tipBlock)) << "the tip names no stored block: " << HexEncode(tip);
    EXPECT_EQ(store.ReadSchemaState(), ChainSchemaState::Current);
}

void ExpectSameChain(const ChainState& actual, const ChainState& expected) {
    EXPECT_EQ(HexEncode(actual.TipHash()), HexEncode(expected.TipHash()));
    EXPECT_EQ(actual.ActiveChain(), expected.ActiveChain());
    EXPECT_TRUE(actual.Coins() == expected.Coins())
        << actual.Coins().size() << " coins against " << expected.Coins().size();
    // Equal sizes make the one-way loop below enough: if every expected entry is found and the
    // counts match, the actual index has no extra entry.
    EXPECT_EQ(actual.IndexSize(), expected.IndexSize());
    for (const auto& [hash, entry] : expected.Index()) {
        const BlockIndexEntry* found = actual.FindEntry(hash);
        if (found == nullptr) {
            ADD_FAILURE() << "not indexed: " << HexEncode(hash);
            // Skips the checks that would dereference the missing entry, yet still goes through
            // the remaining ones, so one run lists all differences.
            continue;
        }
        EXPECT_TRUE(*found == entry) << "entry differs: " << HexEncode(hash);
        EXPECT_EQ(HexEncode(found->anchorHash), HexEncode(entry.anchorHash)) << "anchor differs: " << HexEncode(hash);
        Bytes actualUndo, expectedUndo;
        EXPECT_TRUE(actual.BlockUndoBytes(hash, actualUndo));
        EXPECT_TRUE(expected.BlockUndoBytes(hash, expectedUndo));
        EXPECT_EQ(actualUndo, expectedUndo) << "undo record differs: " << HexEncode(hash);
    }
}

void ExpectStoreHolds(const ChainStore& store, const ChainState& chain) {
    Hash256 tip{};
    ASSERT_EQ(store.ReadTip(tip), StoreReadResult::Found);
    EXPECT_EQ(HexEncode(tip), HexEncode(chain.TipHash()));
    std::vector<StoreRecord> undo;
    ASSERT_NE(store.ListUndo(undo), StoreReadResult::Error);
    // The loop below starts from the stored records and would not notice an indexed block that the
    // store lacks; this count does. With 3 blocks indexed and 2 undo records stored, the loop
    // could pass but 2 against 3 fails.
    EXPECT_EQ(undo.size(), chain.IndexSize());
    for (const StoreRecord& record : undo) {
        Bytes expected;
        EXPECT_TRUE(chain.BlockUndoBytes(record.hash, expected))
            << "stored but not indexed: " << HexEncode(record.hash);
        EXPECT_EQ(record.bytes, expected) << "stored undo record differs: " << HexEncode(record.hash);
        Bytes block;
        // Only the presence of the block is checked here; its bytes are not compared, unlike those
        // of the undo record.
        EXPECT_TRUE(store.ReadBlock(record.hash, block)) << HexEncode(record.hash);
    }
}

}  // namespace tovu::test
