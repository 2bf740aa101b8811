#pragma once
// Describing the active chain to a peer and answering a peer's description: the locator we send with getheaders
// and getblocks, the test that a received locator ends at our genesis block, and the fork point of a received
// locator with the active-chain hashes after it. The chain-state calls need the chain mutex.
#include <vector>

#include "core/types.h"
#include "node/p2p/hash_list_payloads.h"

namespace tovu {

class ChainState;

// The tip and the nine blocks below it, then blocks 2, 4, 8, ... further apart, always ending at the genesis
// block and never more than 64 hashes. False, with `out` cleared, before the genesis block or on a failed lookup.
bool BuildLocator(const ChainState& chain, std::vector<Hash256>& out);

// `hash` is not zero, the locator's hash list is valid and not empty, and its last hash is `hash`.
bool LocatorEndsWith(const BlockLocator& locator, const Hash256& hash);

// Anchors `out` at the newest locator hash on the active chain (or at the stop hash when that lies on the active
// chain at or above it) and lists up to 128 active-chain hashes after the anchor, with `more` set when further
// ones follow. False when the locator is invalid or shares no block with the active chain.
bool FindForkPoint(const ChainState& chain, const BlockLocator& received, BlockInv& out);

}  // namespace tovu
