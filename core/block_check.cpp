#include "core/block_check.h"

#include "core/amount.h"
#include "core/block.h"
#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/merge_mining.h"
#include "core/pow.h"
#include "core/transaction_check.h"

namespace tovu {

ValidationCode CheckBlock(const Block& block, uint64_t height, const ChainParams& params, bool verifySignatures) {
    return CheckBlock(block, height, params, verifySignatures, BlockCheckHooks{});
}

ValidationCode CheckBlock(const Block& block, uint64_t height, const ChainParams& params, bool verifySignatures,
                          const BlockCheckHooks& hooks) {
    if (block.header.version != 1) return ValidationCode::UnsupportedVersion;
    if (const ValidationCode mm = CheckMergeMiningCommitment(block, height, params); mm != ValidationCode::Valid) {
        return mm;
    }
    const bool hooked = hooks.proofOfWork || hooks.transactions;
    const Hash256 hash = hooked ? BlockHash(block) : Hash256{};
    if (!CheckProofOfWork(block.header, hash, hooks)) return ValidationCode::BadProofOfWork;
    if (block.transactions.empty()) return ValidationCode::BadCoinbase;
    // Counted before the merkle root so that an oversized list costs no hashing.
    if (block.transactions.size() > kMaxBlockTransactions) return ValidationCode::SizeLimit;
    if (MerkleRoot(block.transactions) != block.header.merkleRoot) return ValidationCode::BadMerkleRoot;
    if (SerializeBlock(block).size() > kMaxBlockBytes) return ValidationCode::SizeLimit;
    if (const ValidationCode cb = CheckCoinbase(block.transactions.front(), height); cb != ValidationCode::Valid) {
        return cb;
    }
    return hooks.transactions ? hooks.transactions(block, hash, params, verifySignatures)
                              : CheckBlockTransactions(block, params, verifySignatures);
}

bool CheckBlock(const Block& block, uint64_t height, const ChainParams& params) {
    return CheckBlock(block, height, params, true) == ValidationCode::Valid;
}

bool CheckBlock(const Block& block, uint64_t height, const ChainParams& params, const BlockCheckHooks& hooks) {
    return CheckBlock(block, height, params, true, hooks) == ValidationCode::Valid;
}

ValidationCode CheckBlockTransactions(const Block& block, const ChainParams& params, bool verifySignatures) {
    for (size_t i = 1; i < block.transactions.size(); ++i) {
        const ValidationCode code = CheckTransaction(block.transactions[i], params, verifySignatures);
        if (code != ValidationCode::Valid) return code;
    }
    return ValidationCode::Valid;
}

ValidationCode CheckBlockTransactions(const Block& block, const ChainParams& params, bool verifySignatures,
                                      const ForEachIndex& forEach) {
    // One transaction after the coinbase gains nothing from being handed to other threads.
    if (block.transactions.size() <= 2 || !forEach) return CheckBlockTransactions(block, params, verifySignatures);
    BlockTransactionChecks checks(block, params, verifySignatures);
    forEach(checks.Count(), [&checks](size_t i) { checks.Run(i); });
    return checks.Result();
}

BlockTransactionChecks::BlockTransactionChecks(const Block& block, const ChainParams& params, bool verifySignatures)
    : block_(block),
      params_(params),
      verifySignatures_(verifySignatures),
      codes_(block.transactions.size() > 1 ? block.transactions.size() - 1 : 0, ValidationCode::Valid),
      errors_(codes_.size()) {}

void BlockTransactionChecks::Run(size_t i) noexcept {
    try {
        codes_[i] = CheckTransaction(block_.transactions[i + 1], params_, verifySignatures_);
    } catch (...) {
        errors_[i] = std::current_exception();
    }
}

ValidationCode BlockTransactionChecks::Result() const {
    for (size_t i = 0; i < codes_.size(); ++i) {
        if (errors_[i]) std::rethrow_exception(errors_[i]);
        if (codes_[i] != ValidationCode::Valid) return codes_[i];
    }
    return ValidationCode::Valid;
}

bool CheckProofOfWork(const BlockHeader& header, const Hash256& hash, const BlockCheckHooks& hooks) {
    return hooks.proofOfWork ? hooks.proofOfWork(header, hash) : CheckProofOfWork(header);
}

ValidationCode CheckCoinbaseValue(const Transaction& coinbase, uint64_t height, uint64_t fees,
                                  const ChainParams& params) {
    const uint64_t subsidy = BlockSubsidy(height, params);
    if (fees > MAX_MONEY - subsidy) return ValidationCode::BadCoinbaseAmount;
    uint64_t paid = 0;
    for (const TxOutput& output : coinbase.outputs) {
        if (!AddMoney(paid, output.value)) return ValidationCode::BadCoinbaseAmount;
    }
    return paid > subsidy + fees ? ValidationCode::BadCoinbaseAmount : ValidationCode::Valid;
}

}  // namespace tovu
