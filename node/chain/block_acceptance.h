#pragma once
// The result of ChainStore::AcceptBlock, the one way a block enters a running node.
#include <cstdint>

namespace tovu {

enum class AcceptBlockResult : uint8_t {
    // Indexed and stored: the new tip (possibly after a reorganisation), or on a side branch.
    Connected = 0,
    // Already indexed; nothing changed.
    AlreadyKnown = 1,
    // No genesis block yet, or the parent is not indexed; nothing changed.
    MissingParent = 2,
    // Refused by a consensus rule or a checkpoint, or its undo record or activation failed; nothing written.
    Invalid = 3,
    // The write transaction failed; the chain state was taken back to where it was.
    PersistFailed = 4,
};

}  // namespace tovu
