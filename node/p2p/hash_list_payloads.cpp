/*
 * Encodes and decodes payloads built round a counted list of hashes. The getdata, txinv and gettx
 * functions share one writer and one reader and differ only in the maximum count; the locator and
 * the inventory add fields of their own. ValidateHashList runs in both directions, and the readers
 * require the position to end exactly at the payload's end, so trailing bytes are refused.
 */
#include "node/p2p/hash_list_payloads.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/bytes.h"

namespace tovu {

namespace {

constexpr uint64_t kHashBytes = 32;

void WriteHashes(std::span<const Hash256> hashes, Bytes& out) {
    // Callers have validated the list against a small maximum, so the count fits in 32 bits.
    WriteU32(out, static_cast<uint32_t>(hashes.size()));
    for (const Hash256& h : hashes) WriteHash256(out, h);
}

bool WriteHashListPayload(std::span<const Hash256> hashes, uint64_t maxCount, Bytes& out) {
    out.clear();
    if (!ValidateHashList(hashes, maxCount, false)) return false;
    WriteHashes(hashes, out);
    return true;
}

// The count at `pos` and that many hashes after it; `minCount`..`maxCount` and present in full before anything
// is allocated.
bool ReadCountedHashes(const ByteReader& reader, uint64_t& pos, uint64_t minCount, uint64_t maxCount,
                       std::vector<Hash256>& out) {
    uint32_t count;
    if (!reader.ReadU32(pos, count)) return false;
    // Compares whole hashes: with 100 bytes left, 100 / 32 gives 3 and a count of 4 is refused.
    // Bytes beyond the list are left for the caller to judge, because a locator still has its stop
    // hash there.
    if (count < minCount || count > maxCount || reader.Remaining(pos) / kHashBytes < count) return false;
    std::vector<Hash256> hashes(count);
    // The results need no check: the line above showed that `count` hashes are present.
    for (Hash256& h : hashes) reader.ReadHash256(pos, h);
    // A minimum of zero is what marks a list that may be empty.
    if (!ValidateHashList(hashes, maxCount, minCount == 0)) return false;
    out = std::move(hashes);
    return true;
}

bool ReadHashListPayload(ByteSpan payload, uint64_t maxCount, std::vector<Hash256>& out) {
    const ByteReader reader(payload);
    uint64_t pos = 0;
    std::vector<Hash256> hashes;
    // Two hashes need exactly 4 + 2 * 32 = 68 bytes.
    if (!ReadCountedHashes(reader, pos, 1, maxCount, hashes) || pos != reader.Size()) return false;
    out = std::move(hashes);
    return true;
}

bool IsZero(const Hash256& h) {
    return std::all_of(h.begin(), h.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

bool ValidateHashList(std::span<const Hash256> hashes, uint64_t maxCount, bool allowEmpty) {
    if (hashes.empty()) return allowEmpty;
    if (hashes.size() > maxCount) return false;
    // Created after the count check, so it holds at most `maxCount` hashes.
    std::set<Hash256> seen;
    for (const Hash256& h : hashes) {
        if (IsZero(h) || !seen.insert(h).second) return false;
    }
    return true;
}

bool WriteLocator(const BlockLocator& locator, Bytes& out) {
    if (!WriteHashListPayload(locator.hashes, kMaxLocatorHashes, out)) return false;
    // Written after the list and outside its validation: it may be zero or equal a listed hash.
    WriteHash256(out, locator.stopHash);
    return true;
}

bool ReadLocator(ByteSpan payload, BlockLocator& out) {
    const ByteReader reader(payload);
    uint64_t pos = 0;
    BlockLocator locator;
    if (!ReadCountedHashes(reader, pos, 1, kMaxLocatorHashes, locator.hashes)) return false;
    // The read comes first because it moves `pos`, which the comparison then tests.
    if (!reader.ReadHash256(pos, locator.stopHash) || pos != reader.Size()) return false;
    out = std::move(locator);
    return true;
}

bool WriteInv(const BlockInv& inv, Bytes& out) {
    out.clear();
    if (IsZero(inv.anchor) || !ValidateHashList(inv.hashes, kMaxInvHashes, true)) return false;
    if (inv.more > 1 || (inv.more == 1 && inv.hashes.empty())) return false;
    // The anchor takes bytes 0 to 31, the flag byte 32 and the count bytes 33 to 36, so an empty
    // inventory is 37 bytes.
    WriteHash256(out, inv.anchor);
    WriteU8(out, inv.more);
    WriteHashes(inv.hashes, out);
    return true;
}

bool ReadInv(ByteSpan payload, BlockInv& out) {
    const ByteReader reader(payload);
    uint64_t pos = 0;
    BlockInv inv;
    if (!reader.ReadHash256(pos, inv.anchor) || !reader.ReadU8(pos, inv.more)) return false;
    if (inv.more > 1 || IsZero(inv.anchor)) return false;
    // The minimum is 0 here: an inventory may list nothing, provided `more` is 0, which can be
    // tested only once the list is read.
    if (!ReadCountedHashes(reader, pos, 0, kMaxInvHashes, inv.hashes) || pos != reader.Size()) return false;
    if (inv.more == 1 && inv.hashes.empty()) return false;
    // ValidateHashList compares the listed hashes only with each other, so the anchor needs its
    // own search.
    if (std::find(inv.hashes.begin(), inv.hashes.end(), inv.anchor) != inv.hashes.end()) return false;
    out = std::move(inv);
    return true;
}

bool WriteGetData(std::span<const Hash256> blockHashes, Bytes& out) {
    return WriteHashListPayload(blockHashes, kMaxGetDataHashes, out);
}

bool ReadGetData(ByteSpan payload, std::vector<Hash256>& out) {
    return ReadHashListPayload(payload, kMaxGetDataHashes, out);
}

bool WriteTxInv(std::span<const Hash256> txids, Bytes& out) {
    return WriteHashListPayload(txids, kMaxTxInvHashes, out);
}

bool ReadTxInv(ByteSpan payload, std::vector<Hash256>& out) {
    return ReadHashListPayload(payload, kMaxTxInvHashes, out);
}

bool WriteGetTx(std::span<const Hash256> txids, Bytes& out) {
    return WriteHashListPayload(txids, kMaxGetTxHashes, out);
}

bool ReadGetTx(ByteSpan payload, std::vector<Hash256>& out) {
    return ReadHashListPayload(payload, kMaxGetTxHashes, out);
}

}  // namespace tovu
