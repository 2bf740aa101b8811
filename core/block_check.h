#pragma once
// The checks a block passes before connection that need nothing but the block, its height and the parameters.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

#include "core/types.h"
#include "core/validation_code.h"

namespace tovu {

struct Block;
struct BlockHeader;
struct ChainParams;
struct Transaction;

// Runs body(i) once for every i below `count`, on any threads and in any order, and returns when all have run.
using ForEachIndex = std::function<void(size_t count, const std::function<void(size_t)>& body)>;

// Stand-ins for the two costly steps of the block checks, so that a caller can answer them from what it knows
// already or work them out on several threads. Each must give exactly what the step it stands for gives; an empty
// one runs the plain step on the calling thread.
struct BlockCheckHooks {
    // CheckProofOfWork of the header; `hash` is its BlockHash.
    std::function<bool(const BlockHeader& header, const Hash256& hash)> proofOfWork;
    // CheckBlockTransactions of the block; `hash` is its BlockHash.
    std::function<ValidationCode(const Block& block, const Hash256& hash, const ChainParams& params,
                                 bool verifySignatures)>
        transactions;
};

// `height` is the height the block will have (0 for genesis). The first failing rule decides the code: header
// version, merge mining, proof of work, transaction count, merkle root, size, coinbase, then each further
// transaction in order. Inputs and coin values are left to connection. Throws HashFailure.
ValidationCode CheckBlock(const Block& block, uint64_t height, const ChainParams& params, bool verifySignatures);
ValidationCode CheckBlock(const Block& block, uint64_t height, const ChainParams& params, bool verifySignatures,
                          const BlockCheckHooks& hooks);
// The same checks with signatures verified; true exactly when they give Valid.
bool CheckBlock(const Block& block, uint64_t height, const ChainParams& params);
bool CheckBlock(const Block& block, uint64_t height, const ChainParams& params, const BlockCheckHooks& hooks);

// The last of those checks: CheckTransaction of every transaction after the first, in block order; the first
// code other than Valid, or Valid.
ValidationCode CheckBlockTransactions(const Block& block, const ChainParams& params, bool verifySignatures);
// The same answer with the transactions checked through `forEach` (BlockTransactionChecks).
ValidationCode CheckBlockTransactions(const Block& block, const ChainParams& params, bool verifySignatures,
                                      const ForEachIndex& forEach);

// CheckBlockTransactions split into one item per transaction, to be run on any threads in any order and read in
// block order afterwards: a failing transaction decides only when no earlier one fails, and an exception is passed
// on only where the walk in order would have met it. The block and the parameters must outlive the object.
class BlockTransactionChecks {
  public:
    BlockTransactionChecks(const Block& block, const ChainParams& params, bool verifySignatures);

    // Transactions after the first.
    size_t Count() const { return codes_.size(); }
    // Checks transaction i + 1; each i once, from any thread.
    void Run(size_t i) noexcept;
    // After every item has run.
    ValidationCode Result() const;

  private:
    const Block& block_;
    const ChainParams& params_;
    bool verifySignatures_;
    std::vector<ValidationCode> codes_;
    std::vector<std::exception_ptr> errors_;
};

// CheckProofOfWork of a header whose BlockHash is `hash`, through the hooks.
bool CheckProofOfWork(const BlockHeader& header, const Hash256& hash, const BlockCheckHooks& hooks);

// What the coinbase may pay once the block's fees (sum of the other transactions' declared fees) are known:
// Valid or BadCoinbaseAmount.
ValidationCode CheckCoinbaseValue(const Transaction& coinbase, uint64_t height, uint64_t fees,
                                  const ChainParams& params);

}  // namespace tovu
