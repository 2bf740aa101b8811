// ComputePowHash, whose light cache is advised into transparent huge pages, against a bare RandomX light-mode
// loop over the same header bytes on a cache advised the same way, interleaved in one run so that both see the
// same machine state. "advised" lets the kernel grant the huge pages; "refused" switches them off for this
// process while the node's cache is built, as on a system without them, so its cache is in normal pages (the
// bare cache keeps the huge pages it already has). "ratio" is ComputePowHash's rate over the bare rate;
// "huge_pages" is 1 when the node's cache is mostly in transparent huge pages.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>

#include <chrono>
#include <string_view>

#include "bench/bench_main.h"
#include "core/block.h"
#include "core/platform/randomx_memory.h"
#include "core/pow.h"
#include "core/randomx_handles.h"

namespace {

using Clock = std::chrono::steady_clock;

randomx_flags LightFlags() {
    return static_cast<randomx_flags>(static_cast<int>(randomx_get_flags()) & ~static_cast<int>(RANDOMX_FLAG_FULL_MEM));
}

// The bare loop's cache and VM, built once with transparent huge pages allowed.
struct BareLight {
    tovu::RandomXCachePtr cache;
    tovu::RandomXVmPtr vm;
    tovu::RandomXPages pages = tovu::RandomXPages::Normal;

    BareLight() {
        tovu::AddressRange memory;
        cache.reset(tovu::AllocRandomXCache(LightFlags(), /*adviseHugePages=*/true, memory));
        if (!cache) return;
        const std::string_view key = tovu::RandomXKeyForNetwork(tovu::PowNetwork());
        randomx_init_cache(cache.get(), key.data(), key.size());
        pages = tovu::RandomXPagesInUse(LightFlags(), memory);
        vm.reset(randomx_create_vm(LightFlags(), cache.get(), nullptr));
    }
};

// The node's cache built again, with transparent huge pages allowed or refused for the process meanwhile.
bool RebuildNodeCache(bool allowHugePages, const tovu::BlockHeader& header) {
    tovu::ReleasePowVm();
    if (!allowHugePages) prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    tovu::Hash256 pow{};
    const bool ok = tovu::ComputePowHash(header, pow);
    prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    return ok;
}

void BM_ComputePowHashVsBareLightMode(benchmark::State& state) {
    static BareLight bare;
    const bool advised = state.range(0) != 0;
    tovu::BlockHeader header;
    header.bits = 0x207fffff;
    header.time = 1767225602;
    if (!bare.vm) {
        state.SkipWithError("cannot set up a bare RandomX VM");
        return;
    }
    // Outside the timing.
    if (!RebuildNodeCache(advised, header)) {
        state.SkipWithError("cannot build the node's light cache");
        return;
    }

    Clock::duration powTime{}, bareTime{};
    tovu::Hash256 pow{};
    for (auto _ : state) {
        ++header.nonce;
        const Clock::time_point t0 = Clock::now();
        tovu::ComputePowHash(header, pow);
        const Clock::time_point t1 = Clock::now();
        const tovu::Bytes bytes = tovu::SerializeBlockHeader(header);
        const Clock::time_point t2 = Clock::now();
        tovu::Hash256 plain{};
        randomx_calculate_hash(bare.vm.get(), bytes.data(), bytes.size(), plain.data());
        const Clock::time_point t3 = Clock::now();
        if (plain != pow) state.SkipWithError("hashes differ");
        powTime += t1 - t0;
        bareTime += t3 - t2;
    }
    const double n = static_cast<double>(state.iterations());
    const double powRate = n / std::chrono::duration<double>(powTime).count();
    const double bareRate = n / std::chrono::duration<double>(bareTime).count();
    tovu::RandomXPages pages = tovu::RandomXPages::Normal;
    tovu::PowCachePages(pages);
    state.counters["pow_hashes_per_s"] = powRate;
    state.counters["bare_advised_hashes_per_s"] = bareRate;
    state.counters["ratio"] = powRate / bareRate;
    state.counters["huge_pages"] = pages == tovu::RandomXPages::TransparentHuge ? 1 : 0;
    state.counters["bare_huge_pages"] = bare.pages == tovu::RandomXPages::TransparentHuge ? 1 : 0;
    state.SetLabel(advised ? "advised" : "refused");
}
BENCHMARK(BM_ComputePowHashVsBareLightMode)
    ->ArgName("advice")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace

TOVU_BENCHMARK_MAIN()
