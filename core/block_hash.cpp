/*
 * Serialises headers and transactions and hashes them into block ids and merkle roots, leaving
 * every digest to the consensus SHA-256 functions, whose HashFailure passes through.
 */
#include "core/block_hash.h"

#include "core/block.h"
#include "core/hash.h"

namespace tovu {

Hash256 BlockHash(const BlockHeader& header) { return ConsensusSha256(SerializeBlockHeader(header)); }

Hash256 BlockHash(const Block& block) { return BlockHash(block.header); }

Hash256 MerkleRoot(const std::vector<Transaction>& transactions) {
    if (transactions.empty()) return Hash256{};
    std::vector<Hash256> level;
    level.reserve(transactions.size());
    for (const Transaction& tx : transactions) level.push_back(ComputeFullTxHash(tx));
    // Each pass halves the level, rounding up: 5 hashes become 3, then 2, then 1. A single
    // transaction skips the loop, so its own hash is the root.
    while (level.size() > 1) {
        std::vector<Hash256> next;
        next.reserve((level.size() + 1) / 2);
        for (size_t i = 0; i < level.size(); i += 2) {
            const Hash256& right = i + 1 < level.size() ? level[i + 1] : level[i];
            next.push_back(ConsensusSha256Pair(level[i], right));
        }
        level = std::move(next);
    }
    return level.front();
}

}  // namespace tovu
