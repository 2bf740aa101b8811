// RandomXMiningContext's light-mode hashing rate per thread against a bare RandomX light-mode loop over the same
// header bytes, interleaved in one run so that both see the same machine state. "ratio" is the context's rate
// over the bare rate. `--fast-mode` adds the fast-mode figure: it needs about 2.3 GB and a dataset build of
// about a minute, so it is not run by default.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string_view>

#include "bench/fast_mode_main.h"
#include "core/block.h"
#include "core/platform/randomx_memory.h"
#include "core/pow.h"
#include "core/randomx_context.h"
#include "core/randomx_handles.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bits and time are fixed, so the headers of different threads differ only in the nonce. Thread 1
// starts at 1 << 40 (1099511627776) and would need that many increments to reach the start of
// thread 2.
tovu::BlockHeader BenchHeader(const benchmark::State& state) {
    tovu::BlockHeader header;
    header.bits = 0x207fffff;
    header.time = 1767225602;
    // Threads hash disjoint nonces, as the miner's workers do.
    header.nonce = static_cast<uint64_t>(state.thread_index()) << 40;
    return header;
}

// Built once and shared by all benchmark threads, like the miner's one context.
struct LightSetup {
    tovu::RandomXMiningContext context{tovu::SystemRandomXMiningBackend()};
    // Full-memory mode is masked out because the bare VM gets only a cache and a null dataset. The
    // cache and the VMs are created from these same flags, so they stay compatible.
    randomx_flags bareFlags =
        static_cast<randomx_flags>(static_cast<int>(randomx_get_flags()) & ~static_cast<int>(RANDOMX_FLAG_FULL_MEM));
    tovu::RandomXCachePtr bareCache;
    // Set last in the constructor, so it stays false when any step before it fails.
    bool ok = false;

    LightSetup() {
        if (!context.InitializeDefault()) return;
        bareCache.reset(randomx_alloc_cache(bareFlags));
        if (!bareCache) return;
        // Both sides must hash under the same key, or the comparison in the timed loop reports
        // that the hashes differ.
        const std::string_view key = tovu::RandomXKeyForNetwork(tovu::PowNetwork());
        randomx_init_cache(bareCache.get(), key.data(), key.size());
        ok = true;
    }
};

// Initialisation of a function-local static is thread-safe: the first thread to arrive builds the
// setup while the others wait. The one-thread and four-thread runs reuse it.
LightSetup& Light() {
    static LightSetup setup;
    return setup;
}

void BM_MiningContextVsBareLightMode(benchmark::State& state) {
    LightSetup& setup = Light();
    // A RandomX VM holds scratch state and cannot be shared, so each thread creates its own pair;
    // only the caches behind them are common.
    tovu::RandomXMiningVm vm;
    if (!setup.ok || !setup.context.CreateVm(vm)) {
        state.SkipWithError("cannot set up RandomX light mode");
        return;
    }
    tovu::RandomXVmPtr bare(randomx_create_vm(setup.bareFlags, setup.bareCache.get(), nullptr));
    if (!bare) {
        state.SkipWithError("cannot create a bare RandomX VM");
        return;
    }

    tovu::BlockHeader header = BenchHeader(state);
    // Two stopwatches kept by hand, as the benchmark's own timer would lump both hashes together.
    Clock::duration contextTime{}, bareTime{};
    for (auto _ : state) {
        ++header.nonce;
        tovu::Hash256 mined{};
        const Clock::time_point t0 = Clock::now();
        vm.HashHeader(header, mined);
        const Clock::time_point t1 = Clock::now();
        // Serialising for the bare hash falls between t1 and t2, so it counts towards neither sum.
        const tovu::Bytes bytes = tovu::SerializeBlockHeader(header);
        const Clock::time_point t2 = Clock::now();
        tovu::Hash256 plain{};
        randomx_calculate_hash(bare.get(), bytes.data(), bytes.size(), plain.data());
        const Clock::time_point t3 = Clock::now();
        if (mined != plain) state.SkipWithError("hashes differ");
        contextTime += t1 - t0;
        bareTime += t3 - t2;
    }
    // Each iteration makes one hash of either kind, so the iteration count serves both rates: 600
    // iterations with 3 s of context time give 200 hashes per second.
    const double n = static_cast<double>(state.iterations());
    const double contextRate = n / std::chrono::duration<double>(contextTime).count();
    const double bareRate = n / std::chrono::duration<double>(bareTime).count();
    // Per-thread figures, averaged over the threads.
    state.counters["context_hashes_per_s"] = benchmark::Counter(contextRate, benchmark::Counter::kAvgThreads);
    state.counters["bare_hashes_per_s"] = benchmark::Counter(bareRate, benchmark::Counter::kAvgThreads);
    // Each thread divides its own rates and the results are averaged. Without the flag the
    // threads' values would be summed, and four ratios near 1 would show as about 4.
    state.counters["ratio"] = benchmark::Counter(contextRate / bareRate, benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_MiningContextVsBareLightMode)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

struct FastSetup {
    tovu::RandomXMiningContext context{tovu::SystemRandomXMiningBackend()};
    double buildSeconds = 0;
    bool ok = false;

    FastSetup() {
        // The clock covers the whole of Initialize, so the reported build time includes any work
        // it does besides the dataset.
        const Clock::time_point start = Clock::now();
        ok = context.Initialize({.light = 0, .largePages = 1, .initThreads = 0});
        buildSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
};

void BM_MiningContextFastMode(benchmark::State& state) {
    // Built on first entry, so the dataset's memory is taken only if this benchmark runs, and
    // before the timed loop starts.
    static FastSetup setup;
    tovu::RandomXMiningVm vm;
    if (!setup.ok || !setup.context.CreateVm(vm)) {
        state.SkipWithError("cannot set up the mining context");
        return;
    }
    tovu::BlockHeader header = BenchHeader(state);
    tovu::Hash256 mined{}, light{};
    // The dataset must give the light-mode hashes the node checks against.
    if (!vm.HashHeader(header, mined) || !tovu::ComputePowHash(header, light) || mined != light) {
        state.SkipWithError("the fast-mode hash differs from the light-mode hash");
        return;
    }
    for (auto _ : state) {
        ++header.nonce;
        vm.HashHeader(header, mined);
        benchmark::DoNotOptimize(mined);
    }
    const tovu::RandomXMiningStatus status = setup.context.Status();
    // Iterations are summed over the threads, then divided by the time and the thread count: four
    // threads with 3000 each in 3 s give 12000 / 3 / 4 = 1000.
    state.counters["hashes_per_s_per_thread"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
    // The setup check tests only ok, so this counter is what tells whether the rate was measured
    // in fast mode.
    state.counters["fast"] = benchmark::Counter(status.fast, benchmark::Counter::kAvgThreads);
    state.counters["large_pages"] = benchmark::Counter(status.largePages, benchmark::Counter::kAvgThreads);
    state.counters["dataset_build_s"] = benchmark::Counter(setup.buildSeconds, benchmark::Counter::kAvgThreads);
}

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithFastMode(argc, argv, [] {
        // Registered from the callback, since the BENCHMARK macro would register it during static
        // initialisation, before the arguments are read.
        benchmark::RegisterBenchmark("BM_MiningContextFastMode", BM_MiningContextFastMode)
            ->Threads(1)
            ->Threads(4)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(3.0);
    });
}
