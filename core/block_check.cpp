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
    if (block.header.version != 1) return ValidationCode::UnsupportedVersion;
    if (const ValidationCode mm = CheckMergeMiningCommitment(block, height, params); mm != ValidationCode::Valid) {
        return mm;
    }
    if (!CheckProofOfWork(block.header)) return ValidationCode::BadProofOfWork;
    if (block.transactions.empty()) return ValidationCode::BadCoinbase;
    // Counted before the merkle root so that an oversized list costs no hashing.
    if (block.transactions.size() > kMaxBlockTransactions) return ValidationCode::SizeLimit;
    if (MerkleRoot(block.transactions) != block.header.merkleRoot) return ValidationCode::BadMerkleRoot;
    if (SerializeBlock(block).size() > kMaxBlockBytes) return ValidationCode::SizeLimit;
    if (const ValidationCode cb = CheckCoinbase(block.transactions.front(), height); cb != ValidationCode::Valid) {
        return cb;
    }
    for (size_t i = 1; i < block.transactions.size(); ++i) {
        const ValidationCode code = CheckTransaction(block.transactions[i], params, verifySignatures);
        if (code != ValidationCode::Valid) return code;
    }
    return ValidationCode::Valid;
}

bool CheckBlock(const Block& block, uint64_t height, const ChainParams& params) {
    return CheckBlock(block, height, params, true) == ValidationCode::Valid;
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
