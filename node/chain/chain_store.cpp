/*
 * Keeps blocks, their undo records and the tip hash in three named LMDB databases inside one
 * directory owned by one process at a time. Open creates the directory, takes the owner lock,
 * opens the environment and databases, and reads the schema marker, whose state then decides
 * whether writes are accepted. Reads run in a read-only transaction of their own, check record
 * sizes and tell a missing record from a failed read. Writes put a block, its undo record and, if
 * asked, the tip into one transaction, so they appear together or not at all.
 */
#include "node/chain/chain_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "core/address_range.h"
#include "core/platform/memory_status.h"

namespace tovu {

namespace {

// LMDB refuses to open more named databases than this limit; Open uses three.
constexpr unsigned int kChainStoreMaxDbs = 4;
constexpr mdb_mode_t kDataFileMode = 0644;
// Only the node's user reads a data directory that the store creates; existing ones keep their permissions.
constexpr mode_t kNewDirectoryMode = 0700;
constexpr size_t kHashBytes = sizeof(Hash256);

bool IsDirectory(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
    // examined counts as none.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// EROFS is included so that a read-only file system is also reported as not writable.
bool IsPermissionError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Results with which LMDB refuses what it found in the data file.
bool IsDamagedDataResult(int rc) {
    return rc == MDB_INVALID || rc == MDB_VERSION_MISMATCH || rc == MDB_CORRUPTED || rc == MDB_PAGE_NOTFOUND ||
           rc == MDB_PANIC || rc == MDB_BAD_DBI || rc == MDB_INCOMPATIBLE;
}

StoreOpenError MakeOpenError(StoreOpenFault fault, std::string path, int code) {
    return StoreOpenError{fault, std::move(path), code, mdb_strerror(code)};
}

// An error of a step that opens or writes `path`: a permission error names it as not writable.
StoreOpenError PathError(std::string path, int error) {
    return MakeOpenError(IsPermissionError(error) ? StoreOpenFault::NotWritable : StoreOpenFault::Other,
                         std::move(path), error);
}

// mkdir, with an existing directory counted as success whatever error the platform gave.
bool MakeDirectory(const std::string& path, StoreOpenError& error) {
    if (::mkdir(path.c_str(), kNewDirectoryMode) != 0) {
        // Saved at once, because the stat call inside IsDirectory can overwrite errno.
        const int mkdirError = errno;
        // For an existing directory on a read-only file system mkdir may give EROFS; it is turned
        // into EEXIST here and passes.
        const int code = IsDirectory(path) ? EEXIST : mkdirError;
        // A component further up the path is not a directory, so nothing can be created below it.
        if (code == ENOTDIR) {
            error = MakeOpenError(StoreOpenFault::NotADirectory, path, code);
            return false;
        }
        if (code != EEXIST) {
            error = PathError(path, code);
            return false;
        }
    }
    // EEXIST from mkdir also arises when a plain file has the name, so the type is checked once
    // more before success is reported.
    if (IsDirectory(path)) return true;
    error = MakeOpenError(StoreOpenFault::NotADirectory, path, ENOTDIR);
    return false;
}

// Creates the path one "/"-separated component at a time. A leading "/" stays in front of the first component,
// empty components are skipped and a trailing "/" adds nothing.
bool CreateDirectories(const std::string& path, StoreOpenError& error) {
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // For "/a//b" the passes create "/a" and then "/a//b"; the leading slash and the doubled
        // one give empty components, where end equals start. The first failure stops the walk, and
        // directories made before it stay.
        if (end > start && !MakeDirectory(path.substr(0, end), error)) return false;
        start = end + 1;
    }
    return true;
}

// The size and the first four bytes decide whether the value is a schema marker at all; the next
// four decide whether it is the one this code writes under. The size is compared first, so an
// empty or short value is Malformed and is never read past its end.
ChainSchemaState ClassifySchemaMarker(ByteSpan value) {
    if (value.size() != kChainSchemaMarker.size() || std::memcmp(value.data(), kChainSchemaMarker.data(), 4) != 0) {
        return ChainSchemaState::Malformed;
    }
    return std::memcmp(value.data() + 4, kChainSchemaMarker.data() + 4, 4) == 0 ? ChainSchemaState::Current
                                                                                : ChainSchemaState::Unsupported;
}

}  // namespace

// Tip and blocks must agree. A tip without blocks, blocks without a tip, or an error in either
// probe gives Inconsistent, so a failed read is not mistaken for an empty store.
StoreContents CombineProbeResults(StoreReadResult tip, StoreReadResult blocks) {
    if (tip == StoreReadResult::Absent && blocks == StoreReadResult::Absent) return StoreContents::Empty;
    if (tip == StoreReadResult::Found && blocks == StoreReadResult::Found) return StoreContents::ChainPresent;
    return StoreContents::Inconsistent;
}

// Works on local handles and hands them to the members only once the databases are open, so an
// earlier failure leaves the members as they were, apart from the recorded error. An already open
// store or an empty path is refused before that error is reset.
bool ChainStore::Open(const std::string& dataDir) {
    if (env_ || dataDir.empty()) return false;
    openError_ = StoreOpenError{};
    if (!CreateDirectories(dataDir, openError_)) return false;

    std::string prefix = dataDir;
    if (prefix.back() != '/') prefix += '/';
    const std::string lockPath = prefix + std::string(kOwnerLockFileName);
    // Declared before the environment, so a failure below closes the environment before releasing the lock.
    FileLock lock;
    // The lock comes before any LMDB call, so a second owner is turned away without touching the
    // data file.
    if (!lock.Acquire(lockPath)) {
        const int error = errno;
        openError_ = error == EWOULDBLOCK ? MakeOpenError(StoreOpenFault::OwnerLockHeld, lockPath, error)
                                          : PathError(lockPath, error);
        // Building the error text may change errno, so the lock's own error is put back for the
        // caller.
        errno = error;
        return false;
    }

    // The failure of an LMDB step on the environment or its data file.
    const auto envFailure = [&](int rc) {
        // Damage is reported against the data file, other errors against the directory. The result
        // is always false, so a failing step can return it directly.
        if (IsDamagedDataResult(rc)) {
            openError_ = MakeOpenError(StoreOpenFault::Damaged, prefix + "data.mdb", rc);
        } else {
            openError_ = PathError(dataDir, rc);
        }
        return false;
    };
    MDB_env* rawEnv = nullptr;
    if (const int rc = mdb_env_create(&rawEnv); rc != MDB_SUCCESS) return envFailure(rc);
    LmdbEnvPtr env(rawEnv);
    // LMDB accepts the database and reader limits only between creating the environment and
    // opening it. Each step runs only if the one before succeeded, so rc holds the first failure.
    int rc = mdb_env_set_maxdbs(env.get(), kChainStoreMaxDbs);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_maxreaders(env.get(), kChainStoreMaxReaders);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_mapsize(env.get(), static_cast<size_t>(mapSize));
    if (rc == MDB_SUCCESS) rc = mdb_env_open(env.get(), dataDir.c_str(), 0, kDataFileMode);
    if (rc != MDB_SUCCESS) return envFailure(rc);

    MDB_dbi blocks = 0;
    MDB_dbi metadata = 0;
    MDB_dbi undo = 0;
    {
        LmdbTxn txn;
        // A write transaction is needed because MDB_CREATE may add the databases. The handles
        // become usable by other transactions only after the commit.
        rc = txn.Begin(env.get(), 0);
        if (rc == MDB_SUCCESS) rc = mdb_dbi_open(txn.Get(), kBlocksDbName, MDB_CREATE, &blocks);
        if (rc == MDB_SUCCESS) rc = mdb_dbi_open(txn.Get(), kMetadataDbName, MDB_CREATE, &metadata);
        if (rc == MDB_SUCCESS) rc = mdb_dbi_open(txn.Get(), kUndoDbName, MDB_CREATE, &undo);
        if (rc == MDB_SUCCESS) rc = txn.Commit();
        if (rc != MDB_SUCCESS) return envFailure(rc);
    }

    env_ = std::move(env);
    blocksDbi_ = blocks;
    metadataDbi_ = metadata;
    undoDbi_ = undo;
    ownerLock_ = std::move(lock);

    LmdbTxn read;
    if (rc = read.Begin(env_.get(), MDB_RDONLY); rc != MDB_SUCCESS) {
        // The members are already set here, so a failed read has to be undone with Close, which
        // also gives up the lock. Close leaves the recorded error alone.
        Close();
        return envFailure(rc);
    }
    // A missing, malformed or unsupported marker does not fail the opening: the store can still be
    // read, and WritesAllowed tells the states apart.
    schemaState_ = SchemaStateInTxn(read.Get(), metadataDbi_);
    return true;
}

// Handles are closed while their environment still exists, and the lock is released last, so no
// other owner can enter while this environment is open. On a store that is not open it only resets
// the fields and releases the lock.
void ChainStore::Close() {
    if (env_) {
        mdb_dbi_close(env_.get(), blocksDbi_);
        mdb_dbi_close(env_.get(), metadataDbi_);
        mdb_dbi_close(env_.get(), undoDbi_);
        env_.reset();
    }
    blocksDbi_ = 0;
    metadataDbi_ = 0;
    undoDbi_ = 0;
    schemaState_ = ChainSchemaState::Unreadable;
    ownerLock_.Release();
}

// Uses the caller's transaction, so Open can classify the marker in the one it has just begun. A
// missing key is Absent, which permits writing; any other failure is Unreadable, which does not.
ChainSchemaState ChainStore::SchemaStateInTxn(MDB_txn* txn, MDB_dbi metadataDbi) {
    if (txn == nullptr) return ChainSchemaState::Unreadable;
    MDB_val key = LmdbVal(kChainSchemaKey);
    MDB_val value{};
    const int rc = mdb_get(txn, metadataDbi, &key, &value);
    if (rc == MDB_NOTFOUND) return ChainSchemaState::Absent;
    if (rc != MDB_SUCCESS) return ChainSchemaState::Unreadable;
    return ClassifySchemaMarker(LmdbBytes(value));
}

// False on a closed store, which the readers built on this pass on as an error or an unreadable
// state.
bool ChainStore::BeginRead(LmdbTxn& txn) const { return env_ && txn.Begin(env_.get(), MDB_RDONLY) == MDB_SUCCESS; }

bool ChainStore::BeginReadCursor(MDB_dbi dbi, LmdbTxn& txn, LmdbCursor& cursor) const {
    return BeginRead(txn) && cursor.Open(txn.Get(), dbi) == MDB_SUCCESS;
}

// Looks at the stored marker afresh and leaves the remembered state, which governs writing,
// unchanged.
ChainSchemaState ChainStore::ReadSchemaState() const {
    LmdbTxn txn;
    if (!BeginRead(txn)) return ChainSchemaState::Unreadable;
    return SchemaStateInTxn(txn.Get(), metadataDbi_);
}

// Both size limits are inclusive, and a value outside them is an Error, not Absent. The output is
// replaced only on Found.
StoreReadResult ChainStore::ReadValue(MDB_dbi dbi, MDB_val key, size_t minBytes, size_t maxBytes, Bytes& out) const {
    LmdbTxn txn;
    if (!BeginRead(txn)) return StoreReadResult::Error;
    MDB_val value{};
    const int rc = mdb_get(txn.Get(), dbi, &key, &value);
    if (rc == MDB_NOTFOUND) return StoreReadResult::Absent;
    if (rc != MDB_SUCCESS || value.mv_size < minBytes || value.mv_size > maxBytes) return StoreReadResult::Error;
    const ByteSpan bytes = LmdbBytes(value);
    // LMDB returns a pointer into its map that holds only while the transaction lives, so the
    // bytes are copied before it ends.
    out.assign(bytes.begin(), bytes.end());
    return StoreReadResult::Found;
}

StoreReadResult ChainStore::ReadTip(Hash256& tip) const {
    Bytes value;
    // Equal lower and upper limits accept a tip of exactly one hash, so the copy below cannot run
    // short.
    const StoreReadResult result = ReadValue(metadataDbi_, LmdbVal(kTipKey), kHashBytes, kHashBytes, value);
    if (result == StoreReadResult::Found) std::memcpy(tip.data(), value.data(), kHashBytes);
    return result;
}

// A missing block and a failed read both give false; ReadUndo keeps the two apart.
bool ChainStore::ReadBlock(const Hash256& hash, Bytes& block) const {
    return ReadValue(blocksDbi_, LmdbVal(hash), 1, kMaxStoredBlockBytes, block) == StoreReadResult::Found;
}

StoreReadResult ChainStore::ReadUndo(const Hash256& hash, Bytes& undo) const {
    // ReadValue leaves its output alone on a miss, so clearing first keeps an earlier record from
    // being taken for this one.
    undo.clear();
    return ReadValue(undoDbi_, LmdbVal(hash), 1, kMaxStoredUndoBytes, undo);
}

// Looks at the first record alone, enough to tell an empty database from a filled one at little
// cost; later records are not checked.
StoreReadResult ChainStore::ProbeBlocks() const {
    LmdbTxn txn;
    LmdbCursor cursor;
    if (!BeginReadCursor(blocksDbi_, txn, cursor)) return StoreReadResult::Error;
    MDB_val key{};
    MDB_val value{};
    const int rc = mdb_cursor_get(cursor.Get(), &key, &value, MDB_FIRST);
    if (rc == MDB_NOTFOUND) return StoreReadResult::Absent;
    if (rc != MDB_SUCCESS || key.mv_size != kHashBytes || !IsStorableBlockSize(value.mv_size)) {
        return StoreReadResult::Error;
    }
    return StoreReadResult::Found;
}

// Walks a database in ascending key order, LMDB's default, within one transaction, so writes
// committed meanwhile do not show. The bytes given to the visitor are valid only during its call.
// A badly sized record or a visitor returning false ends the walk with Error, after earlier
// records have already been visited.
StoreReadResult ChainStore::VisitRecords(MDB_dbi dbi, size_t maxValueBytes, const RecordVisitor& visit) const {
    LmdbTxn txn;
    LmdbCursor cursor;
    if (!BeginReadCursor(dbi, txn, cursor)) return StoreReadResult::Error;
    MDB_val key{};
    MDB_val value{};
    bool any = false;
    // The first pass positions the cursor and later ones advance it; an empty database ends at
    // once with Absent.
    for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT) {
        const int rc = mdb_cursor_get(cursor.Get(), &key, &value, op);
        if (rc == MDB_NOTFOUND) break;
        if (rc != MDB_SUCCESS || key.mv_size != kHashBytes || value.mv_size < 1 || value.mv_size > maxValueBytes) {
            return StoreReadResult::Error;
        }
        any = true;
        // Without a visitor the walk still checks the sizes of all records.
        if (!visit) continue;
        Hash256 hash;
        std::memcpy(hash.data(), key.mv_data, kHashBytes);
        if (!visit(hash, LmdbBytes(value))) return StoreReadResult::Error;
    }
    return any ? StoreReadResult::Found : StoreReadResult::Absent;
}

StoreReadResult ChainStore::ListRecords(MDB_dbi dbi, size_t maxValueBytes, std::vector<StoreRecord>& records) const {
    records.clear();
    const StoreReadResult result = VisitRecords(dbi, maxValueBytes, [&records](const Hash256& hash, ByteSpan bytes) {
        records.push_back(StoreRecord{hash, Bytes(bytes.begin(), bytes.end())});
        return true;
    });
    // Drops the records gathered before the failure, so a partial list is not taken for the whole.
    if (result == StoreReadResult::Error) records.clear();
    return result;
}

StoreReadResult ChainStore::VisitUndo(const RecordVisitor& visit) const {
    return VisitRecords(undoDbi_, kMaxStoredUndoBytes, visit);
}

StoreReadResult ChainStore::VisitBlocks(const RecordVisitor& visit) const {
    return VisitRecords(blocksDbi_, kMaxStoredBlockBytes, visit);
}

StoreReadResult ChainStore::ListUndo(std::vector<StoreRecord>& records) const {
    return ListRecords(undoDbi_, kMaxStoredUndoBytes, records);
}

// An empty database counts as success with an empty list; false means that reading failed.
bool ChainStore::ListBlocks(std::vector<StoreRecord>& records) const {
    return ListRecords(blocksDbi_, kMaxStoredBlockBytes, records) != StoreReadResult::Error;
}

void ChainStore::ReleaseReadPages() const {
    // LMDB does not tell where its map lies; the mapping that holds the first block record does.
    LmdbTxn txn;
    LmdbCursor cursor;
    MDB_val key{};
    MDB_val value{};
    MDB_stat stat{};
    MDB_envinfo info{};
    // Without a block record there is no address to search for, and nothing is released.
    if (!BeginReadCursor(blocksDbi_, txn, cursor) || mdb_cursor_get(cursor.Get(), &key, &value, MDB_FIRST) != 0 ||
        mdb_env_stat(env_.get(), &stat) != MDB_SUCCESS || mdb_env_info(env_.get(), &info) != MDB_SUCCESS) {
        return;
    }
    const uintptr_t inside = reinterpret_cast<uintptr_t>(value.mv_data);
    // Page numbers start at 0, hence the plus one: a last page of 9 with pages of 4096 bytes gives
    // 40960 bytes in use.
    const uint64_t used = (uint64_t{info.me_last_pgno} + 1) * stat.ms_psize;
    for (const AddressRange& range : MappedRanges()) {
        if (range.begin <= inside && inside < range.end) {
            // The map is usually far larger than the data, so only the used part is released, cut
            // to the mapping's own length.
            ReleaseFilePages(AddressRange{range.begin, range.begin + std::min<uint64_t>(used, range.Bytes())});
            return;
        }
    }
}

// An absent marker permits writing as well as a current one; unreadable, malformed and unsupported
// ones do not.
bool ChainStore::WritesAllowed() const {
    return env_ && (schemaState_ == ChainSchemaState::Absent || schemaState_ == ChainSchemaState::Current);
}

// Stops at the first failing put and returns its code. Nothing is stored until the caller commits,
// so the tip cannot name a block whose records are missing. With flags of 0 a record already under
// the key is replaced.
int ChainStore::PutBlockRecords(MDB_txn* txn, const Hash256& hash, ByteSpan block, ByteSpan undo, bool moveTip) const {
    MDB_val key = LmdbVal(hash);
    MDB_val blockValue = LmdbVal(block);
    int rc = mdb_put(txn, blocksDbi_, &key, &blockValue, 0);
    if (rc != MDB_SUCCESS) return rc;
    MDB_val undoValue = LmdbVal(undo);
    rc = mdb_put(txn, undoDbi_, &key, &undoValue, 0);
    if (rc != MDB_SUCCESS || !moveTip) return rc;
    MDB_val tipKey = LmdbVal(kTipKey);
    MDB_val tipValue = LmdbVal(hash);
    return mdb_put(txn, metadataDbi_, &tipKey, &tipValue, 0);
}

bool ChainStore::WriteBlockRecords(const Hash256& hash, ByteSpan block, ByteSpan undo, bool moveTip) {
    // Sizes are tested before a transaction begins, by the limits that reading applies, so that a
    // stored record can be read back.
    if (!WritesAllowed() || !IsStorableBlockSize(block.size()) || !IsStorableUndoSize(undo.size())) return false;
    LmdbTxn txn;
    int rc = txn.Begin(env_.get(), 0);
    if (rc == MDB_SUCCESS) rc = PutBlockRecords(txn.Get(), hash, block, undo, moveTip);
    if (rc == MDB_SUCCESS) rc = txn.Commit();
    // Tested after the whole chain of steps, because a put as well as the commit may find the map
    // full.
    if (rc == MDB_MAP_FULL) ReportMapFull();
    return rc == MDB_SUCCESS;
}

bool ChainStore::WriteBlockUndo(const Hash256& hash, ByteSpan block, ByteSpan undo) {
    return WriteBlockRecords(hash, block, undo, false);
}

bool ChainStore::WriteBlockUndoTip(const Hash256& hash, ByteSpan block, ByteSpan undo) {
    return WriteBlockRecords(hash, block, undo, true);
}

void ChainStore::ReportMapFull() const {
    MDB_envinfo info{};
    mdb_env_info(env_.get(), &info);
    std::fprintf(stderr, "chain store: block not written, the LMDB map of %zu bytes is full\n", info.me_mapsize);
}

}  // namespace tovu
