/*
 * Drives the mining context through a substitute backend that records each request and grants or
 * refuses it, so the fallbacks between fast and light mode, large and normal pages, and JIT and
 * interpreter can be checked on any machine. Initialisation picks the memory and keys the cache
 * once, and VMs are then created from it, one per thread. Other tests use the default backend and
 * compare the resulting hashes with the node's own proof of work. The last test covers the pure
 * arithmetic that divides the dataset build among threads.
 */
#include "core/randomx_context.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/block.h"
#include "core/pow.h"

namespace tovu {
namespace {

// The flags are held as plain ints because RandomX's enumeration would need a cast after each
// combination or mask.
constexpr int kLarge = RANDOMX_FLAG_LARGE_PAGES;
constexpr int kFull = RANDOMX_FLAG_FULL_MEM;
constexpr int kJit = RANDOMX_FLAG_JIT;
constexpr int kSecure = RANDOMX_FLAG_SECURE;
// 64 GiB is far above the fast-mode threshold of 2.5 GiB, so free memory does not decide the
// outcome unless a test lowers it.
constexpr uint64_t kPlenty = uint64_t{64} << 30;

// The flags every context starts from: the processor's recommendation without large pages and full memory.
int BaseFlags() { return static_cast<int>(randomx_get_flags()) & ~(kLarge | kFull); }

// Only the nonce varies, so equal nonces must give equal hashes under one key, whichever VM
// computes them.
BlockHeader SampleHeader(uint64_t nonce) {
    BlockHeader h;
    h.time = 1767225602;
    h.bits = 0x207fffff;
    h.nonce = nonce;
    return h;
}

// What a context asked of RandomX. The backend's closures point here, so it must outlive the context.
struct Calls {
    // VM creation may run on several threads, so the backend holds this while it records the flags
    // and asks refuseVm.
    std::mutex mutex;
    // Requests are listed in the order made, refused ones included, so a test can check the whole
    // fallback sequence.
    std::vector<int> cacheFlags;
    std::vector<int> datasetFlags;
    // Whether each cache and dataset asked for was to be advised into transparent huge pages.
    std::vector<bool> cacheAdvice;
    std::vector<bool> datasetAdvice;
    std::vector<int> vmFlags;
    // Counted even when the knobs skip the real keying.
    int cacheKeyings = 0;
    // VM creation with these flags fails as if the system refused.
    std::function<bool(int flags)> refuseVm = [](int) { return false; };
};

// The defaults describe a machine with ample memory and no large pages. The backend's closures
// keep their own copy, so changing a Knobs object after TestBackend has returned has no effect.
struct Knobs {
    bool memoryQueryOk = true;
    uint64_t freeBytes = kPlenty;
    // Real keying, needed before any VM is created; without it caches stay unkeyed and cost nothing.
    bool keyCaches = false;
    // Hand out a normal-page cache when large pages are asked for, as if the system granted them.
    bool grantLargePageCache = false;
};

// Memory as the knobs say, real caches, no dataset ever (the tests never build 2 GiB), large pages refused
// unless granted, and real VMs (in normal pages) unless refused.
RandomXMiningBackend TestBackend(Calls& calls, Knobs knobs) {
    RandomXMiningBackend b;
    b.freePhysicalMemory = [knobs](uint64_t& bytes) {
        // A failed query leaves 777 behind. The tests expect 0 to be reported, so a context that
        // used the output of a failed query would be noticed.
        bytes = knobs.memoryQueryOk ? knobs.freeBytes : 777;
        return knobs.memoryQueryOk;
    };
    b.memory.allocCache = [&calls, knobs](randomx_flags flags, bool advise, AddressRange&) -> randomx_cache* {
        // Recording comes before the decision, so refused requests are seen too.
        calls.cacheFlags.push_back(flags);
        calls.cacheAdvice.push_back(advise);
        if ((flags & kLarge) == 0) return randomx_alloc_cache(flags);
        if (!knobs.grantLargePageCache) return nullptr;
        // The flag is removed because real large pages must be reserved on the host. The context
        // still believes that it got them.
        return randomx_alloc_cache(static_cast<randomx_flags>(flags & ~kLarge));
    };
    b.initCache = [&calls, knobs](randomx_cache* cache, const void* key, size_t size) {
        ++calls.cacheKeyings;
        // Filling a real cache is slow, so it is done only for tests that go on to hash.
        if (knobs.keyCaches) randomx_init_cache(cache, key, size);
    };
    b.memory.allocDataset = [&calls](randomx_flags flags, bool advise) -> randomx_dataset* {
        calls.datasetFlags.push_back(flags);
        calls.datasetAdvice.push_back(advise);
        // With no dataset to be had, fast mode cannot succeed, and the tests observe the attempt
        // and the return to light mode.
        return nullptr;
    };
    b.createVm = [&calls](randomx_flags flags, randomx_cache* cache, randomx_dataset* dataset) -> randomx_vm* {
        {
            // The lock covers only the record and the refusal. The VM is built after it is
            // released, so threads do not wait for each other's creation.
            std::lock_guard<std::mutex> lock(calls.mutex);
            calls.vmFlags.push_back(flags);
            if (calls.refuseVm(flags)) return nullptr;
        }
        // The recorded flags keep the large-page bit, but the VM is built without it, so the test
        // does not depend on what the host has reserved.
        return randomx_create_vm(static_cast<randomx_flags>(flags & ~kLarge), cache, dataset);
    };
    return b;
}

void ExpectStatus(const RandomXMiningStatus& s, uint8_t fast, uint8_t largePages, uint8_t requested,
                  uint8_t fastUnavailable, uint64_t freeBytes, const char* what) {
    EXPECT_EQ(s.fast, fast) << what;
    EXPECT_EQ(s.largePages, largePages) << what;
    EXPECT_EQ(s.largePagesRequested, requested) << what;
    EXPECT_EQ(s.fastUnavailable, fastUnavailable) << what;
    EXPECT_EQ(s.freePhysicalBytes, freeBytes) << what;
}

// The threshold is 2684354560 bytes, or 2.5 GiB, and is inclusive: one byte less and no dataset is
// requested. A failing memory query does not rule fast mode out, so the dataset is still tried and
// 0 is reported as free.
TEST(RandomXMiningContext, ModeChoiceFollowsFreeMemoryAndTheLightOption) {
    const int full = BaseFlags() | kFull;
    struct Case {
        const char* what;
        bool queryOk;
        uint64_t freeBytes;
        uint8_t light;
        bool datasetTried;
        // The table expects 0 when light mode was asked for, 1 when option 0 ended in light mode,
        // and 3 when option 2 did.
        uint8_t fastUnavailable;
        uint64_t reportedFree;
    } cases[] = {
        {"one byte below the threshold", true, kRandomXFastModeMinFreeBytes - 1, 0, false, 1, 2684354559},
        {"exactly the threshold", true, kRandomXFastModeMinFreeBytes, 0, true, 1, 2684354560},
        {"nothing free, as in a container at its limit", true, 0, 0, false, 1, 0},
        {"failing memory query", false, 0, 0, true, 1, 0},
        {"light mode asked for", true, kPlenty, 1, false, 0, kPlenty},
        {"light 2 asks for fast mode", true, kPlenty, 2, true, 3, kPlenty},
    };
    for (const Case& c : cases) {
        Calls calls;
        RandomXMiningContext context(TestBackend(calls, {.memoryQueryOk = c.queryOk, .freeBytes = c.freeBytes}));
        ASSERT_TRUE(context.Initialize({.light = c.light, .largePages = 0, .initThreads = 0})) << c.what;
        EXPECT_EQ(calls.datasetFlags, c.datasetTried ? std::vector<int>{full} : std::vector<int>{}) << c.what;
        // Without a request for large pages, none of the recorded dataset requests may carry the
        // advice for huge pages.
        EXPECT_EQ(calls.datasetAdvice, std::vector<bool>(calls.datasetFlags.size(), false)) << c.what;
        EXPECT_EQ(calls.cacheAdvice, std::vector<bool>{false}) << c.what << ": no large pages, no huge pages";
        // No dataset can be had here, so every attempt ends in light mode.
        ExpectStatus(context.Status(), 0, 0, 0, c.fastUnavailable, c.reportedFree, c.what);
        EXPECT_EQ(calls.cacheFlags, std::vector<int>{BaseFlags()}) << c.what;
    }
}

TEST(RandomXMiningContext, RefusedLargePagesFallBackToNormalPages) {
    const int base = BaseFlags();
    struct Case {
        const char* what;
        uint8_t light;
        // Fast mode asks for the dataset twice, first with large pages and then without. Light
        // mode must not ask at all.
        std::vector<int> datasetFlags;
        uint8_t fastUnavailable;
    } cases[] = {
        {"fast mode", 0, {base | kFull | kLarge, base | kFull}, 1},
        {"light mode", 1, {}, 0},
    };
    for (const Case& c : cases) {
        Calls calls;
        // The caches here are never really keyed, so no VM may be built on them. Refusing each one
        // still records what was asked for.
        calls.refuseVm = [](int) { return true; };
        RandomXMiningContext context(TestBackend(calls, {}));
        ASSERT_TRUE(context.Initialize({.light = c.light, .largePages = 1, .initThreads = 0})) << c.what;
        EXPECT_EQ(calls.datasetFlags, c.datasetFlags) << c.what;
        // The normal-page cache is obtained first and the large-page one tried afterwards, so a
        // refusal leaves a usable cache in hand.
        EXPECT_EQ(calls.cacheFlags, (std::vector<int>{base, base | kLarge})) << c.what;
        // Where no large pages are reserved, the normal-page memory is to take transparent huge pages.
        EXPECT_EQ(calls.cacheAdvice, (std::vector<bool>{true, true})) << c.what;
        EXPECT_EQ(calls.datasetAdvice, std::vector<bool>(c.datasetFlags.size(), true)) << c.what;
        EXPECT_EQ(calls.cacheKeyings, 1) << c.what << ": the refused cache is never keyed";
        ExpectStatus(context.Status(), 0, 0, 1, c.fastUnavailable, kPlenty, c.what);

        // The VMs are asked for in normal pages.
        RandomXMiningVm vm;
        EXPECT_FALSE(context.CreateVm(vm)) << c.what;
        ASSERT_FALSE(calls.vmFlags.empty()) << c.what;
        // Since the large-page cache was refused, even the first VM attempt must leave the
        // large-page flag out.
        EXPECT_EQ(calls.vmFlags.front(), base) << c.what;
    }
}

TEST(RandomXMiningContext, SecondInitializeChangesNothing) {
    Calls calls;
    RandomXMiningContext context(TestBackend(calls, {}));
    ASSERT_TRUE(context.Initialize({.light = 1, .largePages = 0, .initThreads = 0}));
    // The second call asks for the opposite options and still returns true, but the first choice
    // stands: no further cache or dataset is requested and the status keeps its old values.
    EXPECT_TRUE(context.Initialize({.light = 0, .largePages = 1, .initThreads = 3}));
    ExpectStatus(context.Status(), 0, 0, 0, 0, kPlenty, "after the second call");
    EXPECT_EQ(calls.cacheFlags.size(), 1u);
    EXPECT_TRUE(calls.datasetFlags.empty());
}

// A failed initialisation must leave no trace in the status, so that a later call can start
// afresh.
TEST(RandomXMiningContext, StaysUninitialisedWhenNoCacheCanBeAllocated) {
    RandomXMiningBackend backend;
    int attempts = 0;
    backend.memory.allocCache = [&attempts](randomx_flags, bool, AddressRange&) -> randomx_cache* {
        ++attempts;
        return nullptr;
    };
    RandomXMiningContext context(backend);
    EXPECT_FALSE(context.Initialize({.light = 0, .largePages = 1, .initThreads = 0}));
    ExpectStatus(context.Status(), 0, 0, 0, 0, 0, "after the failure");
    RandomXMiningVm vm;
    EXPECT_FALSE(context.CreateVm(vm));
    EXPECT_TRUE(vm.Empty());
    // One attempt comes from Initialize and one from CreateVm. Large pages were asked for, yet
    // they add no attempt, because they are not tried once the normal cache has failed.
    EXPECT_EQ(attempts, 2) << "CreateVm tries to initialise again";
}

TEST(RandomXMiningVm, EmptyVmRefusesToHash) {
    RandomXMiningVm vm;
    Hash256 out{};
    // The filler shows that a refused hash leaves the output untouched, so callers have to look at
    // the return value.
    out.fill(0xab);
    EXPECT_FALSE(vm.HashHeader(SampleHeader(1), out));
    Hash256 untouched{};
    untouched.fill(0xab);
    EXPECT_EQ(out, untouched);
}

// One context serves all the threads while each thread makes its own VM, because a RandomX VM
// holds working memory that cannot be shared by concurrent hashes.
TEST(RandomXMiningContext, HashesOnSeveralThreadsLikeTheNodesProofOfWork) {
    RandomXMiningContext context;
    RandomXMiningVm first;
    ASSERT_TRUE(context.CreateVm(first)) << "an uninitialised context initialises itself";
    const RandomXMiningStatus status = context.Status();
    EXPECT_EQ(status.fast, 0);
    EXPECT_EQ(status.largePages, 0);
    EXPECT_EQ(status.largePagesRequested, 0);
    EXPECT_EQ(status.fastUnavailable, 0);

    constexpr int kThreads = 4;
    // Four threads with two headers each use the nonces 0 to 7. Thread 3, header 1 gets 3 * 2 + 1
    // = 7.
    constexpr int kPerThread = 2;
    std::array<std::array<Hash256, kPerThread>, kThreads> hashes{};
    std::array<bool, kThreads> ok{};
    {
        // A jthread joins when destroyed, so leaving this block waits for the workers before their
        // results are read.
        std::vector<std::jthread> workers;
        for (int t = 0; t < kThreads; ++t) {
            workers.emplace_back([&, t] {
                RandomXMiningVm vm;
                // Each worker writes only its own elements. That is free of races in an array of
                // bool, whereas a vector of bool packs neighbours into shared storage.
                ok[t] = context.CreateVm(vm);
                for (int i = 0; ok[t] && i < kPerThread; ++i) {
                    ok[t] = vm.HashHeader(SampleHeader(uint64_t(t * kPerThread + i)), hashes[t][i]);
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_TRUE(ok[t]) << "thread " << t;
        for (int i = 0; i < kPerThread; ++i) {
            Hash256 expected{};
            ASSERT_TRUE(ComputePowHash(SampleHeader(uint64_t(t * kPerThread + i)), expected));
            EXPECT_EQ(hashes[t][i], expected) << "thread " << t << " header " << i;
        }
    }

    // Moving hands the VM over and leaves the source empty. The source then refuses to hash, and
    // the new owner gives the same hash for nonce 0 as thread 0 did.
    RandomXMiningVm moved = std::move(first);
    Hash256 hash{};
    EXPECT_TRUE(first.Empty());
    EXPECT_FALSE(first.HashHeader(SampleHeader(0), hash));
    ASSERT_TRUE(moved.HashHeader(SampleHeader(0), hash));
    EXPECT_EQ(hash, hashes[0][0]);
}

TEST(RandomXMiningContext, KeyIsReadOnceAtInitialisation) {
    // The network is shared by the process and an ASSERT may return early, so a destructor puts
    // Mainnet back.
    struct RestoreMainnet {
        ~RestoreMainnet() { SetPowNetwork(NetworkType::Mainnet); }
    } restore;
    SetPowNetwork(NetworkType::Regtest);
    RandomXMiningContext context;
    // Large pages as the machine really answers: granted or not, the context must hash the same.
    ASSERT_TRUE(context.Initialize({.light = 1, .largePages = 1, .initThreads = 0}));
    EXPECT_EQ(context.Status().largePagesRequested, 1);
    // The switch comes after Initialize and before CreateVm. If the key were read again at VM
    // creation, the hash would match Mainnet's instead.
    SetPowNetwork(NetworkType::Mainnet);

    RandomXMiningVm vm;
    ASSERT_TRUE(context.CreateVm(vm));
    Hash256 mined{}, mainnet{}, regtest{};
    ASSERT_TRUE(vm.HashHeader(SampleHeader(9), mined));
    ASSERT_TRUE(ComputePowHash(SampleHeader(9), mainnet));
    // The node's own hash follows the current network, so it is computed under both settings to
    // give one value to match and one to differ from.
    SetPowNetwork(NetworkType::Regtest);
    ASSERT_TRUE(ComputePowHash(SampleHeader(9), regtest));
    EXPECT_EQ(mined, regtest);
    EXPECT_NE(mined, mainnet);
}

TEST(RandomXMiningContext, VmCreationDropsJitThenLargePagesAndKeepsTheOldVmOnFailure) {
    const int base = BaseFlags();
    // Without the JIT flag the first two attempts would not differ as the table expects, so the
    // sequence cannot be tested.
    if ((base & kJit) == 0) GTEST_SKIP() << "RandomX recommends no JIT on this machine";
    Calls calls;
    // Real VMs hash here, so the cache must truly be keyed, and the large-page cache is granted so
    // that VMs are first asked for with large pages.
    RandomXMiningContext context(TestBackend(calls, {.keyCaches = true, .grantLargePageCache = true}));
    ASSERT_TRUE(context.Initialize({.light = 1, .largePages = 1, .initThreads = 0}));
    const RandomXMiningStatus before = context.Status();
    ExpectStatus(before, 0, 1, 1, 0, kPlenty, "large-page cache granted");

    const int withLarge = base | kLarge;
    // The secure flag governs only how JIT code pages are protected, so it is dropped together
    // with the JIT.
    const int noJit = withLarge & ~(kJit | kSecure);
    // Attempts go from large pages with JIT, to large pages without JIT, to normal pages with JIT
    // again. Refusing large pages therefore fails the first two and succeeds on the third, while
    // refusing the JIT already succeeds on the second, with the interpreter.
    struct Step {
        const char* what;
        std::function<bool(int)> refuse;
        bool created;
        std::vector<int> attempts;
    } steps[] = {
        {"large-page VMs refused", [](int f) { return (f & kLarge) != 0; }, true, {withLarge, noJit, base}},
        {"JIT refused", [](int f) { return (f & kJit) != 0; }, true, {withLarge, noJit}},
        {"everything refused", [](int) { return true; }, false, {withLarge, noJit, base}},
    };
    RandomXMiningVm vm;
    Hash256 reference{};
    for (const Step& s : steps) {
        calls.vmFlags.clear();
        calls.refuseVm = s.refuse;
        // A new empty VM for each step makes a failed creation visible, as nothing from an earlier
        // step could be left in it.
        RandomXMiningVm fresh;
        const bool created = context.CreateVm(fresh);
        EXPECT_EQ(created, s.created) << s.what;
        EXPECT_EQ(calls.vmFlags, s.attempts) << s.what;
        if (!created) {
            EXPECT_TRUE(fresh.Empty()) << s.what;
            continue;
        }
        Hash256 hash{};
        ASSERT_TRUE(fresh.HashHeader(SampleHeader(5), hash)) << s.what;
        // The first successful step supplies the reference hash, and a later success must
        // reproduce it.
        if (vm.Empty()) {
            reference = hash;
        } else {
            EXPECT_EQ(hash, reference) << s.what << ": the interpreter hashes like the JIT";
        }
        // Keeping the latest working VM gives the check after the loop something to lose.
        vm = std::move(fresh);
    }
    // A failed CreateVm leaves the caller's VM as it was.
    calls.refuseVm = [](int) { return true; };
    EXPECT_FALSE(context.CreateVm(vm));
    Hash256 again{};
    ASSERT_TRUE(vm.HashHeader(SampleHeader(5), again));
    EXPECT_EQ(again, reference);

    // The status describes what initialisation obtained, so the attempts made for single VMs must
    // not alter it.
    const RandomXMiningStatus after = context.Status();
    ExpectStatus(after, before.fast, before.largePages, before.largePagesRequested, before.fastUnavailable,
                 before.freePhysicalBytes, "VM fallbacks leave the status alone");
}

// Slices must cover each item exactly once: a gap would leave part of the dataset unfilled and
// give wrong hashes, and an overlap would have two threads writing the same items.
TEST(RandomXDataset, BuildIsSplitIntoEqualContiguousSlices) {
    constexpr uint64_t kItems = 34078719;
    EXPECT_EQ(randomx_dataset_item_count(), kItems);

    // Zero asked means the hardware count, and at least one thread if that is unknown too. The
    // result is capped at the number of items, so 8 threads for 3 items become 3.
    struct Threads {
        uint64_t initThreads, hardware, items, expected;
    } threadCases[] = {
        {0, 0, kItems, 1}, {0, 16, kItems, 16}, {4, 16, kItems, 4}, {uint64_t{1} << 40, 16, kItems, kItems},
        {8, 16, 3, 3},
    };
    for (const Threads& c : threadCases) {
        EXPECT_EQ(RandomXDatasetThreadCount(c.initThreads, c.hardware, c.items), c.expected)
            << c.initThreads << " asked, " << c.hardware << " hardware";
    }

    // Slice k begins at k * items / threads, rounded down. With four threads a quarter is
    // 8519679.75 items, so the second slice begins at 8519679 and the third at 17039359, and the
    // first slice is one item shorter than the others.
    struct Slice {
        uint64_t threads, k, begin, end;
    } sliceCases[] = {
        {4, 0, 0, 8519679},       {4, 1, 8519679, 17039359}, {4, 2, 17039359, 25559039},
        {4, 3, 25559039, kItems}, {5, 0, 0, 6815743},        {1, 0, 0, kItems},
    };
    for (const Slice& c : sliceCases) {
        const RandomXDatasetSlice s = RandomXDatasetSliceOf(c.k, c.threads, kItems);
        EXPECT_EQ(s.begin, c.begin) << c.threads << " threads, slice " << c.k;
        EXPECT_EQ(s.end, c.end) << c.threads << " threads, slice " << c.k;
    }

    for (uint64_t threads : {1u, 3u, 7u, 15u, 64u}) {
        // The extremes start at opposite ends, so the first slice sets both of them.
        uint64_t next = 0, smallest = kItems, largest = 0;
        for (uint64_t k = 0; k < threads; ++k) {
            const RandomXDatasetSlice s = RandomXDatasetSliceOf(k, threads, kItems);
            // Each slice must begin where the previous one ended. Together with the final check
            // against the item count, this proves full coverage without overlap.
            EXPECT_EQ(s.begin, next) << threads << " threads, slice " << k;
            smallest = std::min(smallest, s.end - s.begin);
            largest = std::max(largest, s.end - s.begin);
            next = s.end;
        }
        EXPECT_EQ(next, kItems) << threads << " threads";
        // Sizes may differ by one item at most, so no thread is left with a noticeably longer
        // share of the build.
        EXPECT_LE(largest - smallest, 1u) << threads << " threads";
    }
}

}  // namespace
}  // namespace tovu
