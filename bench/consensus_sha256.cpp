// Consensus SHA-256 throughput over the input sizes the system hashes: merkle pairs, headers, transactions.
#include <benchmark/benchmark.h>

#include "bench/bench_main.h"
#include "core/hash.h"

namespace {

void BM_ConsensusSha256(benchmark::State& state) {
    const tovu::Bytes input(static_cast<size_t>(state.range(0)), 0x5a);
    for (auto _ : state) benchmark::DoNotOptimize(tovu::ConsensusSha256(input));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// SHA-256 padding adds at least 9 bytes, so 64 bytes fill two 64-byte blocks and 121 fill three;
// at 1 MiB the padding hardly counts.
BENCHMARK(BM_ConsensusSha256)->Arg(64)->Arg(121)->Arg(7500)->Arg(1 << 20);

void BM_ConsensusSha256Pair(benchmark::State& state) {
    tovu::Hash256 a{}, b{};
    b.fill(1);
    // Each digest is the next left input, so a hash cannot start before the previous one ends and
    // the figure is for dependent hashes.
    for (auto _ : state) benchmark::DoNotOptimize(a = tovu::ConsensusSha256Pair(a, b));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ConsensusSha256Pair);

}  // namespace

TOVU_BENCHMARK_MAIN()
