// The miner's own costs around the hash: the template reader on a template near the 2 MiB block limit (the
// reader decodes and checks it once per job), and the hashing workers' total rate, whose loop adds flag reads,
// the target check and batched counting to each hash. The workers hash on a context that asks for huge pages
// ("advised": the miner's default, transparent huge pages where no large pages are reserved) and on one that
// does not ("normal": --no-large-pages), beside a bare RandomX loop on memory advised the same way. Light mode
// by default; `--fast-mode` adds the fast-mode comparison, which holds three datasets at once (about 6.5 GiB)
// and builds each on 8 threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/fast_mode_main.h"
#include "client/rpc/hex_text.h"
#include "core/block.h"
#include "core/platform/randomx_memory.h"
#include "core/pow.h"
#include "core/randomx_context.h"
#include "core/randomx_handles.h"
#include "miner/hashing_workers.h"
#include "miner/node_calls.h"

namespace {

// A block of about 2 MB: a coinbase and transactions with full-size keys and signatures.
tovu::Block LargeBlock() {
    tovu::Block block;
    block.header.bits = 0x207fffff;
    block.header.time = 1767225602;
    tovu::Transaction coinbase;
    coinbase.inputs.push_back(tovu::TxInput{tovu::Hash256{}, 0xffffffff, 0xffffffff});
    coinbase.outputs.push_back(tovu::TxOutput{50, tovu::Bytes(32, 1)});
    block.transactions.push_back(coinbase);
    for (uint32_t i = 0; i < 270; ++i) {
        tovu::Transaction tx;
        tx.inputs.push_back(tovu::TxInput{tovu::Hash256{static_cast<uint8_t>(i)}, i, 0xffffffff});
        tx.outputs.push_back(tovu::TxOutput{1000, tovu::Bytes(32, 2)});
        tx.publicKey = tovu::Bytes(2592, 3);
        tx.signature = tovu::Bytes(4627, 4);
        block.transactions.push_back(tx);
    }
    return block;
}

std::string ReplyFor(const tovu::Block& block) {
    const tovu::BlockHeader& h = block.header;
    return "{\"result\":{\"previousblockhash\":\"" + tovu::BytesToHex(h.previousBlockHash) +
           "\",\"height\":5,\"bits\":" + std::to_string(h.bits) + ",\"curtime\":" + std::to_string(h.time) +
           ",\"merkleroot\":\"" + tovu::BytesToHex(h.merkleRoot) + "\",\"mergeminingformat\":0," +
           "\"mergeminingcommitment\":\"" + tovu::BytesToHex(h.mergeMiningCommitment) + "\",\"nonce\":0,\"header\":\"" +
           tovu::BytesToHex(tovu::SerializeBlockHeader(h)) + "\",\"block\":\"" +
           tovu::BytesToHex(tovu::SerializeBlock(block)) + "\"}}";
}

void BM_ParseLargeBlockTemplate(benchmark::State& state) {
    const tovu::Block block = LargeBlock();
    const std::string reply = ReplyFor(block);
    for (auto _ : state) {
        tovu::MiningJob job;
        if (!tovu::ParseBlockTemplate(reply, job)) {
            state.SkipWithError("the template was refused");
            return;
        }
        benchmark::DoNotOptimize(job);
    }
    state.counters["block_bytes"] = static_cast<double>(tovu::SerializeBlock(block).size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size()));
}
BENCHMARK(BM_ParseLargeBlockTemplate)->Unit(benchmark::kMillisecond);

using Clock = std::chrono::steady_clock;

// Within the machine's share for benchmarks, also for the dataset build.
constexpr uint64_t kInitThreads = 8;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Hashes counted over some seconds; summed over the rounds of one setup.
struct Sample {
    double hashes = 0;
    double seconds = 0;

    Sample& operator+=(const Sample& other) {
        hashes += other.hashes;
        seconds += other.seconds;
        return *this;
    }
    double Rate() const { return seconds > 0 ? hashes / seconds : 0; }
};

// `threads` mining workers on `context` for `seconds`; nothing when no VM can be had.
Sample WorkerSlice(tovu::RandomXMiningContext& context, uint64_t threads, double seconds) {
    tovu::StopRequested().store(false);
    tovu::MinerOptions options;
    options.threads = threads;
    tovu::MiningState mining;
    mining.workerVms.resize(threads);
    for (tovu::RandomXMiningVm& vm : mining.workerVms) {
        if (!context.CreateVm(vm)) return {};
    }
    tovu::MiningJob job;
    job.block = LargeBlock();
    // A target of 1: nothing is ever found, so the workers hash for the whole interval.
    job.block.header.bits = 0x03000001;
    std::vector<std::thread> workers;
    for (uint64_t i = 0; i < threads; ++i) {
        workers.emplace_back(tovu::MiningWorker, i, std::ref(mining), std::cref(options));
    }
    const Clock::time_point start = Clock::now();
    tovu::PublishJob(mining, std::move(job));
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    tovu::StopRequested().store(true);
    mining.jobCondition.notify_all();
    for (std::thread& t : workers) t.join();
    const double elapsed = SecondsSince(start);
    tovu::StopRequested().store(false);
    return {static_cast<double>(mining.totalHashes.load()), elapsed};
}

// RandomX memory for the bare loop, advised like the miner's: the cache, and in fast mode the dataset.
struct BareMemory {
    randomx_flags flags = RANDOMX_FLAG_DEFAULT;
    tovu::RandomXCachePtr cache;
    tovu::RandomXDatasetPtr dataset;
    tovu::RandomXPages pages = tovu::RandomXPages::Normal;

    explicit BareMemory(bool fast) {
        flags = static_cast<randomx_flags>(static_cast<int>(randomx_get_flags()) &
                                           ~(RANDOMX_FLAG_FULL_MEM | RANDOMX_FLAG_LARGE_PAGES));
        tovu::AddressRange cacheMemory;
        cache.reset(tovu::AllocRandomXCache(flags, /*adviseHugePages=*/true, cacheMemory));
        if (!cache) return;
        const std::string_view key = tovu::RandomXKeyForNetwork(tovu::PowNetwork());
        randomx_init_cache(cache.get(), key.data(), key.size());
        pages = tovu::RandomXPagesInUse(flags, cacheMemory);
        if (!fast) return;
        flags = flags | RANDOMX_FLAG_FULL_MEM;
        dataset.reset(tovu::AllocRandomXDataset(flags, /*adviseHugePages=*/true));
        if (!dataset) return;
        const uint64_t items = randomx_dataset_item_count();
        {
            std::vector<std::jthread> builders;
            for (uint64_t k = 0; k < kInitThreads; ++k) {
                const tovu::RandomXDatasetSlice slice = tovu::RandomXDatasetSliceOf(k, kInitThreads, items);
                builders.emplace_back([this, slice] {
                    randomx_init_dataset(dataset.get(), cache.get(), slice.begin, slice.end - slice.begin);
                });
            }
        }
        pages = tovu::RandomXPagesInUse(flags, tovu::RandomXDatasetMemory(dataset.get()));
        cache.reset();
    }
    bool Ok(bool fast) const { return fast ? dataset != nullptr : cache != nullptr; }
};

// `threads` bare RandomX loops, each with its own VM, for `seconds`; nothing when no VM can be had.
Sample BareSlice(const BareMemory& memory, uint64_t threads, double seconds) {
    std::atomic<uint64_t> ready{0}, total{0};
    std::atomic<bool> go{false}, stop{false}, failed{false};
    std::vector<std::thread> loops;
    for (uint64_t i = 0; i < threads; ++i) {
        loops.emplace_back([&, i] {
            tovu::RandomXVmPtr vm(randomx_create_vm(memory.flags, memory.cache.get(), memory.dataset.get()));
            if (!vm) failed.store(true);
            ++ready;
            while (!go.load()) std::this_thread::yield();
            if (!vm) return;
            tovu::Bytes bytes = tovu::SerializeBlockHeader(LargeBlock().header);
            uint64_t nonce = i << 40;
            uint8_t hash[RANDOMX_HASH_SIZE];
            uint64_t count = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                std::memcpy(bytes.data(), &++nonce, sizeof nonce);
                randomx_calculate_hash(vm.get(), bytes.data(), bytes.size(), hash);
                ++count;
            }
            total += count;
        });
    }
    while (ready.load() < threads) std::this_thread::yield();
    const Clock::time_point start = Clock::now();
    go.store(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
    for (std::thread& t : loops) t.join();
    if (failed.load()) return {};
    return {static_cast<double>(total.load()), SecondsSince(start)};
}

// All three setups are built first and then take turns, a slice each per round, so that a change in the load of
// the machine falls on all of them alike.
void CompareWithAndWithoutAdvice(benchmark::State& state, bool fast, int rounds, double sliceSeconds) {
    const uint64_t threads = static_cast<uint64_t>(state.range(0));
    const tovu::RandomXMiningOptions advisedOptions{
        .light = fast ? uint8_t{0} : uint8_t{1}, .largePages = 1, .initThreads = kInitThreads};
    tovu::RandomXMiningOptions normalOptions = advisedOptions;
    normalOptions.largePages = 0;
    for (auto _ : state) {
        tovu::RandomXMiningContext advised(tovu::SystemRandomXMiningBackend());
        tovu::RandomXMiningContext normal(tovu::SystemRandomXMiningBackend());
        for (tovu::RandomXMiningContext* context : {&advised, &normal}) {
            const bool ok = context->Initialize(context == &advised ? advisedOptions : normalOptions);
            if (!ok || (fast && context->Status().fast == 0)) {
                state.SkipWithError("cannot set up the mining context");
                return;
            }
        }
        const BareMemory bare(fast);
        if (!bare.Ok(fast)) {
            state.SkipWithError("cannot set up the bare RandomX memory");
            return;
        }
        Sample advisedSample, normalSample, bareSample;
        for (int round = 0; round < rounds; ++round) {
            advisedSample += WorkerSlice(advised, threads, sliceSeconds);
            normalSample += WorkerSlice(normal, threads, sliceSeconds);
            bareSample += BareSlice(bare, threads, sliceSeconds);
        }
        if (advisedSample.hashes == 0 || normalSample.hashes == 0 || bareSample.hashes == 0) {
            state.SkipWithError("cannot create a VM");
            return;
        }
        const auto pagesCounter = [](const tovu::RandomXMiningStatus& s) { return s.hugePages + 2 * s.largePages; };
        state.counters["advised_hashes_per_s"] = advisedSample.Rate();
        state.counters["normal_hashes_per_s"] = normalSample.Rate();
        state.counters["bare_advised_hashes_per_s"] = bareSample.Rate();
        state.counters["advised_over_normal"] = advisedSample.Rate() / normalSample.Rate();
        state.counters["advised_over_bare"] = advisedSample.Rate() / bareSample.Rate();
        // 1: transparent huge pages, 2: large pages, 0: normal pages.
        state.counters["advised_pages"] = pagesCounter(advised.Status());
        state.counters["normal_pages"] = pagesCounter(normal.Status());
        state.counters["bare_pages"] = bare.pages == tovu::RandomXPages::TransparentHuge ? 1 : 0;
    }
}

void BM_LightModeWorkers(benchmark::State& state) { CompareWithAndWithoutAdvice(state, false, 3, 1.0); }
BENCHMARK(BM_LightModeWorkers)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_FastModeWorkers(benchmark::State& state) { CompareWithAndWithoutAdvice(state, true, 5, 2.0); }

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithFastMode(argc, argv, [] {
        benchmark::RegisterBenchmark("BM_FastModeWorkers", BM_FastModeWorkers)
            ->Arg(8)
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kSecond);
    });
}
