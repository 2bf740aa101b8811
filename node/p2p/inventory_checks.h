#pragma once
// Judging a received block inventory against the getblocks that asked for it, the one-shot flag that lets a
// repeated inventory pass once, and the bounded per-peer lists of recently seen hashes. All run on the peer's own
// thread, apart from the lists, which their guarding lock protects.
#include <cstdint>
#include <deque>

#include "core/types.h"
#include "node/p2p/hash_list_payloads.h"

namespace tovu {

// What ClassifyInv makes of an inventory.
inline constexpr int32_t kInvRefused = 0;   // not an answer to what we sent; the connection ends
inline constexpr int32_t kInvEmpty = 1;     // nothing follows the anchor on the peer's chain
inline constexpr int32_t kInvNew = 2;       // new blocks; the caller records the last hash
inline constexpr int32_t kInvRepeated = 3;  // ends where the previous inventory or our stop hash ended

// Recent hashes in arrival order, oldest first, at most kMaxRecentHashes distinct ones.
using RecentHashList = std::deque<Hash256>;
inline constexpr uint64_t kMaxRecentHashes = 128;

// The anchor is non-zero and is our stop hash or one of our locator hashes, the list is valid (at most 128,
// possibly empty) and does not contain the anchor, and `more` comes with at least one hash.
bool IsAcceptableInv(const BlockLocator& sent, const BlockInv& received);

// One of the kInv values above; `lastInvEnd` is the last hash of the peer's previous non-empty inventory.
int32_t ClassifyInv(const BlockLocator& sent, const BlockInv& received, const Hash256& lastInvEnd);

// With `reset`, clears the flag and succeeds. Otherwise succeeds and sets the flag only when it was clear.
bool ClaimFlag(bool reset, int32_t& flag);

// Appends `hash` unless it is already listed (false then, list unchanged), first dropping the oldest entry of a
// full list.
bool RememberHash(RecentHashList& list, const Hash256& hash);

}  // namespace tovu
