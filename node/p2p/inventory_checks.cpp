/*
 * Judges whether a block inventory answers the locator we sent and whether it brings anything new,
 * and keeps small first-in, first-out hash lists. ClassifyInv runs IsAcceptableInv first, so its
 * later tests can rely on a valid list. Nothing here takes a lock.
 */
#include "node/p2p/inventory_checks.h"

#include <algorithm>

namespace tovu {

bool IsAcceptableInv(const BlockLocator& sent, const BlockInv& received) {
    if (received.anchor == Hash256{}) return false;
    if (!ValidateHashList(received.hashes, kMaxInvHashes, true)) return false;
    if (received.more != 0 && received.hashes.empty()) return false;
    const bool anchorSent = (sent.stopHash != Hash256{} && received.anchor == sent.stopHash) ||
                            std::find(sent.hashes.begin(), sent.hashes.end(), received.anchor) != sent.hashes.end();
    if (!anchorSent) return false;
    return std::find(received.hashes.begin(), received.hashes.end(), received.anchor) == received.hashes.end();
}

int32_t ClassifyInv(const BlockLocator& sent, const BlockInv& received, const Hash256& lastInvEnd) {
    if (!IsAcceptableInv(sent, received)) return kInvRefused;
    if (received.hashes.empty()) return kInvEmpty;
    // An empty list has already returned, so back() has an element to refer to.
    const Hash256& last = received.hashes.back();
    if (last == lastInvEnd) return kInvRepeated;
    if (sent.stopHash != Hash256{} && sent.stopHash == last) return kInvRepeated;
    return kInvNew;
}

bool ClaimFlag(bool reset, int32_t& flag) {
    if (reset) {
        flag = 0;
        return true;
    }
    if (flag != 0) return false;
    flag = 1;
    return true;
}

bool RememberHash(RecentHashList& list, const Hash256& hash) {
    if (std::find(list.begin(), list.end(), hash) != list.end()) return false;
    // The duplicate search comes first, so a repeated hash neither evicts an entry nor moves to
    // the back.
    if (list.size() >= kMaxRecentHashes) list.pop_front();
    list.push_back(hash);
    return true;
}

}  // namespace tovu
