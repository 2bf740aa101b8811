// A block as a peer or the store hands it over, read and then given the context-free block checks on the
// regression-test parameters. The proof of work is checked for real (one light-mode hash of the header); the
// regression-test bits let about every second header through, and the seeds are solved blocks, so inputs reach
// the rules after it. Besides not crashing: only the exact encoding of a block is read, and a block that passes
// holds the promises of the rules it passed.
#include "core/block_check.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/block.h"
#include "core/block_hash.h"
#include "core/bytes.h"
#include "core/chain_params.h"
#include "core/pow.h"
#include "core/transaction_check.h"
#include "fuzz/block_check.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovu;
    static const bool keyed = [] {
        SetPowNetwork(NetworkType::Regtest);
        return true;
    }();
    (void)keyed;
    if (size < fuzz::kBlockCheckPrefixBytes) return 0;
    const uint8_t flags = data[0];
    const uint64_t height =
        uint64_t{data[1]} | uint64_t{data[2]} << 8 | uint64_t{data[3]} << 16 | uint64_t{data[4]} << 24;
    const ByteSpan bytes(data + fuzz::kBlockCheckPrefixBytes, size - fuzz::kBlockCheckPrefixBytes);

    Block block;
    if (!ByteReader(bytes).ReadBlock(block)) return 0;
    const Bytes again = SerializeBlock(block);
    Require(again.size() == bytes.size() && std::equal(again.begin(), again.end(), bytes.begin()));

    if ((flags & fuzz::kBlockCheckResealFlag) != 0) block.header.merkleRoot = MerkleRoot(block.transactions);
    const bool verify = (flags & fuzz::kBlockCheckVerifyFlag) != 0;
    const ValidationCode code = CheckBlock(block, height, RegtestParams(), verify);
    if (code != ValidationCode::Valid) return 0;
    Require(block.header.version == 1 && block.header.mergeMiningFormat == 0);
    Require(!block.transactions.empty() && block.transactions.size() <= kMaxBlockTransactions);
    Require(MerkleRoot(block.transactions) == block.header.merkleRoot);
    Require(SerializeBlock(block).size() <= kMaxBlockBytes);
    Require(IsValidCoinbase(block.transactions.front(), height));
    for (size_t i = 1; i < block.transactions.size(); ++i) {
        Require(!IsValidCoinbase(block.transactions[i], height));
    }
    return 0;
}
