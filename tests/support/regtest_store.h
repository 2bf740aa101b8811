#pragma once
// Chain stores for tests: a store as a node's first start leaves it (genesis block, its undo record, the tip and
// the schema marker), and the invariants that every committed state of a store keeps.
#include <ostream>
#include <string>

#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"

namespace tovu {

// Lets test failures show acceptance results as numbers.
inline void PrintTo(AcceptBlockResult r, std::ostream* os) { *os << static_cast<int>(r); }

}  // namespace tovu

namespace tovu::test {

// `store` opened on `dir` with the genesis block of `chain` (connected, nothing above it), its undo record, the
// tip and the schema marker, written the way a fresh node writes them.
void OpenWithGenesis(ChainStore& store, const std::string& dir, const ChainState& chain);

// `actual` holds what `expected` holds, byte for byte: tip, active chain, coins, every index entry (side branches
// included) and every undo record's bytes; each difference is a test failure.
void ExpectSameChain(const ChainState& actual, const ChainState& expected);
// The store holds `chain`'s tip and, for every block it indexes, the block and exactly its undo record bytes.
void ExpectStoreHolds(const ChainStore& store, const ChainState& chain);

// Every stored block has exactly one undo record and every undo record a block, the tip names a stored block,
// and the marker is current; each breach is a test failure.
void ExpectStoreInvariants(const ChainStore& store);

}  // namespace tovu::test
