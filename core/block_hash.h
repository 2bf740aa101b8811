#pragma once
// Block ids and merkle roots.
#include <vector>

#include "core/types.h"

namespace tovu {

struct Block;
struct BlockHeader;
struct Transaction;

// One SHA-256 of the 121-byte header; extension and transactions are bound only through the header's
// commitments. Throws HashFailure.
Hash256 BlockHash(const BlockHeader& header);
Hash256 BlockHash(const Block& block);

// Leaves are the full transaction hashes (signatures included); an odd last node pairs with itself; an empty
// list gives the null hash. Throws HashFailure.
Hash256 MerkleRoot(const std::vector<Transaction>& transactions);

}  // namespace tovu
