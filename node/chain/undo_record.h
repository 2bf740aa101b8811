#pragma once
// What one block did to the coin set, kept so the block can be connected or disconnected without the block
// itself, and its byte form (the value of the store's undo database).
#include <cstdint>

#include "core/coin.h"
#include "core/types.h"

namespace tovu {

struct UndoRecord {
    // Coins the block consumed that existed before it, as they were.
    CoinMap spent;
    // Outputs the block created and did not spend itself, each at the block's height.
    CoinMap created;

    friend bool operator==(const UndoRecord&, const UndoRecord&) = default;
};

inline constexpr uint8_t kUndoRecordVersion = 1;
inline constexpr uint64_t kMaxUndoRecordBytes = 16777216;
inline constexpr uint64_t kMaxUndoScriptBytes = 2097152;
// A coin record without its script bytes.
inline constexpr uint64_t kUndoCoinFixedBytes = 57;
// No list within the record size limit can hold more.
inline constexpr uint64_t kMaxUndoListCoins = kMaxUndoRecordBytes / kUndoCoinFixedBytes;

// Version byte, then each list as a u32 count and its coin records in map order. On success `out` is replaced;
// on false it is untouched.
bool WriteUndoRecord(const UndoRecord& record, Bytes& out);
// Appends one coin record: txid, u32 index, u64 value, u32 script length, script, u64 height, coinbase byte.
// Refuses (nothing appended) a script above 2097152 bytes, a value with its top bit set, and a record that would
// take `out` past 16777216 bytes.
bool WriteUndoCoin(Bytes& out, const OutPoint& outpoint, const Coin& coin);

// The reference reader of the byte form. On success both lists of `out` are replaced; on false it is untouched.
bool ReadUndoRecord(ByteSpan bytes, UndoRecord& out);
// Reads `count` coin records starting at `pos`. Any order is accepted; a repeated outpoint, a value above
// MAX_MONEY or a flag byte other than 0 or 1 is not. On success `pos` moves past the list and `out` is replaced;
// on false both are untouched.
bool ReadUndoCoins(ByteSpan bytes, uint64_t& pos, uint64_t count, CoinMap& out);

}  // namespace tovu
