#pragma once
// Changes to a chain store's LMDB files made behind the store's back, as a damaged disk or another version of the
// program would make them. The store must be closed: one process may not hold two environments on the same files.
// The environment keeps the map size recorded in the files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/types.h"
#include "node/chain/lmdb_handles.h"

namespace tovu::test {

// One put (`del` false) or delete in its own write transaction.
inline void RawChange(const std::string& dir, const char* db, ByteSpan key, ByteSpan value, bool del) {
    MDB_env* raw = nullptr;
    ASSERT_EQ(mdb_env_create(&raw), MDB_SUCCESS);
    LmdbEnvPtr env(raw);
    ASSERT_EQ(mdb_env_set_maxdbs(env.get(), 4), MDB_SUCCESS);
    ASSERT_EQ(mdb_env_open(env.get(), dir.c_str(), 0, 0644), MDB_SUCCESS);
    LmdbTxn txn;
    ASSERT_EQ(txn.Begin(env.get(), 0), MDB_SUCCESS);
    MDB_dbi dbi = 0;
    ASSERT_EQ(mdb_dbi_open(txn.Get(), db, 0, &dbi), MDB_SUCCESS);
    MDB_val k = LmdbVal(key);
    MDB_val v = LmdbVal(value);
    ASSERT_EQ(del ? mdb_del(txn.Get(), dbi, &k, nullptr) : mdb_put(txn.Get(), dbi, &k, &v, 0), MDB_SUCCESS);
    ASSERT_EQ(txn.Commit(), MDB_SUCCESS);
}

inline void RawPut(const std::string& dir, const char* db, ByteSpan key, ByteSpan value) {
    RawChange(dir, db, key, value, false);
}

inline void RawDelete(const std::string& dir, const char* db, ByteSpan key) { RawChange(dir, db, key, {}, true); }

// Pads "db" with records, each in its own transaction, until LMDB reports the map full for the smallest of them:
// afterwards hardly any write fits.
inline void RawFillMap(const std::string& dir, const char* db) {
    MDB_env* raw = nullptr;
    ASSERT_EQ(mdb_env_create(&raw), MDB_SUCCESS);
    LmdbEnvPtr env(raw);
    ASSERT_EQ(mdb_env_set_maxdbs(env.get(), 4), MDB_SUCCESS);
    ASSERT_EQ(mdb_env_open(env.get(), dir.c_str(), 0, 0644), MDB_SUCCESS);
    uint64_t serial = 0;
    for (const size_t size : {size_t{16384}, size_t{1024}, size_t{64}}) {
        const Bytes value(size, 0x9a);
        for (int rc = MDB_SUCCESS; rc == MDB_SUCCESS;) {
            LmdbTxn txn;
            ASSERT_EQ(txn.Begin(env.get(), 0), MDB_SUCCESS);
            MDB_dbi dbi = 0;
            ASSERT_EQ(mdb_dbi_open(txn.Get(), db, 0, &dbi), MDB_SUCCESS);
            const std::string key = "padding-" + std::to_string(serial++);
            MDB_val k = LmdbVal(key);
            MDB_val v = LmdbVal(value);
            rc = mdb_put(txn.Get(), dbi, &k, &v, 0);
            if (rc == MDB_SUCCESS) rc = txn.Commit();
            ASSERT_TRUE(rc == MDB_SUCCESS || rc == MDB_MAP_FULL) << mdb_strerror(rc);
        }
    }
}

}  // namespace tovu::test
