#pragma once
// Owners of LMDB's C handles, and views between LMDB values and bytes.
#include <lmdb.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "core/types.h"

namespace tovu {

struct LmdbEnvDeleter {
    void operator()(MDB_env* env) const noexcept { mdb_env_close(env); }
};
// End every transaction and cursor of an environment before the environment itself.
using LmdbEnvPtr = std::unique_ptr<MDB_env, LmdbEnvDeleter>;

// One transaction; aborted on destruction unless it was committed or aborted before.
class LmdbTxn {
  public:
    LmdbTxn() = default;
    ~LmdbTxn() { Abort(); }
    LmdbTxn(const LmdbTxn&) = delete;
    LmdbTxn& operator=(const LmdbTxn&) = delete;

    // `flags` 0 for a write transaction, MDB_RDONLY for a read-only one. LMDB's result code.
    int Begin(MDB_env* env, unsigned int flags) {
        Abort();
        return mdb_txn_begin(env, nullptr, flags, &txn_);
    }
    // LMDB's result code; the transaction is over either way.
    int Commit() {
        MDB_txn* txn = txn_;
        txn_ = nullptr;
        return txn == nullptr ? EINVAL : mdb_txn_commit(txn);
    }
    void Abort() {
        if (txn_ != nullptr) mdb_txn_abort(txn_);
        txn_ = nullptr;
    }
    MDB_txn* Get() const { return txn_; }

  private:
    MDB_txn* txn_ = nullptr;
};

// One cursor. LMDB frees the cursors of a write transaction when it ends, so in a write transaction the cursor
// must be closed before the commit or abort; a read-only transaction's cursor may outlive it.
class LmdbCursor {
  public:
    LmdbCursor() = default;
    ~LmdbCursor() { Close(); }
    LmdbCursor(const LmdbCursor&) = delete;
    LmdbCursor& operator=(const LmdbCursor&) = delete;

    int Open(MDB_txn* txn, MDB_dbi dbi) {
        Close();
        return mdb_cursor_open(txn, dbi, &cursor_);
    }
    void Close() {
        if (cursor_ != nullptr) mdb_cursor_close(cursor_);
        cursor_ = nullptr;
    }
    MDB_cursor* Get() const { return cursor_; }

  private:
    MDB_cursor* cursor_ = nullptr;
};

// LMDB never writes through the data of a key or a value it is given to store or look up.
inline MDB_val LmdbVal(ByteSpan bytes) { return MDB_val{bytes.size(), const_cast<uint8_t*>(bytes.data())}; }
inline MDB_val LmdbVal(std::string_view text) { return MDB_val{text.size(), const_cast<char*>(text.data())}; }

// A view into the map; valid only until its transaction ends.
inline ByteSpan LmdbBytes(const MDB_val& value) {
    return ByteSpan(static_cast<const uint8_t*>(value.mv_data), value.mv_size);
}

}  // namespace tovu
