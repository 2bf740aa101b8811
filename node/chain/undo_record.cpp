/*
 * Turns an UndoRecord into its byte form and back. Writing goes from the record to its two lists
 * to single coins, and reading follows the same order with one position carried from list to list.
 * Whole records and lists are built in local objects and handed over only on success.
 */
#include "node/chain/undo_record.h"

#include <algorithm>
#include <limits>

#include "core/amount.h"
#include "core/bytes.h"

namespace tovu {

namespace {
constexpr uint64_t kValueTopBit = uint64_t{1} << 63;

bool WriteCoinList(Bytes& out, const CoinMap& coins) {
    // The cast loses nothing, because WriteUndoRecord has already compared both counts with the
    // 32-bit maximum.
    WriteU32(out, static_cast<uint32_t>(coins.size()));
    for (const auto& [outpoint, coin] : coins) {
        if (!WriteUndoCoin(out, outpoint, coin)) return false;
    }
    return true;
}
}  // namespace

bool WriteUndoCoin(Bytes& out, const OutPoint& outpoint, const Coin& coin) {
    const uint64_t scriptBytes = coin.output.script.size();
    if (scriptBytes > kMaxUndoScriptBytes || (coin.output.value & kValueTopBit) != 0) return false;
    // All refusals come before the first write, so a coin is appended whole or not at all. The
    // fixed part is 32 + 4 + 8 + 4 + 8 + 1 = 57 bytes.
    if (out.size() + kUndoCoinFixedBytes + scriptBytes > kMaxUndoRecordBytes) return false;
    WriteHash256(out, outpoint.txid);
    WriteU32(out, outpoint.index);
    WriteU64(out, coin.output.value);
    WriteU32(out, static_cast<uint32_t>(scriptBytes));
    out.insert(out.end(), coin.output.script.begin(), coin.output.script.end());
    WriteU64(out, coin.height);
    WriteU8(out, coin.coinbase ? 1 : 0);
    return true;
}

bool WriteUndoRecord(const UndoRecord& record, Bytes& out) {
    constexpr uint64_t kMaxCount = std::numeric_limits<uint32_t>::max();
    if (record.spent.size() > kMaxCount || record.created.size() > kMaxCount) return false;
    Bytes bytes;
    // Sized once from the counts; never beyond what a valid record can hold.
    const uint64_t estimate = 9 + kUndoCoinFixedBytes * (record.spent.size() + record.created.size());
    // The 9 is the version byte and two 4-byte counts; two spent coins and one created give 9 + 57
    // * 3 = 180. Scripts come on top and may make the buffer grow.
    bytes.reserve(std::min(estimate, kMaxUndoRecordBytes));
    WriteU8(bytes, kUndoRecordVersion);
    if (!WriteCoinList(bytes, record.spent) || !WriteCoinList(bytes, record.created)) return false;
    // The coin check does not cover the counts: a spent list ending exactly at the limit, followed
    // by an empty created list, would be 4 bytes over.
    if (bytes.size() > kMaxUndoRecordBytes) return false;
    out = std::move(bytes);
    return true;
}

bool ReadUndoCoins(ByteSpan bytes, uint64_t& pos, uint64_t count, CoinMap& out) {
    // Bounds the loop before anything is read; the limit works out at 16777216 / 57 = 294337
    // coins.
    if (count > kMaxUndoListCoins) return false;
    const ByteReader reader(bytes);
    uint64_t at = pos;
    CoinMap coins;
    for (uint64_t i = 0; i < count; ++i) {
        OutPoint outpoint;
        Coin coin;
        uint32_t scriptBytes = 0;
        uint8_t flag = 0;
        if (!reader.ReadHash256(at, outpoint.txid) || !reader.ReadU32(at, outpoint.index) ||
            !reader.ReadU64(at, coin.output.value) || coin.output.value > MAX_MONEY ||
            !reader.ReadU32(at, scriptBytes) || scriptBytes > kMaxUndoScriptBytes ||
            reader.Remaining(at) < scriptBytes) {
            return false;
        }
        const uint8_t* script = bytes.data() + at;
        coin.output.script.assign(script, script + scriptBytes);
        at += scriptBytes;
        if (!reader.ReadU64(at, coin.height) || !reader.ReadU8(at, flag) || flag > 1) return false;
        coin.coinbase = flag == 1;
        // The insertion fails when the outpoint is already in the list.
        if (!coins.emplace(outpoint, std::move(coin)).second) return false;
    }
    pos = at;
    out = std::move(coins);
    return true;
}

bool ReadUndoRecord(ByteSpan bytes, UndoRecord& out) {
    // The empty case is tested first, as bytes[0] needs at least one byte.
    if (bytes.empty() || bytes.size() > kMaxUndoRecordBytes || bytes[0] != kUndoRecordVersion) return false;
    const ByteReader reader(bytes);
    uint64_t pos = 1;
    uint32_t count = 0;
    UndoRecord record;
    if (!reader.ReadU32(pos, count) || !ReadUndoCoins(bytes, pos, count, record.spent)) return false;
    if (!reader.ReadU32(pos, count) || !ReadUndoCoins(bytes, pos, count, record.created)) return false;
    // Bytes left over are refused. The shortest record, with two empty lists, moves pos from 1 to
    // 5 to 9.
    if (pos != bytes.size()) return false;
    out = std::move(record);
    return true;
}

}  // namespace tovu
