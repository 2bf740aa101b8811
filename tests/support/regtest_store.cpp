#include "tests/support/regtest_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/genesis.h"
#include "node/chain/lmdb_handles.h"

namespace tovu::test {

void WriteSchemaMarker(const std::string& dir) {
    MDB_env* raw = nullptr;
    ASSERT_EQ(mdb_env_create(&raw), MDB_SUCCESS);
    LmdbEnvPtr env(raw);
    ASSERT_EQ(mdb_env_set_maxdbs(env.get(), 4), MDB_SUCCESS);
    ASSERT_EQ(mdb_env_open(env.get(), dir.c_str(), 0, 0644), MDB_SUCCESS) << dir;
    LmdbTxn txn;
    ASSERT_EQ(txn.Begin(env.get(), 0), MDB_SUCCESS);
    MDB_dbi dbi = 0;
    ASSERT_EQ(mdb_dbi_open(txn.Get(), kMetadataDbName, MDB_CREATE, &dbi), MDB_SUCCESS);
    MDB_val key = LmdbVal(kChainSchemaKey);
    MDB_val value = LmdbVal(ByteSpan(kChainSchemaMarker));
    ASSERT_EQ(mdb_put(txn.Get(), dbi, &key, &value, 0), MDB_SUCCESS);
    ASSERT_EQ(txn.Commit(), MDB_SUCCESS);
}

void OpenWithGenesis(ChainStore& store, const std::string& dir, const ChainState& chain) {
    // The store creates the folder on open; the marker needs it first.
    ASSERT_TRUE(store.Open(dir));
    store.Close();
    WriteSchemaMarker(dir);
    ASSERT_TRUE(store.Open(dir));
    ASSERT_EQ(store.SchemaState(), ChainSchemaState::Current);
    Hash256 genesisHash{};
    ASSERT_TRUE(chain.ActiveHashAt(0, genesisHash));
    Bytes undo;
    ASSERT_TRUE(chain.BlockUndoBytes(genesisHash, undo));
    ASSERT_TRUE(store.WriteBlockUndoTip(genesisHash, SerializeBlock(BuildGenesisBlock(chain.Params())), undo));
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
