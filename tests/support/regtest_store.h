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

// Writes the current schema marker into the store in `dir` behind the store's back. No ChainStore of this
// process may have `dir` open: one process may not hold two environments on the same files.
void WriteSchemaMarker(const std::string& dir);

// The marker, then `store` opened on `dir` holding the genesis block of `chain` (connected, nothing above it)
// with its undo record as the tip.
void OpenWithGenesis(ChainStore& store, const std::string& dir, const ChainState& chain);

// Every stored block has exactly one undo record and every undo record a block, the tip names a stored block,
// and the marker is current; each breach is a test failure.
void ExpectStoreInvariants(const ChainStore& store);

}  // namespace tovu::test
