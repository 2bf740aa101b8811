#pragma once
// The chain state's record of every indexed block and the two consensus values read from a block's ancestry:
// the median time past and the bits the next block must carry.
#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <map>

#include "core/block.h"
#include "core/types.h"
#include "node/chain/undo_record.h"

namespace tovu {

struct ChainParams;

// Block times the median time past looks at, the entry's own included.
inline constexpr uint64_t kMedianTimeSpan = 11;
// Block times whose median is the retarget's current time.
inline constexpr uint64_t kRetargetTimeSpan = 3;
// The retarget's anchor; blocks up to this height carry the genesis bits.
inline constexpr int64_t kAsertAnchorHeight = 3;

struct BlockIndexEntry {
    BlockHeader header;
    // The header's previous block hash; all zero for the genesis block.
    Hash256 parentHash{};
    // 0 for the genesis block; -1 is an entry without a height, which no operation stores.
    int64_t height = -1;
    // The parent's chain work plus this block's work.
    boost::multiprecision::cpp_int chainWork = 0;
    UndoRecord undo;
    // Kept by the index that holds the entry, whatever the caller put here: the hash of its ancestor at the
    // retarget's anchor height (its own at that height), so that finding the anchor costs one lookup however long
    // the chain. All zero below that height, and when the parent was not indexed at insertion.
    Hash256 anchorHash{};

    // The block's own data; anchorHash follows from the index.
    friend bool operator==(const BlockIndexEntry& a, const BlockIndexEntry& b) {
        return a.header == b.header && a.parentHash == b.parentHash && a.height == b.height &&
               a.chainWork == b.chainWork && a.undo == b.undo;
    }
};

// floor(2^256 / (target + 1)) of the compact bits; 0 when the bits do not decode.
boost::multiprecision::cpp_int BlockWork(uint32_t bits);

// The chain's tip order: more chain work wins; equal work goes to the smaller hash, compared as unsigned bytes.
bool IsBetterTip(const BlockIndexEntry& candidate, const Hash256& candidateHash, const BlockIndexEntry& tip,
                 const Hash256& tipHash);

// Entries by block hash, in unsigned byte order of the 32 bytes. A parent is the entry under an entry's
// parentHash; the genesis entry (height 0) has none. The retarget's anchor is found through the entries' anchorHash
// rather than by walking down the chain; should an entry with children ever be erased, every lookup walks again,
// so that the answers stay those of the walk.
class BlockIndex {
  public:
    using Map = std::map<Hash256, BlockIndexEntry, Hash256Order>;

    const BlockIndexEntry* Find(const Hash256& hash) const;
    bool Contains(const Hash256& hash) const { return entries_.contains(hash); }
    // The entry as indexed; null, and nothing changed, when the hash is already indexed.
    const BlockIndexEntry* Insert(const Hash256& hash, BlockIndexEntry entry);
    // Erasing an entry that has children costs a pass over the index; the chain state only ever erases the entry
    // it inserted last.
    void Erase(const Hash256& hash);
    uint64_t Size() const { return entries_.size(); }
    Map::const_iterator begin() const { return entries_.begin(); }
    Map::const_iterator end() const { return entries_.end(); }

    // The median of the entry's time and up to ten ancestors' times (the larger middle one of an even count).
    // False for a null entry and when an ancestor is missing.
    bool MedianTimePast(const BlockIndexEntry* entry, uint64_t& out) const;
    // The bits of the block at `nextHeight` on top of `entry`: the genesis bits up to height 3, the ASERT
    // retarget from the block at height 3 after that. 0 (which no header carries) on any failure.
    uint32_t NextRequiredBits(const BlockIndexEntry* entry, uint64_t nextHeight, const ChainParams& params) const;
    // The ancestor of `entry` at the retarget's anchor height, the entry itself at that height: what walking its
    // parents finds. Null when the entry is null or lies below that height, and when an entry on the way is not
    // indexed or the heights skip the anchor height.
    const BlockIndexEntry* Anchor(const BlockIndexEntry* entry) const;

    friend bool operator==(const BlockIndex& a, const BlockIndex& b) { return a.entries_ == b.entries_; }

  private:
    // Null for the genesis entry and for a parent that is not indexed.
    const BlockIndexEntry* Parent(const BlockIndexEntry& entry) const;
    // Anchor by walking parents one by one.
    const BlockIndexEntry* WalkToAnchor(const BlockIndexEntry* entry) const;

    Map entries_;
    // Some entry lost an ancestor to Erase, so that anchorHash no longer tells what the walk would find.
    bool ancestryBroken_ = false;
};

}  // namespace tovu
