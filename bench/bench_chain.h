#pragma once
// Chains for the synchronisation and restart benchmarks, and the bound they are measured against: the
// main-network fixture chain of tests/data (heights 1-143), blocks indexed on a chain state without being checked
// (for a node that only serves them), and what checking a chain costs one thread.
#include <chrono>
#include <vector>

#include "core/block.h"
#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/genesis.h"
#include "core/pow.h"
#include "core/transaction_signature.h"
#include "node/chain/block_connection.h"
#include "node/chain/chain_state.h"
#include "tests/support/fixture_blocks.h"

namespace bench {

inline std::vector<tovu::Block> FixtureChainBlocks() { return tovu::test::ReadFixtureChainBlocks(); }

// A chain state holding the network's genesis block.
inline tovu::ChainState FreshChain(const tovu::ChainParams& params) {
    tovu::ChainState chain(params);
    chain.ConnectGenesis(tovu::BuildGenesisBlock(params));
    return chain;
}

// A regression-test coinbase at `height` paying its subsidy to `script` over `outputs` outputs (the remainder on
// the first).
inline tovu::Transaction RegtestCoinbase(uint64_t height, const tovu::Bytes& script, uint32_t outputs = 1) {
    tovu::Transaction tx;
    tx.inputs.push_back(tovu::TxInput{tovu::Hash256{}, 0xffffffff, 0xffffffff});
    tx.fee = height;
    const uint64_t total = tovu::BlockSubsidy(height, tovu::RegtestParams());
    for (uint32_t i = 0; i < outputs; ++i) {
        tx.outputs.push_back(tovu::TxOutput{total / outputs + (i == 0 ? total % outputs : 0), script});
    }
    return tx;
}

// Indexes `block` on the tip of `chain` without checking or connecting it: a serving node needs the headers and
// the hashes, not the coins.
inline bool IndexOnTip(tovu::ChainState& chain, const tovu::Block& block) {
    const tovu::BlockIndexEntry* parent = chain.TipEntry();
    if (parent == nullptr || block.header.previousBlockHash != chain.TipHash()) return false;
    tovu::BlockConnectionPlan plan;
    plan.hash = tovu::BlockHash(block);
    plan.entry.header = block.header;
    plan.entry.parentHash = block.header.previousBlockHash;
    plan.entry.height = parent->height + 1;
    plan.entry.chainWork = parent->chainWork + tovu::BlockWork(block.header.bits);
    plan.forkHeight = static_cast<uint64_t>(parent->height);
    plan.tipChanged = true;
    if (!chain.Activate(plan)) return false;
    plan.DiscardViews();
    return true;
}

// One thread's cost of the checks no pool can avoid: one light-mode hash and every signature check of each block.
inline double SingleThreadBoundSeconds(const std::vector<tovu::Block>& blocks, const tovu::ChainParams& params) {
    const auto start = std::chrono::steady_clock::now();
    for (const tovu::Block& block : blocks) {
        tovu::Hash256 hash;
        tovu::ComputePowHash(block.header, hash);
        for (size_t t = 1; t < block.transactions.size(); ++t) {
            tovu::VerifyTransactionSignature(block.transactions[t], params);
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
