/*
 * Reads blocks through two sources that must agree: the chain state says which hash is active, and
 * the store supplies its bytes. One function expects the chain mutex to be held already, while the
 * other takes it itself.
 */
#include "node/rpc/active_block.h"

#include <mutex>

#include "core/bytes.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"

namespace tovu {

bool ReadActiveBlock(const NodeContext& node, const Hash256& hash, Block& block, Bytes& bytes, uint64_t& height) {
    // Membership is tested first, so a side-branch hash is refused without a store read. On false
    // the outputs may be partly filled.
    return node.chain->ActiveHeightOf(hash, height) && node.store->ReadBlock(hash, bytes) &&
           ByteReader(bytes).ReadBlock(block);
}

bool ReadActivePage(const NodeContext& node, uint64_t start, uint64_t maxBlocks, ActivePage& page) {
    std::lock_guard lock(*node.chainMutex);
    page.tipHeight = node.chain->TipHeight();
    page.tipHash = node.chain->TipHash();
    page.nextHeight = page.tipHeight + 1;
    if (start > page.tipHeight) return true;
    // start is at most the tip height, so the difference cannot wrap and the sum cannot overflow.
    const uint64_t last = page.tipHeight - start >= maxBlocks - 1 ? start + maxBlocks - 1 : page.tipHeight;
    // With tip 100, start 10 and maxBlocks 16, last is 25 and the next page starts at 26.
    page.nextHeight = last + 1;
    for (uint64_t height = start; height <= last; ++height) {
        ActivePage::StoredBlock& stored = page.blocks.emplace_back();
        stored.height = height;
        if (!node.chain->ActiveHashAt(height, stored.hash) || !node.store->ReadBlock(stored.hash, stored.bytes)) {
            return false;
        }
    }
    return true;
}

}  // namespace tovu
