#pragma once
// The main of a benchmark whose fast-mode cases need about 2.3 GiB and a dataset build, so that they run only
// when `--fast-mode` is given.
#include <string_view>
#include <vector>

#include "bench/bench_main.h"

// Calls `registerFastMode` when the arguments hold `--fast-mode`, then runs the benchmarks the other arguments
// select.
template <typename Register>
int RunBenchmarksWithFastMode(int argc, char** argv, Register registerFastMode) {
    bool fastMode = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::string_view(argv[i]) == "--fast-mode") {
            fastMode = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (fastMode) registerFastMode();
    args.push_back(nullptr);
    return tovu::bench::RunBenchmarks(static_cast<int>(args.size()) - 1, args.data());
}
