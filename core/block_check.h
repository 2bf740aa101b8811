#pragma once
// The checks a block passes before connection that need nothing but the block, its height and the parameters.
#include <cstdint>

#include "core/validation_code.h"

namespace tovu {

struct Block;
struct ChainParams;
struct Transaction;

// `height` is the height the block will have (0 for genesis). The first failing rule decides the code: header
// version, merge mining, proof of work, transaction count, merkle root, size, coinbase, then each further
// transaction in order. Inputs and coin values are left to connection. Throws HashFailure.
ValidationCode CheckBlock(const Block& block, uint64_t height, const ChainParams& params, bool verifySignatures);
// The same checks with signatures verified; true exactly when they give Valid.
bool CheckBlock(const Block& block, uint64_t height, const ChainParams& params);

// What the coinbase may pay once the block's fees (sum of the other transactions' declared fees) are known:
// Valid or BadCoinbaseAmount.
ValidationCode CheckCoinbaseValue(const Transaction& coinbase, uint64_t height, uint64_t fees,
                                  const ChainParams& params);

}  // namespace tovu
