#pragma once
// Long chains for tests that read only hashes and heights: index entries activated directly, without blocks,
// proof of work or coins, so a thousand heights cost nothing.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/block.h"
#include "core/types.h"
#include "node/chain/block_connection.h"
#include "node/chain/block_index.h"
#include "node/chain/chain_state.h"

namespace tovu::test {

// A hash no real block has: the tag, then the height little-endian.
inline Hash256 FakeBlockHash(uint64_t height, uint8_t tag) {
    Hash256 h{};
    h[0] = 0xfa;
    h[1] = tag;
    for (int i = 0; i < 8; ++i) h[2 + i] = static_cast<uint8_t>(height >> (8 * i));
    return h;
}

// Indexes `header` under the hash `hash` below its previous block, with the chain work its bits give and no
// coins; on the active chain when `becomesTip` (then the parent must be the tip).
inline void IndexWithoutChecks(ChainState& chain, const BlockHeader& header, const Hash256& hash, bool becomesTip) {
    const BlockIndexEntry* entry = chain.FindEntry(header.previousBlockHash);
    ASSERT_NE(entry, nullptr);
    BlockConnectionPlan plan;
    plan.entry.parentHash = header.previousBlockHash;
    plan.entry.header = header;
    plan.entry.height = entry->height + 1;
    plan.entry.chainWork = entry->chainWork + BlockWork(header.bits);
    plan.hash = hash;
    plan.forkHeight = static_cast<uint64_t>(entry->height);
    plan.tipChanged = becomesTip;
    EXPECT_TRUE(chain.Activate(plan));
    plan.DiscardViews();
}

// Indexes a block under `parent`; on the active chain when `becomesTip` (then `parent` must be the tip).
inline Hash256 AddFakeBlock(ChainState& chain, const Hash256& parent, uint8_t tag, bool becomesTip) {
    const BlockIndexEntry* entry = chain.FindEntry(parent);
    EXPECT_NE(entry, nullptr);
    if (entry == nullptr) return Hash256{};
    BlockHeader header;
    header.previousBlockHash = parent;
    const Hash256 hash = FakeBlockHash(static_cast<uint64_t>(entry->height) + 1, tag);
    IndexWithoutChecks(chain, header, hash, becomesTip);
    return hash;
}

// Extends the active chain by `count` fake blocks.
inline void ExtendFakeChain(ChainState& chain, uint64_t count, uint8_t tag = 1) {
    for (uint64_t i = 0; i < count; ++i) AddFakeBlock(chain, chain.TipHash(), tag, true);
}

}  // namespace tovu::test
