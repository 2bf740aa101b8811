/*
 * Keeps indexed blocks by hash and derives from them the chain work, median time and required
 * difficulty that block connection checks. Each entry above the ASERT anchor height takes its
 * anchor hash from its parent on insertion, so the difficulty lookup need not walk the branch.
 * Parents therefore have to be inserted before their children.
 */
#include "node/chain/block_index.h"

#include <algorithm>
#include <vector>

#include "core/asert.h"
#include "core/chain_params.h"
#include "core/pow.h"
#include "core/uint256.h"

namespace tovu {

using boost::multiprecision::cpp_int;

// The expected number of hashes to meet the target: a target of 2^224 - 1 gives 2^32. Bits that
// cannot be decoded give 0, which block connection refuses.
cpp_int BlockWork(uint32_t bits) {
    Hash256 target;
    if (!CompactToTarget(bits, target)) return 0;
    return (cpp_int(1) << 256) / (Uint256ToBigInt(target) + 1);
}

bool IsBetterTip(const BlockIndexEntry& candidate, const Hash256& candidateHash, const BlockIndexEntry& tip,
                 const Hash256& tipHash) {
    // On equal work the smaller hash wins, so the choice does not depend on which block arrived
    // first.
    return candidate.chainWork > tip.chainWork || (candidate.chainWork == tip.chainWork && candidateHash < tipHash);
}

const BlockIndexEntry* BlockIndex::Find(const Hash256& hash) const {
    const auto it = entries_.find(hash);
    return it == entries_.end() ? nullptr : &it->second;
}

// Overwrites any anchorHash set by the caller. A duplicate hash returns null and keeps the
// existing entry.
const BlockIndexEntry* BlockIndex::Insert(const Hash256& hash, BlockIndexEntry entry) {
    entry.anchorHash = Hash256{};
    if (entry.height == kAsertAnchorHeight) {
        entry.anchorHash = hash;
    } else if (entry.height > kAsertAnchorHeight) {
        if (const BlockIndexEntry* parent = Find(entry.parentHash); parent != nullptr) {
            entry.anchorHash = parent->anchorHash;
        }
    }
    const auto [it, inserted] = entries_.try_emplace(hash, std::move(entry));
    return inserted ? &it->second : nullptr;
}

void BlockIndex::Erase(const Hash256& hash) {
    // Once set, the flag stays set here, and Anchor then walks parents instead of using stored
    // hashes. Removing a block without children does not set it.
    if (entries_.erase(hash) == 0 || ancestryBroken_) return;
    ancestryBroken_ = std::any_of(entries_.begin(), entries_.end(), [&hash](const Map::value_type& indexed) {
        return indexed.second.height != 0 && indexed.second.parentHash == hash;
    });
}

const BlockIndexEntry* BlockIndex::Parent(const BlockIndexEntry& entry) const {
    if (entry.height == 0) return nullptr;
    return Find(entry.parentHash);
}

bool BlockIndex::MedianTimePast(const BlockIndexEntry* entry, uint64_t& out) const {
    if (entry == nullptr) return false;
    std::vector<uint64_t> times{entry->header.time};
    times.reserve(kMedianTimeSpan);
    while (times.size() < kMedianTimeSpan && entry->height != 0) {
        entry = Parent(*entry);
        if (entry == nullptr) return false;
        times.push_back(entry->header.time);
    }
    std::sort(times.begin(), times.end());
    // Short chains use what they have: three times give the second, four give the third.
    out = times[times.size() / 2];
    return true;
}

const BlockIndexEntry* BlockIndex::WalkToAnchor(const BlockIndexEntry* entry) const {
    while (entry != nullptr && entry->height > kAsertAnchorHeight) entry = Parent(*entry);
    return entry != nullptr && entry->height == kAsertAnchorHeight ? entry : nullptr;
}

const BlockIndexEntry* BlockIndex::Anchor(const BlockIndexEntry* entry) const {
    if (entry == nullptr || entry->height <= kAsertAnchorHeight || ancestryBroken_) return WalkToAnchor(entry);
    // The entry may be one the caller built on an indexed parent, so the parent's record is what counts.
    const BlockIndexEntry* parent = Parent(*entry);
    // A zero anchorHash means none was inherited, so the walk decides.
    if (parent == nullptr || parent->height <= kAsertAnchorHeight || parent->anchorHash == Hash256{}) {
        return WalkToAnchor(parent);
    }
    return Find(parent->anchorHash);
}

// Returns 0 when no value can be derived, as when fewer than kRetargetTimeSpan blocks exist.
uint32_t BlockIndex::NextRequiredBits(const BlockIndexEntry* entry, uint64_t nextHeight,
                                      const ChainParams& params) const {
    if (entry == nullptr) return 0;
    if (nextHeight <= static_cast<uint64_t>(kAsertAnchorHeight)) return params.genesisBits;

    uint64_t times[kRetargetTimeSpan];
    const BlockIndexEntry* walk = entry;
    for (uint64_t i = 0; i < kRetargetTimeSpan; ++i) {
        if (i > 0) {
            if (walk->height == 0) return 0;
            walk = Parent(*walk);
            if (walk == nullptr) return 0;
        }
        times[i] = walk->header.time;
    }
    std::sort(times, times + kRetargetTimeSpan);
    const uint64_t currentTime = times[kRetargetTimeSpan / 2];

    const BlockIndexEntry* anchor = Anchor(entry);
    // Guards the subtraction below from wrapping. An anchor time of 100000 with a spacing of 600
    // gives a reference time of 99400.
    if (anchor == nullptr || anchor->header.time < params.targetSpacing) return 0;

    uint32_t bits = 0;
    // Counted from the parent, not the new block: a parent at the anchor gives 0.
    const uint64_t heightDelta = static_cast<uint64_t>(entry->height - kAsertAnchorHeight);
    if (!ComputeAsertBits(anchor->header.bits, anchor->header.time - params.targetSpacing, currentTime, heightDelta,
                          params, bits)) {
        return 0;
    }
    return bits;
}

}  // namespace tovu
