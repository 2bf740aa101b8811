#include "tests/support/regtest_store.h"

#include <gtest/gtest.h>

#include <vector>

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
    ASSERT_NE(store.ListUndo(undo), StoreReadResult::Error);
    std::vector<Hash256> blockKeys;
    std::vector<Hash256> undoKeys;
    for (const StoreRecord& r : blocks) blockKeys.push_back(r.hash);
    for (const StoreRecord& r : undo) undoKeys.push_back(r.hash);
    EXPECT_EQ(blockKeys, undoKeys) << "blocks and undo records are not paired";
    Hash256 tip{};
    ASSERT_EQ(store.ReadTip(tip), StoreReadResult::Found);
    Bytes tipBlock;
    EXPECT_TRUE(store.ReadBlock(tip, tipBlock)) << "the tip names no stored block: " << HexEncode(tip);
    EXPECT_EQ(store.ReadSchemaState(), ChainSchemaState::Current);
}

}  // namespace tovu::test
