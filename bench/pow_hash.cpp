// ComputePowHash against a bare RandomX light-mode loop over the same header bytes, interleaved in one run so
// that both see the same machine state. "ratio" is ComputePowHash's rate over the bare rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string_view>

#include "core/block.h"
#include "core/pow.h"
#include "core/randomx_handles.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_ComputePowHashVsBareLightMode(benchmark::State& state) {
    tovu::BlockHeader header;
    header.bits = 0x207fffff;
    header.time = 1767225602;

    const randomx_flags flags =
        static_cast<randomx_flags>(static_cast<int>(randomx_get_flags()) & ~static_cast<int>(RANDOMX_FLAG_FULL_MEM));
    tovu::RandomXCachePtr cache(randomx_alloc_cache(flags));
    if (!cache) {
        state.SkipWithError("cannot allocate a RandomX cache");
        return;
    }
    const std::string_view key = tovu::RandomXKeyForNetwork(tovu::PowNetwork());
    randomx_init_cache(cache.get(), key.data(), key.size());
    tovu::RandomXVmPtr vm(randomx_create_vm(flags, cache.get(), nullptr));
    tovu::Hash256 pow{};
    if (!vm || !tovu::ComputePowHash(header, pow)) {  // also builds the shared cache outside the timing
        state.SkipWithError("cannot create a RandomX VM");
        return;
    }

    Clock::duration powTime{}, bareTime{};
    for (auto _ : state) {
        ++header.nonce;
        const Clock::time_point t0 = Clock::now();
        tovu::ComputePowHash(header, pow);
        const Clock::time_point t1 = Clock::now();
        const tovu::Bytes bytes = tovu::SerializeBlockHeader(header);
        const Clock::time_point t2 = Clock::now();
        tovu::Hash256 bare{};
        randomx_calculate_hash(vm.get(), bytes.data(), bytes.size(), bare.data());
        const Clock::time_point t3 = Clock::now();
        if (bare != pow) state.SkipWithError("hashes differ");
        powTime += t1 - t0;
        bareTime += t3 - t2;
    }
    const double n = static_cast<double>(state.iterations());
    const double powRate = n / std::chrono::duration<double>(powTime).count();
    const double bareRate = n / std::chrono::duration<double>(bareTime).count();
    state.counters["pow_hashes_per_s"] = powRate;
    state.counters["bare_hashes_per_s"] = bareRate;
    state.counters["ratio"] = powRate / bareRate;
}
BENCHMARK(BM_ComputePowHashVsBareLightMode)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
