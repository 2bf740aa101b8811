// Synchronising a chain between two in-process peer servers over loopback, headers then blocks, with the receiving
// node's verification pool on a given number of workers, against the bound of its checks: one light-mode hash and
// the signature checks of each block, on one thread ("single bound") and on every worker ("parallel bound").
// Two chains: the main-network fixture chain of tests/data (143 blocks, few spends), and a regression-test chain
// mined once before anything is timed (100 coinbase-only blocks, then blocks that each carry signed spends of the
// coins before them). Each synchronisation is a fresh node with a fresh store and a fresh pool.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench/bench_chain.h"
#include "bench/bench_main.h"
#include "bench/bench_node.h"
#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "core/ml_dsa87.h"
#include "core/pow.h"
#include "core/transaction_check.h"
#include "core/transaction_signature.h"
#include "node/chain/chain_state.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kSpendsPerBlock = 8;
constexpr uint64_t kBlocksWithSpends = 28;

struct Chain {
    // The blocks indexed on the genesis block, for the serving node to answer from.
    tovu::ChainState indexed = bench::FreshChain(tovu::RegtestParams());
    std::vector<tovu::Block> blocks;
    uint64_t spends = 0;
    bool ok = false;
};

// Mines `block` on the tip of `chain` and indexes it there without connecting it.
bool MineAndIndex(tovu::ChainState& chain, tovu::Block& block) {
    const tovu::BlockIndexEntry* parent = chain.TipEntry();
    const uint64_t height = static_cast<uint64_t>(parent->height) + 1;
    block.header.previousBlockHash = chain.TipHash();
    block.header.time = parent->header.time + chain.Params().targetSpacing;
    block.header.bits = chain.Index().NextRequiredBits(parent, height, chain.Params());
    block.header.merkleRoot = tovu::MerkleRoot(block.transactions);
    while (!tovu::CheckProofOfWork(block.header)) ++block.header.nonce;
    return bench::IndexOnTip(chain, block);
}

const Chain& MinedRegtestChain() {
    static const Chain mined = [] {
        Chain c;
        tovu::ChainState& chain = c.indexed;
        const tovu::SigningKeyPair key = tovu::MlDsa87GenerateKeyPair();
        const tovu::Hash256 owner = tovu::ConsensusSha256Checked(key.publicKey);
        const tovu::Bytes ownerScript(owner.begin(), owner.end());
        const tovu::Bytes burn(32, 0xb0);
        std::vector<tovu::OutPoint> coins;
        std::vector<uint64_t> values;
        const uint64_t total = tovu::kCoinbaseMaturity + kBlocksWithSpends;
        for (uint64_t height = 1; height <= total; ++height) {
            tovu::Block block;
            block.transactions.push_back(bench::RegtestCoinbase(
                height, height == 1 ? ownerScript : burn, height == 1 ? static_cast<uint32_t>(kSpendsPerBlock) : 1));
            if (height > tovu::kCoinbaseMaturity) {
                // Each spend passes its coin on to the same key, for the next block to spend again.
                for (uint64_t i = 0; i < kSpendsPerBlock; ++i) {
                    tovu::Transaction spend;
                    spend.inputs.push_back(tovu::TxInput{coins[i].txid, coins[i].index, 0xffffffff});
                    spend.outputs.push_back(tovu::TxOutput{values[i], ownerScript});
                    spend.publicKey = key.publicKey;
                    if (!tovu::SignTransaction(spend, key.secretKey, tovu::RegtestParams())) return c;
                    coins[i] = tovu::OutPoint{tovu::ComputeTxid(spend), 0};
                    block.transactions.push_back(std::move(spend));
                    ++c.spends;
                }
            }
            if (!MineAndIndex(chain, block)) return c;
            if (height == 1) {
                const tovu::Transaction& coinbase = block.transactions.front();
                for (uint32_t i = 0; i < coinbase.outputs.size(); ++i) {
                    coins.push_back(tovu::OutPoint{tovu::ComputeTxid(coinbase), i});
                    values.push_back(coinbase.outputs[i].value);
                }
            }
            c.blocks.push_back(std::move(block));
        }
        c.ok = true;
        return c;
    }();
    return mined;
}

const Chain& FixtureChain() {
    static const Chain fixture = [] {
        Chain c;
        c.indexed = bench::FreshChain(tovu::MainnetParams());
        c.blocks = bench::FixtureChainBlocks();
        for (const tovu::Block& block : c.blocks) {
            if (!bench::IndexOnTip(c.indexed, block)) return Chain{};
            c.spends += block.transactions.size() - 1;
        }
        c.ok = !c.blocks.empty();
        return c;
    }();
    return fixture;
}

// Synchronises `chain` into fresh nodes whose pools have state.range(0) workers.
void SyncAgainstTheBound(benchmark::State& state, const Chain& chain, const tovu::ChainParams& params) {
    if (!chain.ok) {
        state.SkipWithError("the chain could not be built");
        return;
    }
    const unsigned workers = static_cast<unsigned>(state.range(0));
    const uint64_t height = chain.blocks.size();
    bench::Node source(params, 0);
    if (!source.Ok() || !source.Serve(chain.indexed, chain.blocks)) {
        state.SkipWithError("the serving node did not start");
        return;
    }
    double synced = 0;
    double bound = 0;
    uint64_t hashes = 0;
    for (auto _ : state) {
        // Beside each run, so that both see the same load on the machine.
        bound += bench::SingleThreadBoundSeconds(chain.blocks, params);
        bench::Node fresh(params, workers);
        const uint64_t hashesBefore = tovu::HeaderHashCount();
        const auto start = Clock::now();
        if (!bench::DialOrSkip(state, fresh, source)) return;
        while (fresh.TipHeight() < height) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        hashes += tovu::HeaderHashCount() - hashesBefore;
        state.SetIterationTime(seconds);
        synced += seconds;
    }
    const double runs = static_cast<double>(state.iterations());
    const double blocksPerSecond = static_cast<double>(height) * runs / synced;
    const double singleBound = static_cast<double>(height) * runs / bound;
    state.counters["blocks"] = static_cast<double>(height);
    state.counters["spends"] = static_cast<double>(chain.spends);
    state.counters["workers"] = workers;
    state.counters["sync_blocks_per_s"] = blocksPerSecond;
    state.counters["single_bound_blocks_per_s"] = singleBound;
    state.counters["ratio_to_single_bound"] = blocksPerSecond / singleBound;
    state.counters["ratio_to_parallel_bound"] = blocksPerSecond / (singleBound * workers);
    state.counters["hashes_per_block"] = static_cast<double>(hashes) / (static_cast<double>(height) * runs);
}

void BM_SyncFixtureChain(benchmark::State& state) { SyncAgainstTheBound(state, FixtureChain(), tovu::MainnetParams()); }
BENCHMARK(BM_SyncFixtureChain)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

void BM_SyncRegtestSpends(benchmark::State& state) {
    SyncAgainstTheBound(state, MinedRegtestChain(), tovu::RegtestParams());
}
BENCHMARK(BM_SyncRegtestSpends)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

TOVU_BENCHMARK_MAIN()
