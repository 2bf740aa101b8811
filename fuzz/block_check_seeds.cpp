// Writes solved regression-test blocks into the folder given as the only argument, each behind the block_check
// prefix: the genesis block, a coinbase alone, a block with a signed payment, one with three transactions (a payment
// with cargo among them) and a merge-mined one. Every seed gets its expected code from the block check before it is
// written.
#include <cstdio>
#include <string>
#include <vector>

#include "core/block.h"
#include "core/block_check.h"
#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/genesis.h"
#include "core/merge_mining.h"
#include "core/ml_dsa87.h"
#include "core/pow.h"
#include "core/transaction_signature.h"
#include "fuzz/block_check.h"
#include "fuzz/seed_writer.h"

namespace tovu::fuzz {
namespace {

// Assembles small blocks in memory, passes them through CheckBlock and saves them behind the flag
// and height prefix. WriteSeeds selects the proof-of-work network before any header is hashed. A
// block's transactions must be complete before Solve, which takes the merkle root over them and
// then searches a nonce for that exact header. One failed seed makes the result false, but the
// later ones are still tried.
constexpr uint32_t kRegtestBits = 0x207fffff;

// The single input has a zero hash and index 0xffffffff, and the fee field carries the block
// height instead of a fee. The collected fees are added to the subsidy, so the caller must pass
// the sum of the fees in the block's payments.
Transaction Coinbase(uint64_t height, uint64_t fees, uint32_t outputs) {
    Transaction tx;
    tx.inputs.push_back(TxInput{Hash256{}, 0xffffffff, 0xffffffff});
    tx.fee = height;
    const uint64_t total = BlockSubsidy(height, RegtestParams()) + fees;
    // The first output takes the remainder, so the outputs add up to the exact total: 7 over two
    // outputs gives 4 and 3.
    for (uint32_t i = 0; i < outputs; ++i) {
        tx.outputs.push_back(TxOutput{total / outputs + (i == 0 ? total % outputs : 0), Bytes(32, 0xa0 + i)});
    }
    return tx;
}

// The coin byte fills the spent transaction's hash, so payments in one block need different coin
// values to avoid spending the same output. That output is made up; CheckBlock gets no chain state
// to look it up in.
Transaction Payment(const SigningKeyPair& key, uint8_t coin, uint64_t fee, bool cargo) {
    Transaction tx;
    Hash256 prev{};
    prev.fill(coin);
    tx.inputs.push_back(TxInput{prev, 1, 0xffffffff});
    tx.outputs.push_back(TxOutput{70000, Bytes(32, 0xc1)});
    tx.outputs.push_back(TxOutput{29000, Bytes(32, 0xc2)});
    tx.fee = fee;
    if (cargo) {
        tx.cargo.format = kNoteFormatMlKem1024;
        // ML-KEM-1024 ciphertexts are 1568 bytes long. The contents are filler, so the cargo has
        // the right shape but can't be decrypted.
        tx.cargo.kemCiphertext = Bytes(1568, 1);
        tx.cargo.nonce = Bytes(12, 2);
        tx.cargo.tag = Bytes(16, 3);
        tx.cargo.ciphertext = Bytes(40, 4);
    }
    tx.publicKey = key.publicKey;
    // Signing comes last, because changing signed content afterwards would leave a signature that
    // no longer matches.
    SignTransaction(tx, key.secretKey, RegtestParams());
    return tx;
}

// Sets the merkle root and steps the nonce until the header meets the regression-test bits.
bool Solve(Block& block, uint64_t height) {
    block.header.bits = kRegtestBits;
    block.header.time = RegtestParams().genesisTime + height * RegtestParams().targetSpacing;
    block.header.previousBlockHash.fill(static_cast<uint8_t>(height));
    block.header.merkleRoot = MerkleRoot(block.transactions);
    // A hit returns before the increment, so the header keeps the nonce that worked. With about
    // half of all hashes passing, 256 misses in a row are practically impossible.
    for (int i = 0; i < 256; ++i, ++block.header.nonce) {
        if (CheckProofOfWork(block.header)) return true;
    }
    return false;
}

bool Save(const std::string& folder, const std::string& name, uint8_t flags, uint64_t height, const Block& block,
          ValidationCode expected = ValidationCode::Valid) {
    // Signatures are verified here whatever the seed's flags say, so a seed saved without the
    // verify flag has still passed the full check.
    if (CheckBlock(block, height, RegtestParams(), true) != expected) {
        std::fprintf(stderr, "seed %s does not get its code from the block check\n", name.c_str());
        return false;
    }
    Bytes input = {flags};
    // Low byte first, as the target reads it: height 3 becomes 03 00 00 00.
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<uint8_t>(height >> (8 * i)));
    const Bytes bytes = SerializeBlock(block);
    input.insert(input.end(), bytes.begin(), bytes.end());
    return SaveSeed(folder, name, input);
}

bool WriteSeeds(const std::string& folder) {
    SetPowNetwork(NetworkType::Regtest);
    const SigningKeyPair key = MlDsa87GenerateKeyPair();
    if (key.publicKey.empty()) return false;
    bool ok = Save(folder, "genesis", kBlockCheckVerifyFlag, 0, BuildGenesisBlock(RegtestParams()));

    Block alone;
    alone.transactions.push_back(Coinbase(1, 0, 1));
    ok &= Solve(alone, 1) && Save(folder, "coinbase", 0, 1, alone);

    Block paid;
    paid.transactions = {Coinbase(2, 1000, 1), Payment(key, 0x51, 1000, false)};
    ok &= Solve(paid, 2) && Save(folder, "payment", kBlockCheckVerifyFlag, 2, paid);
    // Resealing computes the same root for unchanged transactions, so the nonce found above still
    // solves this block.
    ok &= Save(folder, "payment-resealed", kBlockCheckVerifyFlag | kBlockCheckResealFlag, 2, paid);

    Block three;
    // The coinbase claims 3000, the sum of the two payment fees of 1000 and 2000.
    three.transactions = {Coinbase(3, 3000, 2), Payment(key, 0x52, 1000, true), Payment(key, 0x53, 2000, false)};
    ok &= Solve(three, 3) && Save(folder, "three", kBlockCheckVerifyFlag | kBlockCheckResealFlag, 3, three);
    ok &= Save(folder, "three-unverified", kBlockCheckResealFlag, 3, three);

    // Merge-mining data is refused before the proof of work.
    Block merged = alone;
    merged.header.mergeMiningFormat = 1;
    merged.extension.bytesA = Bytes(8, 0x0a);
    merged.extension.branch = {Hash256{}, Hash256{}};
    merged.extension.branchIndex = 1;
    // The order matters: the precommitment is taken from the header and becomes part of the
    // extension, and only the finished extension can be committed to in the header.
    merged.extension.childPrecommitment = MergeMiningChildPrecommitment(merged.header);
    merged.header.mergeMiningCommitment = MergeMiningExtensionCommitment(merged.extension);
    ok &= Save(folder, "merge-mined", 0, 1, merged, ValidationCode::FeatureNotActive);
    return ok;
}

}  // namespace
}  // namespace tovu::fuzz

int main(int argc, char** argv) { return tovu::fuzz::SeedWriterMain(argc, argv, tovu::fuzz::WriteSeeds); }
