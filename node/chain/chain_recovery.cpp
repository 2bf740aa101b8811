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
    std::vector<StoredBlock> blocks;
    {
        std::vector<StoreRecord> records;
        if (!ListBlocks(records) || records.empty()) return false;
        blocks.resize(records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            blocks[i].hash = records[i].hash;
            if (!ByteReader(records[i].bytes).ReadBlock(blocks[i].block) ||
                BlockHash(blocks[i].block) != records[i].hash) {
                return false;
            }
            // Only the parsed form is kept while the chain is replayed.
            Bytes().swap(records[i].bytes);
        }
    }

    ChainState rebuilt(params);
    rebuilt.UseVerificationPool(chain.Verification());
    if (!rebuilt.ReplayStoredBlock(blocks, expectedTip, progress)) return false;

    const ChainSchemaState marker = ReadSchemaState();
    if (marker != ChainSchemaState::Absent && marker != ChainSchemaState::Current) return false;
    const bool current = marker == ChainSchemaState::Current;

    // In the key order of "blocks", as `blocks` is.
    std::vector<Bytes> expected(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (!rebuilt.BlockUndoBytes(blocks[i].hash, expected[i])) return false;
        Bytes stored;
        switch (ReadUndo(blocks[i].hash, stored)) {
            case StoreReadResult::Found:
                if (stored != expected[i]) return false;
                break;
            case StoreReadResult::Absent:
                if (current) return false;
                break;
            case StoreReadResult::Error:
                return false;
        }
    }

    std::vector<StoreRecord> undo;
    if (ListUndo(undo) == StoreReadResult::Error) return false;
    for (const StoreRecord& record : undo) {
        const auto it = std::lower_bound(blocks.begin(), blocks.end(), record.hash,
                                         [](const StoredBlock& b, const Hash256& h) { return b.hash < h; });
        if (it == blocks.end() || it->hash != record.hash) return false;
        if (record.bytes != expected[static_cast<size_t>(it - blocks.begin())]) return false;
    }
    if (current && undo.size() != blocks.size()) return false;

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
