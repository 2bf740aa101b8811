#pragma once
// The node's chain on disk: every accepted block and its undo record under the block hash, and the hash of the
// active tip, in one LMDB environment in the data directory. Its reads and writes work on byte strings and check
// only sizes and the schema marker; AcceptBlock leaves every consensus check to the chain state. It takes no lock
// and starts no thread: writers hold the node's chain mutex, and ReadBlock may run on any thread, seeing the last
// committed state.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/block.h"
#include "core/platform/file_lock.h"
#include "core/types.h"
#include "core/validation_code.h"
#include "node/chain/block_acceptance.h"
#include "node/chain/lmdb_handles.h"
#include "node/chain/stored_block.h"

namespace tovu {

class ChainState;
struct ChainParams;
class Mempool;

// Large enough for a long chain. On 64-bit Linux the map reserves address space only; the data file grows with
// what it holds.
inline constexpr uint64_t kDefaultChainStoreMapSize = uint64_t{256} << 30;
inline constexpr uint64_t kDefaultMigrationBatchSize = 128;
// One reader slot per thread that reads: every peer thread and every RPC client thread.
inline constexpr unsigned int kChainStoreMaxReaders = 1024;

inline constexpr size_t kMaxStoredBlockBytes = kMaxBlockBytes;
inline constexpr size_t kMaxStoredUndoBytes = 0x1000000;

inline constexpr std::string_view kOwnerLockFileName = ".tovu-owner.lock";
inline constexpr const char* kBlocksDbName = "blocks";
inline constexpr const char* kMetadataDbName = "metadata";
inline constexpr const char* kUndoDbName = "undo";
inline constexpr std::string_view kTipKey = "tip";
inline constexpr std::string_view kChainSchemaKey = "chain_schema";
// "T7CS", then version 1 as u32 little-endian.
inline constexpr std::array<uint8_t, 8> kChainSchemaMarker = {'T', '7', 'C', 'S', 1, 0, 0, 0};

enum class ChainSchemaState : uint8_t {
    Absent = 0,       // no marker: an empty or legacy database
    Current = 1,      // the marker names version 1
    Malformed = 2,    // not 8 bytes, or not "T7CS"
    Unsupported = 3,  // "T7CS" with another version
    Unreadable = 4,   // the marker could not be read; also a closed store
};

// Result of a read.
enum class StoreReadResult : uint8_t {
    Found = 0,
    Absent = 1,
    Error = 2,
};

// What a tip read and a probe of "blocks" say together.
enum class StoreContents : uint8_t {
    Empty = 0,         // no tip and no block
    ChainPresent = 1,  // a tip and a block
    Inconsistent = 2,  // any other pair
};

StoreContents CombineProbeResults(StoreReadResult tip, StoreReadResult blocks);

// One record of "blocks" or "undo".
struct StoreRecord {
    Hash256 hash{};
    Bytes bytes;

    friend bool operator==(const StoreRecord&, const StoreRecord&) = default;
};

// One stored block of a legacy database and the undo record the replay computed for it.
struct MigrationRecord {
    Hash256 hash{};
    Bytes blockBytes;
    Bytes undoBytes;
};

// Result of the multi-step start-up writes.
enum class MigrationResult : uint8_t {
    Migrated = 0,
    MapFull = 1,  // LMDB ran out of map; batches committed before stay written
    Failed = 2,
};

// Why ChainStore::Open failed, in the terms an operator acts on.
enum class StoreOpenFault : uint8_t {
    None = 0,
    NotADirectory = 1,  // a component of the data directory's path is a file
    NotWritable = 2,    // a directory, the owner lock file or the data file cannot be created or written
    OwnerLockHeld = 3,  // another process holds the owner lock
    Damaged = 4,        // LMDB refuses the data file's contents
    Other = 5,
};

struct StoreOpenError {
    StoreOpenFault fault = StoreOpenFault::None;
    // What the failure concerns: a directory, the lock file or the data file.
    std::string path;
    // The errno or LMDB result, and its text.
    int code = 0;
    std::string detail;
};

class ChainStore {
  public:
    ChainStore() = default;
    ~ChainStore() { Close(); }
    ChainStore(const ChainStore&) = delete;
    ChainStore& operator=(const ChainStore&) = delete;

    // Read by Open.
    uint64_t mapSize = kDefaultChainStoreMapSize;
    uint64_t migrationBatchSize = kDefaultMigrationBatchSize;
    // Read by RecoverChain: the bytes of stored blocks read ahead of the replay at a time.
    uint64_t replayReadAheadBytes = kDefaultReadAheadBytes;

    // Creates the directory (new components owner-only), takes the owner lock without waiting, opens the
    // environment and the three databases, and reads the schema marker. False leaves the store closed, with the
    // reason in OpenError; errno is EWOULDBLOCK when another opener holds the lock, or that of the failed open of
    // the lock file.
    bool Open(const std::string& dataDir);
    // The reason the last Open failed; fault None after a successful one.
    const StoreOpenError& OpenError() const { return openError_; }
    // Closes the environment and releases the lock. Safe to call on a closed store and more than once.
    void Close();
    bool IsOpen() const { return env_ != nullptr; }

    // The marker state read at open; Unreadable when closed.
    ChainSchemaState SchemaState() const { return schemaState_; }
    // The marker state as stored now.
    ChainSchemaState ReadSchemaState() const;

    // Absent when there is no "tip" key; Error also for a value that is not 32 bytes. `tip` is filled only when
    // found.
    StoreReadResult ReadTip(Hash256& tip) const;
    // Looks at the first record of "blocks" only: Found when it has a 32-byte key and a storable block size,
    // Absent when the database is empty, Error otherwise.
    StoreReadResult ProbeBlocks() const;
    // Every record in key order: Found when at least one, Absent when "undo" is empty. Any record of the wrong
    // shape gives Error with an empty list.
    StoreReadResult ListUndo(std::vector<StoreRecord>& records) const;
    // The same over "blocks"; true also when it is empty; the list is empty on false.
    bool ListBlocks(std::vector<StoreRecord>& records) const;
    // Shown a record's key and its bytes, which stay valid only during the call; false ends the walk with Error.
    using RecordVisitor = std::function<bool(const Hash256& hash, ByteSpan bytes)>;
    // ListUndo and ListBlocks without keeping the records: each in key order to `visit` (when given) once its
    // shape is checked. Found, Absent and Error as ListUndo gives them.
    StoreReadResult VisitUndo(const RecordVisitor& visit) const;
    StoreReadResult VisitBlocks(const RecordVisitor& visit) const;
    // True and `block` replaced when stored with a storable size; `block` is left as it was otherwise.
    bool ReadBlock(const Hash256& hash, Bytes& block) const;
    // A stored block, parsed, whose hash is the key it is stored under; `out` is untouched on false.
    bool ReadStoredBlock(const Hash256& hash, Block& out) const;
    // The pages of the data file read so far no longer count in this process's memory; they stay in the system's
    // file cache, and a later read maps them again. The store maps its file read-only, so nothing is lost.
    void ReleaseReadPages() const;
    // `undo` is cleared first; Error also for a stored value of the wrong size.
    StoreReadResult ReadUndo(const Hash256& hash, Bytes& undo) const;

    // One write transaction each, replacing what is stored under the hash. Refused without a transaction when
    // the store is closed, the marker is neither Absent nor Current, or a size is outside its limit. A refused
    // or failed write changes nothing; a full map also writes one line to standard error.
    bool WriteBlockUndo(const Hash256& hash, ByteSpan block, ByteSpan undo);
    // The same, and "tip" moves to the hash in that transaction.
    bool WriteBlockUndoTip(const Hash256& hash, ByteSpan block, ByteSpan undo);

    // Start-up, on a single thread before anything else uses the store or the chain state.
    //
    // Into an empty database with no marker: block, undo record, "tip" and the marker in one transaction. False
    // writes nothing, also when any of the three databases holds anything.
    bool PersistGenesis(const Hash256& hash, ByteSpan block, ByteSpan undo);
    // Rebuilds the chain from the stored blocks alone (see ChainState::ReplayStoredBlock) and requires the undo
    // database to hold exactly the recomputed record of every stored block; without the marker, missing records
    // are accepted. The rebuilt state checks through `chain`'s verification pool, telling `progress`. On true
    // `chain` takes the rebuilt state over, keeping its checkpoint-skip-signatures switch; on false it is
    // untouched.
    bool RecoverChain(const ChainParams& params, const Hash256& expectedTip, ChainState& chain,
                      const CheckProgress& progress = {}) const;
    // A database without the marker: recovery as above, then the missing undo records and the marker
    // (FinishLegacyMigration). `chain` changes only on Migrated.
    MigrationResult MigrateLegacyChain(const ChainParams& params, const Hash256& expectedTip, ChainState& chain,
                                       const CheckProgress& progress = {});
    // Writes the records' missing undo records, migrationBatchSize records per write transaction, then checks in
    // one last transaction that the databases hold exactly the records under `expectedTip` and writes the marker.
    // Records that are stored already must be equal. Batches committed before a failure stay written, so a later
    // run resumes.
    MigrationResult FinishLegacyMigration(const std::vector<MigrationRecord>& records, const Hash256& expectedTip);

    // Plans the block's connection, activates it, writes block, undo record and (when the tip moves) the tip in
    // one write transaction, and brings the mempool in line with a moved tip. Every result but Connected leaves
    // chain state, store and mempool as they were. The caller holds the chain mutex; the mempool takes its own
    // mutex inside. Without a time the system clock is read; without a mempool the mempool step is left out.
    // On Invalid, `refusal` (when given) names the rule that refused the block: Valid when no rule did but its
    // undo record could not be written.
    AcceptBlockResult AcceptBlock(ChainState& chain, Mempool& mempool, const Block& block, uint64_t now,
                                  ValidationCode* refusal = nullptr);
    AcceptBlockResult AcceptBlock(ChainState& chain, Mempool& mempool, const Block& block);
    AcceptBlockResult AcceptBlock(ChainState& chain, const Block& block, uint64_t now);
    // The same for a block as it arrived, whose serialisation `serialized` is at hand (a payload reader's bytes
    // for it): those bytes are stored instead of the block being serialised again.
    AcceptBlockResult AcceptBlock(ChainState& chain, Mempool& mempool, const Block& block, ByteSpan serialized,
                                  std::optional<uint64_t> now = std::nullopt, ValidationCode* refusal = nullptr);

  private:
    static constexpr bool IsStorableBlockSize(size_t n) { return n >= 1 && n <= kMaxStoredBlockBytes; }
    static constexpr bool IsStorableUndoSize(size_t n) { return n >= 1 && n <= kMaxStoredUndoBytes; }

    // The marker state inside the caller's transaction.
    static ChainSchemaState SchemaStateInTxn(MDB_txn* txn, MDB_dbi metadataDbi);

    bool WritesAllowed() const;
    // Puts "blocks" and "undo" under the hash, and "tip" when `moveTip`, with flags 0. LMDB's code of the first
    // failed put, or 0.
    int PutBlockRecords(MDB_txn* txn, const Hash256& hash, ByteSpan block, ByteSpan undo, bool moveTip) const;
    bool WriteBlockRecords(const Hash256& hash, ByteSpan block, ByteSpan undo, bool moveTip);
    void ReportMapFull() const;

    // `serialized`, when not empty, is the block's serialisation.
    AcceptBlockResult AcceptBlockImpl(ChainState& chain, Mempool* mempool, const Block& block,
                                      std::optional<uint64_t> now, ValidationCode* refusal = nullptr,
                                      ByteSpan serialized = {});

    // A read-only transaction, and with it a cursor on `dbi`; false when the store is closed or either cannot
    // begin.
    bool BeginRead(LmdbTxn& txn) const;
    bool BeginReadCursor(MDB_dbi dbi, LmdbTxn& txn, LmdbCursor& cursor) const;
    // One value of minBytes..maxBytes bytes copied into `out`, which is touched only when found.
    StoreReadResult ReadValue(MDB_dbi dbi, MDB_val key, size_t minBytes, size_t maxBytes, Bytes& out) const;
    StoreReadResult ListRecords(MDB_dbi dbi, size_t maxValueBytes, std::vector<StoreRecord>& records) const;
    StoreReadResult VisitRecords(MDB_dbi dbi, size_t maxValueBytes, const RecordVisitor& visit) const;

    LmdbEnvPtr env_;
    MDB_dbi blocksDbi_ = 0;
    MDB_dbi metadataDbi_ = 0;
    MDB_dbi undoDbi_ = 0;
    FileLock ownerLock_;
    ChainSchemaState schemaState_ = ChainSchemaState::Unreadable;
    StoreOpenError openError_;
};

}  // namespace tovu
