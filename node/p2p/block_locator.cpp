/*
 * Describes the active chain as a list of hashes that thins out with depth and, in the other
 * direction, finds where a peer's list meets the active chain and what follows. Both rely on
 * newest-first order, so the first match is the highest shared block. Nothing here takes a lock:
 * the caller has to hold the chain mutex across a whole call, as SendInv does, or the tip could
 * move between lookups.
 */
#include "node/p2p/block_locator.h"

#include <utility>

#include "node/chain/chain_state.h"

namespace tovu {

namespace {

// Hashes listed one by one below the tip before the step starts doubling.
constexpr uint64_t kDenseLocatorHashes = 9;

}  // namespace

bool BuildLocator(const ChainState& chain, std::vector<Hash256>& out) {
    out.clear();
    if (!chain.IsInitialized()) return false;
    uint64_t height = chain.TipHeight();
    uint64_t step = 1;
    for (;;) {
        Hash256 hash;
        if (!chain.ActiveHashAt(height, hash)) {
            out.clear();
            return false;
        }
        out.push_back(hash);
        if (height == 0) break;
        if (out.size() <= kDenseLocatorHashes) {
            height -= 1;
        } else {
            // From the eleventh hash on, the gap doubles before each step. With the tip at 100 the
            // list is 100 to 91, then 89, 85, 77, 61, 29 and 0, since the next step of 64 would
            // pass the genesis block.
            step *= 2;
            height = step >= height ? 0 : height - step;
            if (out.size() == kMaxLocatorHashes) break;
        }
    }
    Hash256 genesis;
    if (!chain.ActiveHashAt(0, genesis)) {
        out.clear();
        return false;
    }
    // Only a list cut off at the size limit can lack the genesis block here; it gives up its
    // oldest entry for it, because LocatorEndsWith refuses any other ending.
    if (out.back() != genesis) {
        if (out.size() == kMaxLocatorHashes) {
            out.back() = genesis;
        } else {
            out.push_back(genesis);
        }
    }
    return ValidateHashList(out, kMaxLocatorHashes, false);
}

bool LocatorEndsWith(const BlockLocator& locator, const Hash256& hash) {
    return hash != Hash256{} && ValidateHashList(locator.hashes, kMaxLocatorHashes, false) &&
           locator.hashes.back() == hash;
}

bool FindForkPoint(const ChainState& chain, const BlockLocator& received, BlockInv& out) {
    if (!ValidateHashList(received.hashes, kMaxLocatorHashes, false)) return false;
    const Hash256* fork = nullptr;
    uint64_t forkHeight = 0;
    for (const Hash256& hash : received.hashes) {
        if (chain.ActiveHeightOf(hash, forkHeight)) {
            fork = &hash;
            break;
        }
    }
    if (fork == nullptr) return false;

    BlockInv inv;
    inv.anchor = *fork;
    uint64_t start = forkHeight;
    uint64_t stopHeight = 0;
    // RequestBlocks continues a long listing by sending the last hash it got as the stop hash, so
    // the answer starts there and not at the fork again.
    if (received.stopHash != Hash256{} && chain.ActiveHeightOf(received.stopHash, stopHeight) &&
        stopHeight >= forkHeight) {
        inv.anchor = received.stopHash;
        start = stopHeight;
    }
    const uint64_t tip = chain.TipHeight();
    for (uint64_t height = start + 1; height <= tip && inv.hashes.size() < kMaxInvHashes; ++height) {
        Hash256 hash;
        if (!chain.ActiveHashAt(height, hash)) return false;
        inv.hashes.push_back(hash);
    }
    // With start 120 and tip 300, the 128 hashes reach 248 and 128 < 180 sets the flag. At the tip
    // the list is empty, which still counts as success.
    inv.more = !inv.hashes.empty() && inv.hashes.size() < tip - start ? 1 : 0;
    out = std::move(inv);
    return true;
}

}  // namespace tovu
