// Restarting a node on a stored chain: the start-up load of the main-network fixture chain (open the store, check
// every stored block again, replay it) with the verification pool on a given number of workers (0: the serial
// path, no pool), against the bound of its checks, one light-mode hash and the signature checks of each block on
// one thread ("single bound") and on every worker ("parallel bound"). Each run starts without the light cache, as
// a fresh process does.
//
// The fast-mode crossover: how many headers a run must hold before building the dataset on all threads and
// hashing in fast mode beats hashing in light mode, from prechecks of regression-test blocks in both modes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <limits>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_chain.h"
#include "bench/bench_main.h"
#include "bench/scratch_dir.h"
#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/genesis.h"
#include "core/platform/memory_status.h"
#include "core/platform/randomx_memory.h"
#include "core/pow.h"
#include "core/randomx_context.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/verification_pool.h"
#include "node/rpc/node_startup.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Swallows the start-up lines.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

struct StoredFixture {
    ScratchDir dir;
    std::string data;
    std::vector<tovu::Block> blocks;
    bool ok = false;
};

// The fixture chain accepted into a store, the way a running node stores it.
bool StoreFixture(StoredFixture& f) {
    f.data = f.dir.Path() + "/data";
    f.blocks = bench::FixtureChainBlocks();
    const tovu::ChainParams& params = tovu::MainnetParams();
    tovu::VerificationPool pool(8);
    tovu::ChainState chain(params);
    chain.UseVerificationPool(&pool);
    tovu::ChainStore store;
    NullBuffer sink;
    std::ostream quiet(&sink);
    if (f.blocks.empty() || !tovu::LoadNodeChain(f.data, false, params, store, chain, quiet, quiet)) return false;
    // The headers first, on all workers, as header synchronisation would.
    std::vector<tovu::BlockHeader> headers;
    std::vector<tovu::Hash256> hashes;
    for (const tovu::Block& block : f.blocks) {
        headers.push_back(block.header);
        hashes.push_back(tovu::BlockHash(block));
    }
    const std::vector<uint8_t> known(headers.size(), 0);
    if (pool.CheckHeaders(headers, hashes, known) != headers.size()) return false;
    for (const tovu::Block& block : f.blocks) {
        if (store.AcceptBlock(chain, block, block.header.time) != tovu::AcceptBlockResult::Connected) return false;
    }
    return true;
}

const StoredFixture& Fixture() {
    static StoredFixture fixture;
    static const bool stored = fixture.ok = StoreFixture(fixture);
    (void)stored;
    return fixture;
}

void BM_RestartFixtureChain(benchmark::State& state) {
    const StoredFixture& fixture = Fixture();
    if (!fixture.ok) {
        state.SkipWithError("the fixture chain could not be stored");
        return;
    }
    const unsigned workers = static_cast<unsigned>(state.range(0));
    const tovu::ChainParams& params = tovu::MainnetParams();
    // The genesis block is stored and checked too.
    const double stored = static_cast<double>(fixture.blocks.size() + 1);
    NullBuffer sink;
    std::ostream quiet(&sink);
    double restarts = 0;
    double bound = 0;
    uint64_t hashes = 0;
    for (auto _ : state) {
        bound += bench::SingleThreadBoundSeconds(fixture.blocks, params);
        tovu::ReleasePowVm();
        tovu::VerificationPool pool(workers);
        tovu::ChainState chain(params);
        if (workers != 0) chain.UseVerificationPool(&pool);
        tovu::ChainStore store;
        const uint64_t hashesBefore = tovu::HeaderHashCount();
        const auto start = Clock::now();
        if (!tovu::LoadNodeChain(fixture.data, false, params, store, chain, quiet, quiet)) {
            state.SkipWithError("recovery failed");
            return;
        }
        const double seconds = SecondsSince(start);
        hashes += tovu::HeaderHashCount() - hashesBefore;
        state.SetIterationTime(seconds);
        restarts += seconds;
    }
    const double runs = static_cast<double>(state.iterations());
    const double perBlock = restarts / (stored * runs);
    const double boundPerBlock = bound / (static_cast<double>(fixture.blocks.size()) * runs);
    const double lanes = workers == 0 ? 1 : workers;
    state.counters["stored_blocks"] = stored;
    state.counters["workers"] = workers;
    state.counters["recovery_s_per_block"] = perBlock;
    state.counters["single_bound_s_per_block"] = boundPerBlock;
    state.counters["ratio_to_single_bound"] = boundPerBlock / perBlock;
    state.counters["ratio_to_parallel_bound"] = boundPerBlock / (perBlock * lanes);
    state.counters["hashes_per_block"] = static_cast<double>(hashes) / (stored * runs);
}
BENCHMARK(BM_RestartFixtureChain)->Arg(0)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

// `count` regression-test blocks: the genesis block with other nonces, which cost a hash each like any header.
std::vector<tovu::StoredBlock> RegtestRun(size_t count) {
    const tovu::Block genesis = tovu::BuildGenesisBlock(tovu::RegtestParams());
    std::vector<tovu::StoredBlock> blocks(count);
    for (size_t i = 0; i < count; ++i) {
        blocks[i].block = genesis;
        blocks[i].block.header.nonce = static_cast<uint32_t>(i + 1);
        blocks[i].hash = tovu::BlockHash(blocks[i].block);
    }
    return blocks;
}

struct Precheck {
    double seconds = 0;
    // Per block, whether its proof of work passed.
    std::vector<bool> passed;
};

Precheck PrecheckRun(unsigned workers, size_t count, bool fast) {
    tovu::VerificationPool pool(workers, tovu::kNodeHeaderPowCacheCapacity, tovu::SystemRandomXMiningBackend(),
                                fast ? 0 : std::numeric_limits<uint64_t>::max());
    const std::vector<tovu::StoredBlock> blocks = RegtestRun(count);
    const auto start = Clock::now();
    const std::vector<uint8_t> checked = pool.Precheck(tovu::StoredBlockList(blocks), {});
    return Precheck{SecondsSince(start), {checked.begin(), checked.end()}};
}

void BM_FastModeCrossover(benchmark::State& state) {
    uint64_t freeBytes = 0;
    if (!tovu::QueryFreePhysicalMemory(freeBytes) || freeBytes < tovu::kRandomXFastModeMinFreeBytes) {
        state.SkipWithError("not enough free memory for the dataset");
        return;
    }
    const unsigned workers = static_cast<unsigned>(state.range(0));
    constexpr size_t kShort = 512;
    constexpr size_t kLong = 4096;
    // The regression-test key, set by building its chain state.
    const tovu::ChainState regtest(tovu::RegtestParams());
    tovu::Hash256 warm;
    tovu::ComputePowHash(tovu::BuildGenesisBlock(tovu::RegtestParams()).header, warm);
    double light = 0, fastShort = 0, fastLong = 0;
    for (auto _ : state) {
        const Precheck lightRun = PrecheckRun(workers, kShort, false);
        const Precheck fastRun = PrecheckRun(workers, kShort, true);
        // Either mode gives the same answers.
        if (lightRun.passed != fastRun.passed) {
            state.SkipWithError("fast mode disagrees with light mode");
            return;
        }
        light = lightRun.seconds;
        fastShort = fastRun.seconds;
        fastLong = PrecheckRun(workers, kLong, true).seconds;
        state.SetIterationTime(light + fastShort + fastLong);
    }
    const double lightPerHeader = light / kShort;
    const double fastPerHeader = (fastLong - fastShort) / static_cast<double>(kLong - kShort);
    const double dataset = fastShort - fastPerHeader * kShort;
    state.counters["workers"] = workers;
    state.counters["light_ms_per_header"] = lightPerHeader * 1000;
    state.counters["fast_ms_per_header"] = fastPerHeader * 1000;
    state.counters["dataset_build_s"] = dataset;
    state.counters["crossover_headers"] = dataset / (lightPerHeader - fastPerHeader);
}
// On 8 workers, and on every hardware thread as the node runs (the dataset is always built on all of them).
BENCHMARK(BM_FastModeCrossover)
    ->Arg(8)
    ->Arg(static_cast<int64_t>(std::thread::hardware_concurrency()))
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

TOVU_BENCHMARK_MAIN()
