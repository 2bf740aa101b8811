/*
 * Exercises a block store backed by LMDB from the outside: a store is opened over a fresh
 * temporary directory, blocks go in with their undo records, with or without moving the tip, and
 * come back through single reads, lists and visitors. States the store would not write itself are
 * made by closing it, putting a raw record into one of its databases and opening it again, so that
 * order matters in those tests. Output arguments are filled with known values before a call, which
 * shows whether a failed read clears them or leaves them alone. The remaining tests cover what
 * surrounds the data: the owner lock, directory creation and a full map.
 */
#include "node/chain/chain_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "node/chain/lmdb_handles.h"
#include "tests/support/chain_store_fixtures.h"
#include "tests/support/raw_lmdb.h"
#include "tests/support/temp_dir.h"

namespace tovu {

namespace {

using R = StoreReadResult;
using S = ChainSchemaState;

using test::HashOf;
using test::RawPut;
using test::Text;

// Opens the directory in a child process: 0 opened, 1 refused with EWOULDBLOCK, 2 any other failure.
int OpenInChildProcess(const std::string& dir) {
    // A real second process is needed here, because a lock may behave differently between two
    // processes than between two stores of one process; the lock test tries both.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ChainStore store;
        const bool opened = store.Open(dir);
        // errno is read before Close, which may make system calls of its own and overwrite it.
        const int code = opened ? 0 : (errno == EWOULDBLOCK ? 1 : 2);
        store.Close();
        ::_exit(code);
    }
    int status = 0;
    // The result -1 lies outside the child's three codes. A failed fork, a failed wait or a child
    // killed by a signal therefore can't pass for "opened" or "refused".
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Fixture with one store and one directory path. The store starts closed, so each test picks the
// moment of opening and can change settings such as mapSize before it.
class ChainStoreTest : public ::testing::Test {
  protected:
    // A store over `dir_` holding one block, its undo record and the tip, then closed.
    void WriteOneBlockAndClose() {
        // A failed ASSERT returns from this helper only, not from the calling test, which then
        // runs on and fails at its own checks.
        ASSERT_TRUE(store_.Open(dir_));
        ASSERT_TRUE(store_.WriteBlockUndoTip(HashOf(0x80), Text("block"), Text("undo")));
        store_.Close();
    }

    // Member order matters: dir_ is initialised from tmp_, and destruction runs in reverse, so
    // store_ goes away while the temporary directory object still exists.
    test::TempDir tmp_;
    std::string dir_ = tmp_.Sub("data");
    ChainStore store_;
};

// Runs the same calls against a store that was never opened, one that was closed again and one
// that is open but empty. The first two must behave alike, and their Error must stay distinct from
// the Absent of an empty store.
TEST_F(ChainStoreTest, ReadsAndWritesByStoreState) {
    struct Case {
        const char* name;
        bool open;
        bool closeAfterOpen;
        S schema;
        R read;  // ReadTip, ProbeBlocks, ListUndo and ReadUndo alike
        bool listBlocks;
        bool writes;
    };
    const Case cases[] = {
        {"never opened", false, false, S::Unreadable, R::Error, false, false},
        {"closed", true, true, S::Unreadable, R::Error, false, false},
        {"open and empty", true, false, S::Absent, R::Absent, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        ChainStore store;
        if (c.open) {
            ASSERT_TRUE(store.Open(tmp.Sub("data")));
        }
        if (c.closeAfterOpen) store.Close();
        EXPECT_EQ(store.IsOpen(), c.open && !c.closeAfterOpen);
        EXPECT_EQ(store.SchemaState(), c.schema);
        EXPECT_EQ(store.ReadSchemaState(), c.schema);
        // A recognisable value goes in first, so the check after ReadTip proves that neither Error
        // nor Absent touches the output.
        Hash256 tip = HashOf(7);
        EXPECT_EQ(store.ReadTip(tip), c.read);
        EXPECT_EQ(tip, HashOf(7));
        EXPECT_EQ(store.ProbeBlocks(), c.read);
        // The list starts with one dummy record; an empty list afterwards shows that ListUndo
        // cleared it even when it failed.
        std::vector<StoreRecord> list{StoreRecord{}};
        EXPECT_EQ(store.ListUndo(list), c.read);
        EXPECT_TRUE(list.empty());
        list.resize(1);
        EXPECT_EQ(store.ListBlocks(list), c.listBlocks);
        EXPECT_TRUE(list.empty());
        // An empty visitor is accepted: the walk still judges the records and reports the same
        // result as ListUndo.
        EXPECT_EQ(store.VisitUndo({}), c.read);
        // The two single reads treat their output differently on a miss: ReadBlock leaves "kept"
        // in place, while ReadUndo empties it.
        Bytes bytes = Text("kept");
        EXPECT_FALSE(store.ReadBlock(HashOf(1), bytes));
        EXPECT_EQ(bytes, Text("kept"));
        EXPECT_EQ(store.ReadUndo(HashOf(1), bytes), c.read);
        EXPECT_TRUE(bytes.empty());
        // The writes come last because the reads above expect an empty store in the open case.
        EXPECT_EQ(store.WriteBlockUndo(HashOf(1), Text("b"), Text("u")), c.writes);
        EXPECT_EQ(store.WriteBlockUndoTip(HashOf(2), Text("b"), Text("u")), c.writes);
        store.ReleaseReadPages();
    }
}

// Hashes are written in the order 3, 2, 1 and then 3 again, so the sorted lists below can't come
// from insertion order. Only hash 2 is written with the tip, which must stay there although two
// more writes follow it.
TEST_F(ChainStoreTest, WritesBlocksAndUndoAndOnlyTheTipWriteMovesTheTip) {
    ASSERT_TRUE(store_.Open(dir_));
    ASSERT_TRUE(store_.WriteBlockUndo(HashOf(3), Text("block3"), Text("undo3")));
    Hash256 tip{};
    // A stored block alone does not make a tip.
    EXPECT_EQ(store_.ReadTip(tip), R::Absent);
    ASSERT_TRUE(store_.WriteBlockUndoTip(HashOf(2), Text("block2"), Text("undo2")));
    ASSERT_TRUE(store_.WriteBlockUndo(HashOf(1), Text("block1"), Text("undo1")));
    // A second write under a hash replaces what was stored.
    ASSERT_TRUE(store_.WriteBlockUndo(HashOf(3), Text("new3"), Text("newundo3")));
    store_.Close();

    // Reading after a close and a new open shows that the records reached the disk and not just
    // the memory of the first session.
    ASSERT_TRUE(store_.Open(dir_));
    EXPECT_EQ(store_.SchemaState(), S::Absent);
    EXPECT_EQ(store_.ReadTip(tip), R::Found);
    EXPECT_EQ(tip, HashOf(2));
    EXPECT_EQ(store_.ProbeBlocks(), R::Found);
    Bytes bytes;
    EXPECT_TRUE(store_.ReadBlock(HashOf(3), bytes));
    EXPECT_EQ(bytes, Text("new3"));
    EXPECT_EQ(store_.ReadUndo(HashOf(2), bytes), R::Found);
    EXPECT_EQ(bytes, Text("undo2"));

    std::vector<StoreRecord> blocks;
    ASSERT_TRUE(store_.ListBlocks(blocks));
    const std::vector<StoreRecord> wantBlocks = {
        {HashOf(1), Text("block1")}, {HashOf(2), Text("block2")}, {HashOf(3), Text("new3")}};
    EXPECT_EQ(blocks, wantBlocks);
    std::vector<StoreRecord> undo;
    ASSERT_EQ(store_.ListUndo(undo), R::Found);
    const std::vector<StoreRecord> wantUndo = {
        {HashOf(1), Text("undo1")}, {HashOf(2), Text("undo2")}, {HashOf(3), Text("newundo3")}};
    EXPECT_EQ(undo, wantUndo);

    // Pages given back to the system read the same again.
    store_.ReleaseReadPages();
    // The vector still holds three records from the first listing, so equality also shows that
    // ListBlocks replaces its output and does not append to it.
    ASSERT_TRUE(store_.ListBlocks(blocks));
    EXPECT_EQ(blocks, wantBlocks);
}

// Goes through all nine pairs of probe results. Two agreeing pairs have a meaning of their own,
// Absent with Absent and Found with Found; the other seven, Error with Error among them, are
// Inconsistent.
TEST(ChainStoreProbe, CombinesTipAndBlocksProbes) {
    const R all[] = {R::Found, R::Absent, R::Error};
    for (const R tip : all) {
        for (const R blocks : all) {
            const StoreContents want = tip == R::Absent && blocks == R::Absent ? StoreContents::Empty
                                       : tip == R::Found && blocks == R::Found ? StoreContents::ChainPresent
                                                                               : StoreContents::Inconsistent;
            EXPECT_EQ(CombineProbeResults(tip, blocks), want)
                << static_cast<int>(tip) << "," << static_cast<int>(blocks);
        }
    }
}

// A marker decides whether the store may be written, never whether it may be read. Unknown or
// damaged markers must leave the existing data readable and unchanged.
TEST_F(ChainStoreTest, ClassifiesTheSchemaMarkerAndWritesOnlyUnderAbsentOrCurrent) {
    struct Case {
        const char* name;
        std::optional<Bytes> marker;
        S want;
    };
    // The accepted marker is eight bytes: four letters, then the version with its lowest byte
    // first. The bytes 1, 0, 0, 1 give 1 + 2^24, so that row fails if only the first version byte
    // is compared. The rows of seven and nine bytes require an exact length.
    const Case cases[] = {
        {"no marker", std::nullopt, S::Absent},
        {"version 1", Bytes{'T', '7', 'C', 'S', 1, 0, 0, 0}, S::Current},
        {"version 2", Bytes{'T', '7', 'C', 'S', 2, 0, 0, 0}, S::Unsupported},
        {"version 2^24+1", Bytes{'T', '7', 'C', 'S', 1, 0, 0, 1}, S::Unsupported},
        {"nine bytes", Bytes{'T', '7', 'C', 'S', 1, 0, 0, 0, 0}, S::Malformed},
        {"seven bytes", Bytes{'T', '7', 'C', 'S', 1, 0, 0}, S::Malformed},
        {"empty", Bytes{}, S::Malformed},
        {"other magic", Bytes{'T', '7', 'C', 'X', 1, 0, 0, 0}, S::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const std::string dir = tmp.Sub("data");
        ChainStore store;
        ASSERT_TRUE(store.Open(dir));
        ASSERT_TRUE(store.WriteBlockUndoTip(HashOf(1), Text("block1"), Text("undo1")));
        store.Close();
        // The marker is put in while the store is closed, after a normal write made without one;
        // the next Open then has to classify it.
        if (c.marker) RawPut(dir, kMetadataDbName, Text(kChainSchemaKey), *c.marker);

        ASSERT_TRUE(store.Open(dir));
        EXPECT_EQ(store.SchemaState(), c.want);
        EXPECT_EQ(store.ReadSchemaState(), c.want);
        Bytes bytes;
        EXPECT_TRUE(store.ReadBlock(HashOf(1), bytes));
        EXPECT_EQ(bytes, Text("block1"));

        // With a writable marker the two writes join the first block, giving 3 records and a tip
        // at hash 3. Otherwise both are refused and 1 record with the tip at hash 1 remains.
        const bool writable = c.want == S::Absent || c.want == S::Current;
        EXPECT_EQ(store.WriteBlockUndo(HashOf(2), Text("block2"), Text("undo2")), writable);
        EXPECT_EQ(store.WriteBlockUndoTip(HashOf(3), Text("block3"), Text("undo3")), writable);
        std::vector<StoreRecord> blocks;
        ASSERT_TRUE(store.ListBlocks(blocks));
        EXPECT_EQ(blocks.size(), writable ? 3u : 1u);
        std::vector<StoreRecord> undo;
        EXPECT_EQ(store.ListUndo(undo), R::Found);
        EXPECT_EQ(undo.size(), writable ? 3u : 1u);
        Hash256 tip{};
        EXPECT_EQ(store.ReadTip(tip), R::Found);
        EXPECT_EQ(tip, writable ? HashOf(3) : HashOf(1));
        // Writing does not change the state: a store without a marker is still Absent after two
        // successful writes.
        EXPECT_EQ(store.SchemaState(), c.want);
    }
}

// Each case adds one misshapen record beside a good block, undo record and tip. Damage in one
// database must show up only in the calls that read that database.
TEST_F(ChainStoreTest, RecordsOfTheWrongShapeAreErrors) {
    const Bytes low(32, 0x00);
    const Bytes high(32, 0xff);
    struct Case {
        const char* name;
        const char* db;
        Bytes key;
        Bytes value;
        R tip;
        R probe;
        bool listBlocks;
        R listUndo;
    };
    // LMDB sorts keys by their bytes, so the all-zero key comes before the good block's key and
    // the all-0xff key after it. ProbeBlocks looks at the first block only: an empty first block
    // gives Error, while an empty last block still gives Found and is caught by ListBlocks alone.
    const Case cases[] = {
        {"31-byte tip", kMetadataDbName, Text(kTipKey), Bytes(31, 1), R::Error, R::Found, true, R::Found},
        {"33-byte tip", kMetadataDbName, Text(kTipKey), Bytes(33, 1), R::Error, R::Found, true, R::Found},
        {"empty first block", kBlocksDbName, low, {}, R::Found, R::Error, false, R::Found},
        {"empty last block", kBlocksDbName, high, {}, R::Found, R::Found, false, R::Found},
        {"31-byte first block key", kBlocksDbName, Bytes(31, 0), Text("b"), R::Found, R::Error, false, R::Found},
        {"oversized last block", kBlocksDbName, high, Bytes(kMaxStoredBlockBytes + 1, 1), R::Found, R::Found, false,
         R::Found},
        {"33-byte last undo key", kUndoDbName, Bytes(33, 0xff), Text("u"), R::Found, R::Found, true, R::Error},
        {"empty first undo", kUndoDbName, low, {}, R::Found, R::Found, true, R::Error},
        {"oversized last undo", kUndoDbName, high, Bytes(kMaxStoredUndoBytes + 1, 1), R::Found, R::Found, true,
         R::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        // The fixture's path is pointed at a new directory for each case, so the helper and store_
        // can be used again without seeing the previous case's damage.
        dir_ = tmp.Sub("data");
        WriteOneBlockAndClose();
        RawPut(dir_, c.db, c.key, c.value);
        ASSERT_TRUE(store_.Open(dir_));

        Hash256 tip = HashOf(7);
        EXPECT_EQ(store_.ReadTip(tip), c.tip);
        // HashOf(7) differs from the stored tip HashOf(0x80), which tells a tip that was read from
        // one left untouched after an error.
        EXPECT_EQ(tip, c.tip == R::Found ? HashOf(0x80) : HashOf(7));
        EXPECT_EQ(store_.ProbeBlocks(), c.probe);
        std::vector<StoreRecord> list;
        EXPECT_EQ(store_.ListBlocks(list), c.listBlocks);
        // When the bad record comes last, the good one has already been walked, yet the list must
        // end up empty: a failed listing hands out no partial result.
        EXPECT_EQ(list.size(), c.listBlocks ? 1u : 0u);
        EXPECT_EQ(store_.ListUndo(list), c.listUndo);
        EXPECT_EQ(list.size(), c.listUndo == R::Found ? 1u : 0u);
        // The walks that keep nothing judge the records alike, and end on a record their visitor refuses.
        EXPECT_EQ(store_.VisitUndo({}), c.listUndo);
        EXPECT_EQ(store_.VisitBlocks({}) != R::Error, c.listBlocks);
        // A visitor returning false turns the walk into an Error even in the cases where all block
        // records are well formed.
        EXPECT_EQ(store_.VisitBlocks([](const Hash256&, ByteSpan) { return false; }), R::Error);

        // Keys of 31 or 33 bytes don't fit a Hash256, so no single read can ask for them.
        if (c.key.size() == sizeof(Hash256)) {
            Hash256 hash;
            std::copy(c.key.begin(), c.key.end(), hash.begin());
            Bytes bytes = Text("kept");
            if (std::string_view(c.db) == kBlocksDbName) {
                EXPECT_FALSE(store_.ReadBlock(hash, bytes));
                EXPECT_EQ(bytes, Text("kept"));
            } else if (std::string_view(c.db) == kUndoDbName) {
                EXPECT_EQ(store_.ReadUndo(hash, bytes), R::Error);
                EXPECT_TRUE(bytes.empty());
            }
        }
        // The next case opens store_ again, and Open refuses a store that is already open.
        store_.Close();
    }
}

// Both values must be at least one byte long and at most their limit. The limits themselves are
// accepted, one byte more is not, and one bad value refuses the whole write.
TEST_F(ChainStoreTest, AcceptsValuesUpToTheSizeLimitsAndRefusesOthers) {
    struct Case {
        size_t block;
        size_t undo;
        bool accepted;
    };
    const Case cases[] = {
        {1, 1, true},
        {kMaxStoredBlockBytes, kMaxStoredUndoBytes, true},
        {0, 1, false},
        {1, 0, false},
        {kMaxStoredBlockBytes + 1, 1, false},
        {1, kMaxStoredUndoBytes + 1, false},
    };
    ASSERT_TRUE(store_.Open(dir_));
    // Each write gets a hash of its own, so a refused one can be checked as missing. The first
    // case uses 1 and 2, the full-size case 3 and 4, and the refused cases 5 to 12.
    uint8_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.block << "/" << c.undo);
        const Bytes block(c.block, 0xb0);
        const Bytes undo(c.undo, 0x0d);
        for (const bool moveTip : {false, true}) {
            const Hash256 hash = HashOf(++n);
            EXPECT_EQ(moveTip ? store_.WriteBlockUndoTip(hash, block, undo) : store_.WriteBlockUndo(hash, block, undo),
                      c.accepted);
            Bytes stored;
            EXPECT_EQ(store_.ReadBlock(hash, stored), c.accepted);
            EXPECT_EQ(stored.size(), c.accepted ? c.block : 0u);
            EXPECT_EQ(store_.ReadUndo(hash, stored), c.accepted ? R::Found : R::Absent);
            // For a refused write the vector must be empty, since ReadUndo reports Absent and
            // clears it.
            EXPECT_EQ(stored.size(), c.accepted ? c.undo : 0u);
        }
    }
    // The last accepted tip write was the second of the full-size case.
    Hash256 tip{};
    EXPECT_EQ(store_.ReadTip(tip), R::Found);
    EXPECT_EQ(tip, HashOf(4));
}

// The directory belongs to one open store at a time, whether the rival is in another process or in
// this one, and closing hands it over.
TEST_F(ChainStoreTest, OwnerLockRefusesASecondOpenerUntilClosed) {
    ASSERT_TRUE(store_.Open(dir_));
    const std::string lockPath = dir_ + "/.tovu-owner.lock";
    ASSERT_TRUE(std::filesystem::exists(lockPath));

    EXPECT_EQ(OpenInChildProcess(dir_), 1);
    ChainStore second;
    // Clearing errno keeps a value left by an earlier call from satisfying the check below.
    errno = 0;
    EXPECT_FALSE(second.Open(dir_));
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_FALSE(second.IsOpen());

    // The owner is not disturbed by the refused openers.
    ASSERT_TRUE(store_.WriteBlockUndoTip(HashOf(1), Text("block"), Text("undo")));
    Bytes bytes;
    EXPECT_TRUE(store_.ReadBlock(HashOf(1), bytes));

    store_.Close();
    // A second Close must do no harm.
    store_.Close();
    EXPECT_EQ(OpenInChildProcess(dir_), 0);
    // The store that was refused earlier can be opened now, so a failed Open leaves it usable.
    ASSERT_TRUE(second.Open(dir_));
    EXPECT_TRUE(second.ReadBlock(HashOf(1), bytes));
    // The lock file holds no bytes even while a store has the directory open.
    EXPECT_EQ(std::filesystem::file_size(lockPath), 0u);
}

// Directories made by Open get mode 0700, while one that already existed keeps its mode. The path
// also has a doubled and a trailing slash, which must not upset the creation of the levels.
TEST_F(ChainStoreTest, OpenCreatesMissingDirectoriesOwnerOnly) {
    const std::string parent = tmp_.Sub("existing");
    // The chmod that follows sets the mode outright, because the one from create_directory depends
    // on the process umask.
    std::filesystem::create_directory(parent);
    ::chmod(parent.c_str(), 0755);
    const std::string path = parent + "//new/deeper/";
    ASSERT_TRUE(store_.Open(path));
    EXPECT_TRUE(std::filesystem::exists(parent + "/new/deeper/.tovu-owner.lock"));

    struct stat st {};
    ASSERT_EQ(::stat(parent.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    for (const char* created : {"/new", "/new/deeper"}) {
        ASSERT_EQ(::stat((parent + created).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << created;
    }
    // The large default map reserves address space; the data file holds only what is written.
    ASSERT_TRUE(store_.WriteBlockUndoTip(HashOf(1), Text("block"), Text("undo")));
    EXPECT_LT(std::filesystem::file_size(parent + "/new/deeper/data.mdb"), uintmax_t{1} << 20);

    store_.Close();
    // Opening again finds the directories in place and must accept them.
    ASSERT_TRUE(store_.Open(path));
}

// Covers a path that is a file, a path below a file and an empty path, then a second Open on a
// store already in use.
TEST_F(ChainStoreTest, OpenRefusesBadPathsAndASecondOpen) {
    std::ofstream(tmp_.Sub("file")) << "x";
    EXPECT_FALSE(store_.Open(tmp_.Sub("file")));
    EXPECT_FALSE(store_.Open(tmp_.Sub("file/data")));
    EXPECT_FALSE(store_.Open(""));
    EXPECT_FALSE(store_.IsOpen());
    EXPECT_EQ(store_.ReadSchemaState(), S::Unreadable);

    ASSERT_TRUE(store_.Open(dir_));
    EXPECT_FALSE(store_.Open(dir_));
    EXPECT_FALSE(store_.Open(tmp_.Sub("other")));
    // The refusal comes before any directory is created, so the other path leaves no trace.
    EXPECT_FALSE(std::filesystem::exists(tmp_.Sub("other")));
    EXPECT_TRUE(store_.IsOpen());
    EXPECT_EQ(store_.SchemaState(), S::Absent);
    EXPECT_TRUE(store_.WriteBlockUndo(HashOf(1), Text("block"), Text("undo")));
}

// The block, its undo record and the tip are written together or not at all. Running out of map
// space must leave no piece of the new block behind.
TEST_F(ChainStoreTest, FullMapRefusesTheWriteWithOneLineAndChangesNothing) {
    // The size is set before Open. 1 << 20 is 1048576, the number in the expected message, and a
    // block of the largest allowed size doesn't fit in such a map.
    store_.mapSize = 1 << 20;
    ASSERT_TRUE(store_.Open(dir_));
    ASSERT_TRUE(store_.WriteBlockUndoTip(HashOf(1), Text("block1"), Text("undo1")));
    const Bytes big(kMaxStoredBlockBytes, 0xb0);

    for (const bool moveTip : {false, true}) {
        SCOPED_TRACE(moveTip);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(moveTip ? store_.WriteBlockUndoTip(HashOf(2), big, Text("undo2"))
                             : store_.WriteBlockUndo(HashOf(2), big, Text("undo2")));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "chain store: block not written, the LMDB map of 1048576 bytes is full\n");
        // All three records are checked, as a partly applied write could leave any one of them
        // changed.
        Bytes bytes;
        EXPECT_FALSE(store_.ReadBlock(HashOf(2), bytes));
        EXPECT_EQ(store_.ReadUndo(HashOf(2), bytes), R::Absent);
        Hash256 tip{};
        EXPECT_EQ(store_.ReadTip(tip), R::Found);
        EXPECT_EQ(tip, HashOf(1));
    }

    // A size refusal happens before any transaction, so it says nothing.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(store_.WriteBlockUndo(HashOf(2), Bytes(kMaxStoredBlockBytes + 1, 1), Text("undo2")));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The store is not stuck: what fits is still written.
    EXPECT_TRUE(store_.WriteBlockUndoTip(HashOf(3), Text("block3"), Text("undo3")));
}

}  // namespace
}  // namespace tovu
