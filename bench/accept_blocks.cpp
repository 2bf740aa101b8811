// Accepting a run of regression-test blocks into a fresh chain store (plan, activation, one LMDB write
// transaction with its sync per block) against connecting the same blocks in memory alone
// (ChainState::ProcessBlock). The blocks are mined once, before either is timed, from block templates. Both
// pay two light-mode proof-of-work hashes per block, which dominate; "store_overhead_ms" is what the store adds
// per block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/scratch_dir.h"
#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/genesis.h"
#include "core/pow.h"
#include "node/chain/block_template.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kBlocks = 32;

struct Run {
    tovu::Block genesis = tovu::BuildGenesisBlock(tovu::RegtestParams());
    std::vector<tovu::Block> blocks;
    bool ok = false;
};

// A refused genesis block shows up as the first block refused.
tovu::ChainState FreshChain(const Run& run) {
    tovu::ChainState chain(tovu::RegtestParams(), {});
    chain.ConnectGenesis(run.genesis);
    return chain;
}

// Coinbase-only blocks one target spacing apart, so the required bits stay at the genesis bits.
const Run& PremineRun() {
    static const Run run = [] {
        Run r;
        tovu::ChainState chain = FreshChain(r);
        const tovu::Bytes payout(32, 0xb0);
        for (uint64_t i = 0; i < kBlocks; ++i) {
            tovu::NextBlockContext context;
            tovu::BlockTemplate made;
            if (!chain.GetNextBlockContext(context) ||
                !tovu::AssembleBlockTemplate(context, payout, context.tipTime + context.params.targetSpacing, made)) {
                return r;
            }
            while (!tovu::CheckProofOfWork(made.block.header)) ++made.block.header.nonce;
            if (chain.ProcessBlock(made.block, made.block.header.time) != tovu::ValidationCode::Valid) return r;
            r.blocks.push_back(std::move(made.block));
        }
        r.ok = true;
        return r;
    }();
    return run;
}

void BM_AcceptBlocksIntoStoreVsInMemory(benchmark::State& state) {
    const Run& run = PremineRun();
    if (!run.ok) {
        state.SkipWithError("cannot mine the blocks");
        return;
    }
    Clock::duration storeTime{}, memoryTime{};
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDir dir;
        tovu::ChainStore store;
        tovu::ChainState chain = FreshChain(run);
        tovu::Bytes genesisUndo;
        const tovu::Hash256 genesisHash = tovu::BlockHash(run.genesis);
        if (dir.Path().empty() || !store.Open(dir.Path()) || !chain.BlockUndoBytes(genesisHash, genesisUndo) ||
            !store.WriteBlockUndoTip(genesisHash, tovu::SerializeBlock(run.genesis), genesisUndo)) {
            state.SkipWithError("cannot prepare the store");
            return;
        }
        tovu::ChainState memoryChain = FreshChain(run);
        state.ResumeTiming();

        const Clock::time_point t0 = Clock::now();
        for (const tovu::Block& block : run.blocks) {
            if (store.AcceptBlock(chain, block, block.header.time) != tovu::AcceptBlockResult::Connected) {
                state.SkipWithError("a block was not accepted");
                return;
            }
        }
        const Clock::time_point t1 = Clock::now();
        for (const tovu::Block& block : run.blocks) {
            if (memoryChain.ProcessBlock(block, block.header.time) != tovu::ValidationCode::Valid) {
                state.SkipWithError("a block did not connect");
                return;
            }
        }
        const Clock::time_point t2 = Clock::now();
        storeTime += t1 - t0;
        memoryTime += t2 - t1;
    }
    const double blocks = static_cast<double>(state.iterations() * kBlocks);
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    state.counters["store_blocks_per_s"] = blocks / seconds(storeTime);
    state.counters["memory_blocks_per_s"] = blocks / seconds(memoryTime);
    state.counters["store_overhead_ms"] = (seconds(storeTime) - seconds(memoryTime)) * 1000.0 / blocks;
}
BENCHMARK(BM_AcceptBlocksIntoStoreVsInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

TOVU_BENCHMARK_MAIN()
