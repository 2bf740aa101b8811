#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "core/block_hash.h"
#include "core/bytes.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"

namespace tovu {

namespace {

bool SameBytes(ByteSpan a, ByteSpan b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// A full map is told apart so that start-up can say so; every other LMDB failure is plain failure.
MigrationResult FromLmdb(int rc) { return rc == MDB_MAP_FULL ? MigrationResult::MapFull : MigrationResult::Failed; }

// True only when a cursor opens and finds no first record.
bool IsEmptyInTxn(MDB_txn* txn, MDB_dbi dbi) {
    LmdbCursor cursor;
    if (cursor.Open(txn, dbi) != MDB_SUCCESS) return false;
    MDB_val key{};
    MDB_val value{};
    return mdb_cursor_get(cursor.Get(), &key, &value, MDB_FIRST) == MDB_NOTFOUND;
}

// The marker is never written over.
int PutSchemaMarker(MDB_txn* txn, MDB_dbi metadataDbi) {
    MDB_val key = LmdbVal(kChainSchemaKey);
    MDB_val value = LmdbVal(ByteSpan(kChainSchemaMarker));
    return mdb_put(txn, metadataDbi, &key, &value, MDB_NOOVERWRITE);
}

// The stored blocks as the replay reads them: every key and header in one pass over "blocks", in key order, and a
// whole block read from the store again when the replay wants it.
class StoreBlocks : public StoredBlockSource {
  public:
    explicit StoreBlocks(const ChainStore& store) : store_(store) {}

    // False when a record has the wrong shape, or its header does not parse or does not hash to its key.
    bool Load() {
        return store_.VisitBlocks([this](const Hash256& hash, ByteSpan bytes) {
            BlockHeader header;
            uint64_t pos = 0;
            if (!ByteReader(bytes).ReadBlockHeader(pos, header) || BlockHash(header) != hash) return false;
            hashes_.push_back(hash);
            headers_.push_back(header);
            sizes_.push_back(static_cast<uint32_t>(bytes.size()));
            return true;
        }) != StoreReadResult::Error;
    }

    size_t Count() const override { return hashes_.size(); }
    const Hash256& HashAt(size_t i) const override { return hashes_[i]; }
    const BlockHeader& HeaderAt(size_t i) const override { return headers_[i]; }
    uint64_t SizeAt(size_t i) const override { return sizes_[i]; }
    const Block* Read(size_t i, Block& buffer) const override {
        return store_.ReadStoredBlock(hashes_[i], buffer) ? &buffer : nullptr;
    }
    // The place of the block with this hash, searched from `from` on (where it usually is); Count() when there
    // is none.
    size_t Find(const Hash256& hash, size_t from) const {
        if (from < hashes_.size() && hashes_[from] == hash) return from;
        const auto it = std::lower_bound(hashes_.begin() + static_cast<std::ptrdiff_t>(from), hashes_.end(), hash);
        return it != hashes_.end() && *it == hash ? static_cast<size_t>(it - hashes_.begin()) : hashes_.size();
    }

  private:
    const ChainStore& store_;
    // In key order, which is ascending hash order.
    std::vector<Hash256> hashes_;
    std::vector<BlockHeader> headers_;
    std::vector<uint32_t> sizes_;
};

using RecordsByHash = std::map<Hash256, const MigrationRecord*>;

// Every record of the database is one of `records`, with the bytes the record gives, and there are as many.
bool HoldsExactly(MDB_txn* txn, MDB_dbi dbi, const RecordsByHash& records, Bytes MigrationRecord::*bytes) {
    LmdbCursor cursor;
    if (cursor.Open(txn, dbi) != MDB_SUCCESS) return false;
    MDB_val key{};
    MDB_val value{};
    size_t count = 0;
    for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT) {
        const int rc = mdb_cursor_get(cursor.Get(), &key, &value, op);
        if (rc == MDB_NOTFOUND) break;
        if (rc != MDB_SUCCESS || key.mv_size != sizeof(Hash256)) return false;
        Hash256 hash;
        std::memcpy(hash.data(), key.mv_data, hash.size());
        const auto it = records.find(hash);
        if (it == records.end() || !SameBytes(LmdbBytes(value), it->second->*bytes)) return false;
        ++count;
    }
    return count == records.size();
}

}  // namespace

bool ChainStore::PersistGenesis(const Hash256& hash, ByteSpan block, ByteSpan undo) {
    if (!env_ || schemaState_ != ChainSchemaState::Absent || !IsStorableBlockSize(block.size()) ||
        !IsStorableUndoSize(undo.size())) {
        return false;
    }
    LmdbTxn txn;
    if (txn.Begin(env_.get(), 0) != MDB_SUCCESS) return false;
    if (SchemaStateInTxn(txn.Get(), metadataDbi_) != ChainSchemaState::Absent) return false;
    if (!IsEmptyInTxn(txn.Get(), blocksDbi_) || !IsEmptyInTxn(txn.Get(), undoDbi_)) return false;
    MDB_val tipKey = LmdbVal(kTipKey);
    MDB_val tipValue{};
    if (mdb_get(txn.Get(), metadataDbi_, &tipKey, &tipValue) != MDB_NOTFOUND) return false;
    if (PutBlockRecords(txn.Get(), hash, block, undo, true) != MDB_SUCCESS ||
        PutSchemaMarker(txn.Get(), metadataDbi_) != MDB_SUCCESS || txn.Commit() != MDB_SUCCESS) {
        return false;
    }
    schemaState_ = ChainSchemaState::Current;
    return true;
}

bool ChainStore::RecoverChain(const ChainParams& params, const Hash256& expectedTip, ChainState& chain,
                              const CheckProgress& progress) const {
    StoreBlocks blocks(*this);
    if (!blocks.Load() || blocks.Count() == 0) return false;
    blocks.readAheadBytes = replayReadAheadBytes;
    // Every block is read once more, as the replay reaches it; until then its pages would only swell the memory
    // the proof-of-work check (with its dataset) holds.
    ReleaseReadPages();

    ChainState rebuilt(params);
    rebuilt.UseVerificationPool(chain.Verification());
    if (!rebuilt.ReplayStoredBlock(blocks, expectedTip, progress)) return false;

    const ChainSchemaState marker = ReadSchemaState();
    if (marker != ChainSchemaState::Absent && marker != ChainSchemaState::Current) return false;
    const bool current = marker == ChainSchemaState::Current;

    // Every undo record belongs to a stored block and holds what the replay recomputes for it, and every stored
    // block has one unless the store predates them. One pass over the records in key order, beside the stored
    // blocks in the same order; the undo bytes are recomputed where they are compared rather than kept.
    Bytes expected;
    size_t next = 0;
    // The stored blocks before `end` have no undo record.
    const auto withoutRecords = [&](size_t end) {
        for (; next < end; ++next) {
            if (current || !rebuilt.BlockUndoBytes(blocks.HashAt(next), expected)) return false;
        }
        return true;
    };
    const StoreReadResult undo = VisitUndo([&](const Hash256& hash, ByteSpan bytes) {
        const size_t at = blocks.Find(hash, next);
        if (at == blocks.Count() || !withoutRecords(at)) return false;
        ++next;
        return rebuilt.BlockUndoBytes(hash, expected) && SameBytes(bytes, expected);
    });
    if (undo == StoreReadResult::Error || !withoutRecords(blocks.Count())) return false;

    ReleaseReadPages();
    chain.TakeOver(std::move(rebuilt));
    return true;
}

MigrationResult ChainStore::MigrateLegacyChain(const ChainParams& params, const Hash256& expectedTip, ChainState& chain,
                                               const CheckProgress& progress) {
    if (ReadSchemaState() != ChainSchemaState::Absent) return MigrationResult::Failed;
    ChainState rebuilt(params);
    rebuilt.UseVerificationPool(chain.Verification());
    if (!RecoverChain(params, expectedTip, rebuilt, progress)) return MigrationResult::Failed;

    std::vector<StoreRecord> stored;
    if (!ListBlocks(stored)) return MigrationResult::Failed;
    std::vector<MigrationRecord> records;
    records.reserve(stored.size());
    for (StoreRecord& block : stored) {
        MigrationRecord& record = records.emplace_back();
        record.hash = block.hash;
        record.blockBytes = std::move(block.bytes);
        if (!rebuilt.BlockUndoBytes(block.hash, record.undoBytes)) return MigrationResult::Failed;
    }

    const MigrationResult result = FinishLegacyMigration(records, expectedTip);
    if (result != MigrationResult::Migrated) return result;
    chain.TakeOver(std::move(rebuilt));
    return MigrationResult::Migrated;
}

MigrationResult ChainStore::FinishLegacyMigration(const std::vector<MigrationRecord>& records,
                                                  const Hash256& expectedTip) {
    // A batch size of 0 would never get through the records.
    if (!env_ || schemaState_ != ChainSchemaState::Absent || records.empty() || migrationBatchSize == 0) {
        return MigrationResult::Failed;
    }
    RecordsByHash byHash;
    for (const MigrationRecord& record : records) {
        if (!IsStorableBlockSize(record.blockBytes.size()) || !IsStorableUndoSize(record.undoBytes.size()) ||
            !byHash.emplace(record.hash, &record).second) {
            return MigrationResult::Failed;
        }
    }

    const auto writeBatch = [this](std::span<const MigrationRecord> batch) {
        LmdbTxn txn;
        if (txn.Begin(env_.get(), 0) != MDB_SUCCESS) return MigrationResult::Failed;
        if (SchemaStateInTxn(txn.Get(), metadataDbi_) != ChainSchemaState::Absent) return MigrationResult::Failed;
        for (const MigrationRecord& record : batch) {
            MDB_val key = LmdbVal(record.hash);
            MDB_val value{};
            if (mdb_get(txn.Get(), blocksDbi_, &key, &value) != MDB_SUCCESS ||
                !SameBytes(LmdbBytes(value), record.blockBytes)) {
                return MigrationResult::Failed;
            }
            const int rc = mdb_get(txn.Get(), undoDbi_, &key, &value);
            if (rc == MDB_NOTFOUND) {
                MDB_val undo = LmdbVal(record.undoBytes);
                const int put = mdb_put(txn.Get(), undoDbi_, &key, &undo, MDB_NOOVERWRITE);
                if (put != MDB_SUCCESS) return FromLmdb(put);
            } else if (rc != MDB_SUCCESS || !SameBytes(LmdbBytes(value), record.undoBytes)) {
                return MigrationResult::Failed;
            }
        }
        const int rc = txn.Commit();
        return rc == MDB_SUCCESS ? MigrationResult::Migrated : FromLmdb(rc);
    };
    const std::span<const MigrationRecord> all(records);
    for (size_t first = 0; first < all.size();) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(migrationBatchSize, all.size() - first));
        const MigrationResult result = writeBatch(all.subspan(first, count));
        if (result != MigrationResult::Migrated) return result;
        first += count;
    }

    LmdbTxn txn;
    if (txn.Begin(env_.get(), 0) != MDB_SUCCESS) return MigrationResult::Failed;
    if (SchemaStateInTxn(txn.Get(), metadataDbi_) != ChainSchemaState::Absent) return MigrationResult::Failed;
    MDB_val tipKey = LmdbVal(kTipKey);
    MDB_val tipValue{};
    if (mdb_get(txn.Get(), metadataDbi_, &tipKey, &tipValue) != MDB_SUCCESS ||
        !SameBytes(LmdbBytes(tipValue), expectedTip)) {
        return MigrationResult::Failed;
    }
    if (!HoldsExactly(txn.Get(), blocksDbi_, byHash, &MigrationRecord::blockBytes) ||
        !HoldsExactly(txn.Get(), undoDbi_, byHash, &MigrationRecord::undoBytes)) {
        return MigrationResult::Failed;
    }
    if (const int rc = PutSchemaMarker(txn.Get(), metadataDbi_); rc != MDB_SUCCESS) return FromLmdb(rc);
    if (const int rc = txn.Commit(); rc != MDB_SUCCESS) return FromLmdb(rc);
    schemaState_ = ChainSchemaState::Current;
    return MigrationResult::Migrated;
}

}  // namespace tovu
