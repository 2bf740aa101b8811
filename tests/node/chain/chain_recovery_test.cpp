/*
 * Tests how ChainStore brings a ChainState back after a restart, against real database
 * directories. One shared mined chain supplies blocks and undo records; helpers write them to a
 * directory as a current or an unmarked store, raw writes then damage it, and the store is
 * reopened to run RecoverChain or MigrateLegacyChain. A success is compared field by field with
 * the mined chain, and a refusal must leave the caller's chain state and the schema marker as they
 * were. The store has to be closed before each raw access, because LMDB does not allow one
 * environment to be open twice in a process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/block_hash.h"
#include "core/bytes.h"
#include "core/chain_params.h"
#include "core/genesis.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "tests/support/chain_store_fixtures.h"
#include "tests/support/raw_lmdb.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/temp_dir.h"

namespace tovu {

namespace {

using test::HashOf;
using test::RawDelete;
using test::RawPut;
using test::Text;
using M = MigrationResult;
using S = ChainSchemaState;
using R = StoreReadResult;

// Works on its own copy, so the shared record stays intact. `at` throws when the position is past
// the end, so a record too short for the test cannot pass unnoticed.
Bytes Flipped(Bytes bytes, size_t at) {
    bytes.at(at) ^= 0x01;
    return bytes;
}

// What a chain state would persist of one of its blocks.
struct ChainRecord {
    Hash256 hash{};
    Bytes block;
    Bytes undo;
};

// A regression-test chain with every kind of stored block: genesis, active blocks 1 to 5, a block at height 5
// that lost the tie on hash against the tip, and a side branch of two blocks on height 2.
struct MinedChain {
    // Holds the chain that rebuilt states are compared with; tests get it through a const
    // reference and must not need to change it.
    ChainState state{RegtestParams()};
    // The genesis block first, then in connection order.
    std::vector<ChainRecord> records;
    Hash256 tip{};
    // Parent of both blocks at height 5, so it has less work than the tip whichever of the two
    // won.
    Hash256 belowTip{};
    Hash256 tieLoser{};
    // The lower of the two side blocks, at height 3. Removing it from a store or list leaves its
    // child at height 4 without a parent.
    Hash256 sideFirst{};

    // Linear search by hash. A miss is reported as a non-fatal failure and still has to return a
    // reference, so the first record stands in; this needs a non-empty `records`.
    const ChainRecord& Record(const Hash256& hash) const {
        for (const ChainRecord& r : records) {
            if (r.hash == hash) return r;
        }
        ADD_FAILURE() << "no record " << HexEncode(hash);
        return records.front();
    }
};

// Mined once, on the first call, and shared by the tests of this file. The expectations inside the
// lambda are therefore reported under whichever test calls it first.
const MinedChain& Mined() {
    static const MinedChain mined = [] {
        MinedChain m;
        m.state = test::NewRegtestChain();
        // Positions in `blocks` become positions in `records`: 0 is genesis, 1 to 4 the chain from
        // ExtendChain, 5 and 6 the two blocks at height 5, 7 and 8 the side branch. Position
        // equals height only up to 5, and tests that pick records by index depend on this order.
        std::vector<Block> blocks{BuildGenesisBlock(RegtestParams())};
        // Connects and appends together, so that `blocks` keeps connection order. Valid is
        // expected for side blocks too, because they are accepted without becoming the tip.
        const auto connect = [&](const Block& block) {
            EXPECT_EQ(test::Connect(m.state, block), ValidationCode::Valid);
            blocks.push_back(block);
        };
        for (const Block& b : test::ExtendChain(m.state, 4)) blocks.push_back(b);
        const Hash256 a2 = BlockHash(blocks[2]);
        const Hash256 a4 = BlockHash(blocks[4]);
        connect(test::MakeNextBlock(m.state));
        // Same parent as the block before it, with a different payout script to give it another
        // hash.
        connect(test::MakeBlock(m.state, a4, {.payoutScript = test::BurnScript(0xb1)}));
        const Hash256 a5 = BlockHash(blocks[5]);
        const Hash256 twin = BlockHash(blocks[6]);
        // Branches off at height 2 and reaches height 4 with the next block. That is less work
        // than the chain at height 5, so the tip does not move.
        connect(test::MakeBlock(m.state, a2, {.payoutScript = test::BurnScript(0xb2)}));
        connect(test::MakeBlock(m.state, BlockHash(blocks[7]), {.payoutScript = test::BurnScript(0xb2)}));

        m.tip = m.state.TipHash();
        // Both blocks at height 5 carry equal work, so their hashes decide which one is the tip.
        // The winner is read from the state instead of being assumed, and the other one becomes
        // `tieLoser`.
        EXPECT_TRUE(m.tip == a5 || m.tip == twin);
        m.tieLoser = m.tip == a5 ? twin : a5;
        m.belowTip = a4;
        m.sideFirst = BlockHash(blocks[7]);
        for (const Block& b : blocks) {
            ChainRecord& r = m.records.emplace_back();
            r.hash = BlockHash(b);
            r.block = SerializeBlock(b);
            // Undo bytes are expected for side blocks and the tie loser as well, since recovery
            // wants an undo record for each stored block.
            EXPECT_TRUE(m.state.BlockUndoBytes(r.hash, r.undo));
        }
        return m;
    }();
    return mined;
}

// Compares the whole index, side branches included, and the whole coin set, so a rebuild that only
// gets the tip right still fails. The skip-signatures switch is left out: it belongs to the
// caller's state, and tests set it differently from the source chain.
void ExpectSameChain(const ChainState& rebuilt, const ChainState& source) {
    EXPECT_TRUE(rebuilt.IsInitialized());
    EXPECT_EQ(rebuilt.TipHash(), source.TipHash());
    EXPECT_EQ(rebuilt.ActiveChain(), source.ActiveChain());
    EXPECT_TRUE(rebuilt.Index() == source.Index());
    EXPECT_TRUE(rebuilt.Coins() == source.Coins());
}

// In contrast to ExpectSameChain this also compares the skip-signatures switch, because a refused
// operation may not change even that.
void ExpectUntouched(const ChainState& chain, const ChainState& before) {
    EXPECT_EQ(chain.TipHash(), before.TipHash());
    EXPECT_EQ(chain.ActiveChain(), before.ActiveChain());
    EXPECT_TRUE(chain.Index() == before.Index());
    EXPECT_TRUE(chain.Coins() == before.Coins());
    EXPECT_EQ(chain.CheckpointSkipSignatures(), before.CheckpointSkipSignatures());
}

// Every record stored with its undo record, "tip" naming `tip`; with the marker when `current`. Left closed.
void WriteStore(const std::string& dir, const MinedChain& m, const Hash256& tip, bool current,
                uint64_t mapSize = kDefaultChainStoreMapSize) {
    // Closed by its destructor when the helper returns, which lets the caller damage or reopen the
    // directory. An ASSERT that fails here ends this helper but not the calling test.
    ChainStore store;
    store.mapSize = mapSize;
    ASSERT_TRUE(store.Open(dir));
    const ChainRecord& genesis = m.records.front();
    // Has to come before the other writes: PersistGenesis refuses a store that already holds
    // something, and it is the call here that sets the marker. Skipping it gives a store whose
    // schema state reads as Absent.
    if (current) {
        ASSERT_TRUE(store.PersistGenesis(genesis.hash, genesis.block, genesis.undo));
    }
    for (const ChainRecord& r : m.records) ASSERT_TRUE(store.WriteBlockUndo(r.hash, r.block, r.undo));
    const ChainRecord& t = m.Record(tip);
    // Writes the tip's block again, this time together with the tip entry. `tip` must be the hash
    // of one of the records.
    ASSERT_TRUE(store.WriteBlockUndoTip(t.hash, t.block, t.undo));
}

// A database from before the schema marker: blocks and tip, and undo records only for the blocks `keepUndo`
// chooses (by position in the records).
void WriteLegacyStore(const std::string& dir, const MinedChain& m, const std::function<bool(size_t)>& keepUndo,
                      uint64_t mapSize = kDefaultChainStoreMapSize) {
    // All undo records are written first and the unwanted ones deleted afterwards, so the kept
    // ones hold exactly the bytes of the mined chain.
    WriteStore(dir, m, m.tip, false, mapSize);
    for (size_t i = 0; i < m.records.size(); ++i) {
        if (!keepUndo(i)) RawDelete(dir, kUndoDbName, m.records[i].hash);
    }
}

// A migration that stops leaves the caller's chain state and the missing marker as they were.
void ExpectMigrationStops(ChainStore& store, const MinedChain& m, MigrationResult expected) {
    const ChainState before = test::NewRegtestChain();
    // Starts from an initialised chain holding just genesis, so that a partly applied result would
    // differ from `before`.
    ChainState live = before;
    EXPECT_EQ(store.MigrateLegacyChain(RegtestParams(), m.tip, live), expected);
    ExpectUntouched(live, before);
    // Checked through both queries, so the state the store object reports and the one read back
    // from the database must agree.
    EXPECT_EQ(store.SchemaState(), S::Absent);
    EXPECT_EQ(store.ReadSchemaState(), S::Absent);
}

// What the node's start-up does with an empty database.
TEST(ChainRecovery, EmptyStoreGetsGenesisInOneWriteAndReopensToItThroughRecovery) {
    test::TempDir tmp;
    const std::string dir = tmp.Sub("data");
    ChainState chain(RegtestParams());
    Hash256 genesisHash{};
    {
        ChainStore store;
        ASSERT_TRUE(store.Open(dir));
        Hash256 tip{};
        std::vector<StoreRecord> undo;
        // Before the first write, each probe has to report absence: no marker, no tip, no blocks
        // and no undo records. The tip and block probes combine to Empty.
        EXPECT_EQ(store.ReadSchemaState(), S::Absent);
        EXPECT_EQ(CombineProbeResults(store.ReadTip(tip), store.ProbeBlocks()), StoreContents::Empty);
        EXPECT_EQ(store.ListUndo(undo), R::Absent);

        const Block genesis = BuildGenesisBlock(RegtestParams());
        genesisHash = BlockHash(genesis);
        ASSERT_EQ(genesisHash, RegtestParams().genesisHash);
        // Genesis is connected first because its undo bytes come from the chain state.
        ASSERT_TRUE(chain.ConnectGenesis(genesis));
        const Bytes bytes = SerializeBlock(genesis);
        Bytes undoBytes;
        ASSERT_TRUE(chain.BlockUndoBytes(genesisHash, undoBytes));
        // One call has to leave marker, tip, block and undo record behind; the reads that follow
        // check each of the four.
        ASSERT_TRUE(store.PersistGenesis(genesisHash, bytes, undoBytes));

        EXPECT_EQ(store.SchemaState(), S::Current);
        EXPECT_EQ(store.ReadSchemaState(), S::Current);
        ASSERT_EQ(store.ReadTip(tip), R::Found);
        EXPECT_EQ(tip, genesisHash);
        Bytes read;
        EXPECT_TRUE(store.ReadBlock(genesisHash, read));
        EXPECT_EQ(read, bytes);
        EXPECT_EQ(store.ReadUndo(genesisHash, read), R::Found);
        EXPECT_EQ(read, undoBytes);
        // The same arguments are refused the second time, as the store is no longer empty.
        EXPECT_FALSE(store.PersistGenesis(genesisHash, bytes, undoBytes));
    }

    // The first store went out of scope above, so this open sees only what reached the disk.
    ChainStore store;
    ASSERT_TRUE(store.Open(dir));
    EXPECT_EQ(store.SchemaState(), S::Current);
    ChainState recovered(RegtestParams());
    ASSERT_TRUE(store.RecoverChain(RegtestParams(), genesisHash, recovered));
    EXPECT_EQ(recovered.TipHeight(), 0u);
    ExpectSameChain(recovered, chain);
}

TEST(ChainRecovery, PersistGenesisWritesNothingUnlessTheStoreIsProvablyEmpty) {
    const Hash256 genesis = HashOf(0x11);
    const Bytes block = Text("genesis block");
    const Bytes undo = Text("genesis undo");
    // The first four cases put one entry into the store and pass good arguments. The last four
    // leave the store empty and pass bytes that are empty or one byte over the limit.
    struct Case {
        const char* name;
        const char* db;  // what is stored before the open; null: nothing
        Bytes key;
        Bytes value;
        Bytes block;
        Bytes undo;
    };
    const Bytes marker(kChainSchemaMarker.begin(), kChainSchemaMarker.end());
    const std::vector<Case> cases = {
        {"a block", kBlocksDbName, Bytes(32, 0x22), Text("block"), block, undo},
        {"an undo record", kUndoDbName, Bytes(32, 0x22), Text("undo"), block, undo},
        {"a tip", kMetadataDbName, Text(kTipKey), Bytes(32, 0x22), block, undo},
        {"the marker", kMetadataDbName, Text(kChainSchemaKey), marker, block, undo},
        {"empty block bytes", nullptr, {}, {}, {}, undo},
        {"block bytes above the limit", nullptr, {}, {}, Bytes(kMaxStoredBlockBytes + 1, 1), undo},
        {"empty undo bytes", nullptr, {}, {}, block, {}},
        {"undo bytes above the limit", nullptr, {}, {}, block, Bytes(kMaxStoredUndoBytes + 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const std::string dir = tmp.Sub("data");
        ChainStore store;
        ASSERT_TRUE(store.Open(dir));
        // The first open creates an empty store on disk; it is closed so that RawPut can add an
        // entry behind its back, and the second open then finds that entry.
        store.Close();
        if (c.db != nullptr) RawPut(dir, c.db, c.key, c.value);
        ASSERT_TRUE(store.Open(dir));
        // Taken from the store and not fixed to Absent, because the case that stores the marker
        // opens as Current.
        const S before = store.SchemaState();

        EXPECT_FALSE(store.PersistGenesis(genesis, c.block, c.undo));
        EXPECT_EQ(store.SchemaState(), before);
        EXPECT_EQ(store.ReadSchemaState(), before);
        Bytes read;
        EXPECT_FALSE(store.ReadBlock(genesis, read));
        EXPECT_EQ(store.ReadUndo(genesis, read), R::Absent);
        Hash256 tip{};
        // In the case with a stored tip that tip is still found, and it must not have been
        // replaced by genesis.
        if (store.ReadTip(tip) == R::Found) {
            EXPECT_NE(tip, genesis);
        }
    }

    // A store that was never opened refuses as well, even with valid arguments.
    ChainStore closed;
    EXPECT_FALSE(closed.PersistGenesis(genesis, block, undo));
}

TEST(ChainRecovery, RecoveryRebuildsActiveChainSideBranchesAndCoinsAndKeepsTheSkipSwitch) {
    const MinedChain& m = Mined();
    test::TempDir tmp;
    const std::string dir = tmp.Sub("data");
    WriteStore(dir, m, m.tip, true);

    ChainStore store;
    ASSERT_TRUE(store.Open(dir));
    ChainState live(RegtestParams());
    // Switched on before recovery and checked at the end: the rebuilt chain replaces the contents
    // of `live` but not this setting.
    live.SetCheckpointSkipSignatures(true);
    ASSERT_TRUE(store.RecoverChain(RegtestParams(), m.tip, live));
    ExpectSameChain(live, m.state);
    EXPECT_EQ(live.TipHeight(), 5u);
    // Nine entries, that is six on the active chain, the tie loser and two side blocks.
    EXPECT_EQ(live.IndexSize(), m.records.size());
    EXPECT_TRUE(live.IsKnown(m.sideFirst));
    uint64_t height = 0;
    // The side block is in the index but has no height on the active chain, so it was restored
    // without being activated.
    EXPECT_FALSE(live.ActiveHeightOf(m.sideFirst, height));
    EXPECT_TRUE(live.CheckpointSkipSignatures());
}

TEST(ChainRecovery, RecoveryRefusesADamagedStoreAndLeavesTheChainStateUntouched) {
    const MinedChain& m = Mined();
    // The active block at height 3. It has blocks below and above it, so the damage sits inside
    // the chain and not at the tip.
    const ChainRecord& mid = m.records.at(3);
    const ChainRecord& side = m.Record(m.sideFirst);
    // Each case makes one kind of damage to a complete store and leaves the rest as written, so
    // that the refusal can be put down to that damage.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
    };
    const std::vector<Case> cases = {
        {"an undo record is missing", [&](const std::string& d) { RawDelete(d, kUndoDbName, mid.hash); }},
        {"an undo record differs in one byte",
         [&](const std::string& d) { RawPut(d, kUndoDbName, mid.hash, Flipped(mid.undo, 5)); }},
        {"an undo record without a stored block",
         [&](const std::string& d) { RawPut(d, kUndoDbName, HashOf(0xee), mid.undo); }},
        {"a block does not parse",
         [&](const std::string& d) {
             // Cuts the final byte and keeps the key, so the stored value is a truncated block
             // under its right hash.
             RawPut(d, kBlocksDbName, mid.hash, Bytes(mid.block.begin(), mid.block.end() - 1));
         }},
        {"a block under another hash",
         [&](const std::string& d) { RawPut(d, kBlocksDbName, HashOf(0x01), mid.block); }},
        {"a block whose parent is not stored",
         [&](const std::string& d) {
             // Block and undo record go together. Deleting the block alone would leave an undo
             // record without a block, which is a different case in this table.
             RawDelete(d, kBlocksDbName, side.hash);
             RawDelete(d, kUndoDbName, side.hash);
         }},
        {"the tip is below the best block",
         [&](const std::string& d) { RawPut(d, kMetadataDbName, Text(kTipKey), m.belowTip); }},
        {"the tip has equal work and the larger hash",
         [&](const std::string& d) { RawPut(d, kMetadataDbName, Text(kTipKey), m.tieLoser); }},
    };
    ChainState before = test::NewRegtestChain();
    // Set so that a refused recovery which reset the switch would show up in ExpectUntouched.
    before.SetCheckpointSkipSignatures(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const std::string dir = tmp.Sub("data");
        WriteStore(dir, m, m.tip, true);
        c.damage(dir);

        ChainStore store;
        ASSERT_TRUE(store.Open(dir));
        Hash256 tip{};
        // The tip is read back from the store, as the last two cases damage exactly this entry;
        // passing `m.tip` would hide them.
        ASSERT_EQ(store.ReadTip(tip), R::Found);
        ChainState live = before;
        EXPECT_FALSE(store.RecoverChain(RegtestParams(), tip, live));
        ExpectUntouched(live, before);
    }
}

TEST(ChainRecovery, ReplayRefusesBadBlockListsAndChecksCheckpointsOnTheActiveChain) {
    const MinedChain& m = Mined();
    // Replay takes parsed blocks with their hashes and no undo records, so the undo data has to be
    // worked out again while connecting.
    std::vector<StoredBlock> blocks;
    for (const ChainRecord& r : m.records) {
        StoredBlock& b = blocks.emplace_back();
        b.hash = r.hash;
        ASSERT_TRUE(ByteReader(r.block).ReadBlock(b.block));
    }
    // Sorting by hash mixes up the heights, so a child can stand before its parent and replay has
    // to find the order itself.
    std::sort(blocks.begin(), blocks.end(), [](const StoredBlock& a, const StoredBlock& b) { return a.hash < b.hash; });
    // Each case edits its own copy; `blocks` stays complete for the cases that follow.
    const auto withChange = [&](const std::function<void(std::vector<StoredBlock>&)>& change) {
        std::vector<StoredBlock> copy = blocks;
        change(copy);
        return copy;
    };
    // Looked up after sorting. The position also holds inside `withChange`, because the copy has
    // the same order before it is edited.
    const auto genesisAt = std::find_if(blocks.begin(), blocks.end(),
                                        [](const StoredBlock& b) { return b.hash == RegtestParams().genesisHash; }) -
                           blocks.begin();
    const Hash256 atHeight2 = m.state.ActiveChain().at(2);

    struct Case {
        const char* name;
        std::vector<StoredBlock> blocks;
        std::vector<Checkpoint> checkpoints;
        bool replays;
    };
    const std::vector<Case> cases = {
        {"the same hash twice", withChange([](auto& v) { v.push_back(v.back()); }), {}, false},
        {"no genesis block", withChange([&](auto& v) { v.erase(v.begin() + genesisAt); }), {}, false},
        {"a second block without parent",
         withChange([&](auto& v) {
             // The copy keeps genesis's header and with it the missing parent, while the new hash
             // stops it from being caught as a duplicate.
             StoredBlock extra = v[static_cast<size_t>(genesisAt)];
             extra.hash = HashOf(0x02);
             v.push_back(extra);
         }),
         {},
         false},
        {"a block whose parent is not listed",
         withChange([&](auto& v) { std::erase_if(v, [&](const StoredBlock& b) { return b.hash == m.sideFirst; }); }),
         {},
         false},
        {"a checkpoint names another block", blocks, {{2, HashOf(0x03), 0}}, false},
        {"a checkpoint on the active chain and one above it", blocks, {{2, atHeight2, 0}, {99, HashOf(0x03), 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A checkpoint counts once the active chain reaches its height. With the tip at height 5,
        // a wrong hash at height 2 is refused, while the one at height 99 has nothing to be
        // compared with and does not stop the replay.
        ChainState chain(RegtestParams(), c.checkpoints);
        EXPECT_EQ(chain.ReplayStoredBlock(c.blocks, m.tip), c.replays);
        if (c.replays) {
            ExpectSameChain(chain, m.state);
        }
    }
    // Replay builds from nothing, so a state that already holds genesis is refused even with a
    // complete list.
    ChainState initialized = test::NewRegtestChain();
    EXPECT_FALSE(initialized.ReplayStoredBlock(blocks, m.tip));
}

TEST(ChainRecovery, LegacyStoreMigratesInBatchesAndTheNextStartRecovers) {
    const MinedChain& m = Mined();
    test::TempDir tmp;
    const std::string dir = tmp.Sub("data");
    // Some undo records survive from the older program; they must be kept as they are.
    WriteLegacyStore(dir, m, [](size_t i) { return i == 1 || i == 4; });
    {
        ChainStore store;
        // Nine records do not fit into one batch of 4, so the migration has to carry on over
        // several transactions before it sets the marker.
        store.migrationBatchSize = 4;
        ASSERT_TRUE(store.Open(dir));
        ASSERT_EQ(store.SchemaState(), S::Absent);
        ChainState live(RegtestParams());
        live.SetCheckpointSkipSignatures(true);
        ASSERT_EQ(store.MigrateLegacyChain(RegtestParams(), m.tip, live), M::Migrated);
        ExpectSameChain(live, m.state);
        EXPECT_TRUE(live.CheckpointSkipSignatures());
        EXPECT_EQ(store.SchemaState(), S::Current);
        EXPECT_EQ(store.ReadSchemaState(), S::Current);
        for (const ChainRecord& r : m.records) {
            Bytes undo;
            // Covers both the seven undo records that were deleted and the two that survived; all
            // must equal the bytes of the mined chain.
            EXPECT_EQ(store.ReadUndo(r.hash, undo), R::Found);
            EXPECT_EQ(undo, r.undo);
        }
    }
    ChainStore store;
    ASSERT_TRUE(store.Open(dir));
    ASSERT_EQ(store.SchemaState(), S::Current);
    ChainState live(RegtestParams());
    // Migration is for stores without the marker, so a second run fails. It leaves `live` fit for
    // the recovery that follows, which is the path for a marked store.
    EXPECT_EQ(store.MigrateLegacyChain(RegtestParams(), m.tip, live), M::Failed);
    ASSERT_TRUE(store.RecoverChain(RegtestParams(), m.tip, live));
    ExpectSameChain(live, m.state);
}

TEST(ChainRecovery, MigrationRefusesStoredUndoRecordsThatDoNotFitBeforeWritingAnything) {
    const MinedChain& m = Mined();
    const ChainRecord& mid = m.records.at(2);
    struct Case {
        const char* name;
        Hash256 hash;
        Bytes undo;
    };
    const std::vector<Case> cases = {
        {"an undo record that differs from the recomputed one", mid.hash, Flipped(mid.undo, 7)},
        {"an undo record without a stored block", HashOf(0xee), mid.undo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const std::string dir = tmp.Sub("data");
        // With no undo records left, the one written next is the only one in the store.
        WriteLegacyStore(dir, m, [](size_t) { return false; });
        RawPut(dir, kUndoDbName, c.hash, c.undo);

        ChainStore store;
        // With one record per transaction, an undo record written before the check would already
        // be committed when the migration fails. Finding exactly one afterwards shows that the
        // check comes before the first write.
        store.migrationBatchSize = 1;
        ASSERT_TRUE(store.Open(dir));
        ExpectMigrationStops(store, m, M::Failed);
        std::vector<StoreRecord> undo;
        ASSERT_EQ(store.ListUndo(undo), R::Found);
        ASSERT_EQ(undo.size(), 1u);
        EXPECT_EQ(undo[0].hash, c.hash);
    }
}

// A full map has its own result, MapFull, so the caller can tell lack of room from a bad store and
// try again with a larger map. Both the first write and the failing run use 1 << 20 bytes (1 MiB);
// the second run gets 8 MiB.
TEST(ChainRecovery, MigrationStoppedByAFullMapSaysSoAndResumesInALargerMap) {
    const MinedChain& m = Mined();
    test::TempDir tmp;
    const std::string dir = tmp.Sub("data");
    WriteLegacyStore(
        dir, m, [](size_t) { return false; }, 1 << 20);
    // Uses up the remaining room after the legacy store is written, so the migration runs out of
    // space while adding undo records.
    test::RawFillMap(dir, kMetadataDbName);
    {
        ChainStore store;
        store.mapSize = 1 << 20;
        store.migrationBatchSize = 1;
        ASSERT_TRUE(store.Open(dir));
        ExpectMigrationStops(store, m, M::MapFull);
    }
    ChainStore store;
    store.mapSize = 8 << 20;
    store.migrationBatchSize = 1;
    ASSERT_TRUE(store.Open(dir));
    // A fresh state and the same call are enough to resume: nothing from the stopped run has to be
    // cleaned up first.
    ChainState live(RegtestParams());
    ASSERT_EQ(store.MigrateLegacyChain(RegtestParams(), m.tip, live), M::Migrated);
    ExpectSameChain(live, m.state);
    std::vector<StoreRecord> undo;
    ASSERT_EQ(store.ListUndo(undo), R::Found);
    EXPECT_EQ(undo.size(), m.records.size());
}

// Migration bookkeeping on plain bytes: the store checks only bytes and sizes.
class FinishMigrationTest : public ::testing::Test {
  protected:
    static constexpr size_t kRecords = 7;
    // Matches the hash of the seventh and last record, so the stored tip names a stored block.
    static constexpr uint8_t kTipFill = 7;

    // Leaves a legacy store on disk: seven blocks and a tip, without undo records or marker.
    // Record i is filled with the byte i + 1, so the first has ten block bytes and twenty undo
    // bytes of value 1, and no two records are alike.
    void SetUp() override {
        for (size_t i = 0; i < kRecords; ++i) {
            const auto n = static_cast<uint8_t>(i + 1);
            records_.push_back({HashOf(n), Bytes(10, n), Bytes(20, n)});
        }
        ChainStore store;
        ASSERT_TRUE(store.Open(dir_));
        store.Close();
        for (const MigrationRecord& r : records_) RawPut(dir_, kBlocksDbName, r.hash, r.blockBytes);
        RawPut(dir_, kMetadataDbName, Text(kTipKey), HashOf(kTipFill));
    }

    // One flag per record, in record order. An undo record with other bytes counts as not present,
    // so a true also vouches for the content.
    std::vector<bool> UndoPresent(const ChainStore& store) const {
        std::vector<bool> present;
        for (const MigrationRecord& r : records_) {
            Bytes undo;
            present.push_back(store.ReadUndo(r.hash, undo) == R::Found && undo == r.undoBytes);
        }
        return present;
    }

    // Must stay above `dir_`, since members are initialised in the order of declaration and `dir_`
    // is derived from it.
    test::TempDir tmp_;
    const std::string dir_ = tmp_.Sub("data");
    std::vector<MigrationRecord> records_;
};

TEST_F(FinishMigrationTest, CommitsOneTransactionPerBatchAndResumesAfterAFailure) {
    ChainStore store;
    // Seven records in batches of 3 make transactions of 3, 3 and 1.
    store.migrationBatchSize = 3;
    ASSERT_TRUE(store.Open(dir_));
    // The fifth record, in the second batch, does not match its stored block.
    std::vector<MigrationRecord> bad = records_;
    bad[4].blockBytes = Text("another block");
    EXPECT_EQ(store.FinishLegacyMigration(bad, HashOf(kTipFill)), M::Failed);
    // The first batch stays committed. The fourth record is good but shares the second batch with
    // the bad fifth, so it is rolled back with it, and the third batch is not reached.
    EXPECT_EQ(UndoPresent(store), (std::vector<bool>{true, true, true, false, false, false, false}));
    EXPECT_EQ(store.ReadSchemaState(), S::Absent);
    EXPECT_EQ(store.SchemaState(), S::Absent);

    // The full list is passed again. The first three undo records already exist with equal bytes
    // and are accepted, and the marker is set once all records are in.
    EXPECT_EQ(store.FinishLegacyMigration(records_, HashOf(kTipFill)), M::Migrated);
    EXPECT_EQ(UndoPresent(store), std::vector<bool>(kRecords, true));
    EXPECT_EQ(store.SchemaState(), S::Current);
    EXPECT_EQ(store.ReadSchemaState(), S::Current);
    // With the marker in place even a correct list is refused.
    EXPECT_EQ(store.FinishLegacyMigration(records_, HashOf(kTipFill)), M::Failed);
}

TEST_F(FinishMigrationTest, RefusesRecordsAndStoresThatDoNotMatchWithoutWritingTheMarker) {
    struct Case {
        const char* name;
        // Gets the record list and the directory, so a case can spoil what is passed in, what is
        // stored, or both.
        std::function<void(std::vector<MigrationRecord>&, const std::string&)> change;
        bool undoWritten;  // the batches pass and only the last check fails
    };
    const Bytes marker(kChainSchemaMarker.begin(), kChainSchemaMarker.end());
    const std::vector<Case> cases = {
        {"no records", [](auto& r, auto&) { r.clear(); }, false},
        {"two records with one hash", [](auto& r, auto&) { r.push_back(r[0]); }, false},
        {"empty undo bytes", [](auto& r, auto&) { r[3].undoBytes.clear(); }, false},
        {"block bytes above the limit", [](auto& r, auto&) { r[3].blockBytes.assign(kMaxStoredBlockBytes + 1, 1); },
         false},
        {"a record whose block is not stored",
         [](auto& r, auto&) {
             // Its sizes are valid and its hash is new, which leaves the absent block as the
             // reason for the refusal.
             r.push_back({HashOf(0x40), Bytes{1}, Bytes{1}});
         },
         false},
        {"a stored undo record that differs",
         [](auto& r, auto& d) { RawPut(d, kUndoDbName, r[5].hash, Text("other undo")); }, false},
        {"the marker is already there",
         [&](auto&, auto& d) { RawPut(d, kMetadataDbName, Text(kChainSchemaKey), marker); }, false},
        {"the tip is not the expected one",
         [](auto&, auto& d) { RawPut(d, kMetadataDbName, Text(kTipKey), HashOf(0x41)); }, true},
        {"a stored block without a record", [](auto&, auto& d) { RawPut(d, kBlocksDbName, HashOf(0x42), Bytes{1}); },
         true},
        {"a stored undo record without a record",
         [](auto&, auto& d) { RawPut(d, kUndoDbName, HashOf(0x43), Bytes{1}); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const std::string dir = tmp.Sub("data");
        // Each case changes a copy of the prepared store, so the fixture's own directory stays
        // unchanged for the next one. No store has it open at this point.
        std::filesystem::copy(dir_, dir);
        std::vector<MigrationRecord> records = records_;
        c.change(records, dir);

        ChainStore store;
        ASSERT_TRUE(store.Open(dir));
        // Current in the case that stores the marker and Absent in the others; a failed call may
        // change neither.
        const S before = store.SchemaState();
        EXPECT_EQ(store.FinishLegacyMigration(records, HashOf(kTipFill)), M::Failed);
        EXPECT_EQ(store.SchemaState(), before);
        EXPECT_EQ(store.ReadSchemaState(), before);
        // The first record is good in each case that has records, so its undo record tells how far
        // the call got: present when the batches were committed and the closing comparison of tip,
        // blocks and undo records failed, absent when it stopped earlier.
        EXPECT_EQ(UndoPresent(store)[0], c.undoWritten);
    }
    ChainStore closed;
    EXPECT_EQ(closed.FinishLegacyMigration(records_, HashOf(kTipFill)), M::Failed);
}

}  // namespace
}  // namespace tovu
