#pragma once
// The main of every benchmark. The proof of work hashes in the system's RandomX memory, as the node's start-up
// wires it, so that the figures are the node's.
#include <benchmark/benchmark.h>

#include "core/platform/randomx_memory.h"
#include "core/pow.h"

namespace tovu::bench {

// Runs the benchmarks the arguments select.
inline int RunBenchmarks(int argc, char** argv) {
    SetPowMemory(SystemRandomXMemory());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace tovu::bench

#define TOVU_BENCHMARK_MAIN() \
    int main(int argc, char** argv) { return tovu::bench::RunBenchmarks(argc, argv); }
