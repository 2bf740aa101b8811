// RandomX's cache and dataset are advised into transparent huge pages before they are filled, where the kernel
// offers them, and stay in normal pages, without a word, where it does not.
#include "core/platform/randomx_memory.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "core/block.h"
#include "core/platform/memory_status.h"
#include "core/pow.h"
#include "core/randomx_context.h"
#include "core/randomx_handles.h"
#include "tests/support/huge_pages.h"

namespace tovu {
namespace {

// 256 MiB, or 268435456 bytes, is the least a mapping must span in these tests to count as the
// cache. The upper bounds are given as this size plus some slack.
constexpr uint64_t kCacheBytes = uint64_t{256} << 20;

// A full-memory VM reads a dataset, and HashWith passes none, so the flag is masked out whatever
// the processor's recommendation holds.
randomx_flags LightFlags() {
    return static_cast<randomx_flags>(static_cast<int>(randomx_get_flags()) & ~RANDOMX_FLAG_FULL_MEM);
}

// The fields are fixed, so hashes made from different caches, and in different tests, can be
// compared directly.
BlockHeader SampleHeader() {
    BlockHeader h;
    h.time = 1767225602;
    h.bits = 0x207fffff;
    h.nonce = 77;
    return h;
}

// The cache must already be keyed, since a light VM derives its dataset items from it. The VM
// flags are the same for each cache, which leaves the cache's memory as the only difference
// between two results.
Hash256 HashWith(randomx_cache* cache) {
    RandomXVmPtr vm(randomx_create_vm(LightFlags(), cache, nullptr));
    Hash256 hash{};
    if (!vm) return hash;
    const Bytes bytes = SerializeBlockHeader(SampleHeader());
    randomx_calculate_hash(vm.get(), bytes.data(), bytes.size(), hash.data());
    return hash;
}

// What advice achieves depends on the host kernel's setting, so the expected value is worked out
// at run time instead of being fixed.
RandomXPages PagesAdviceGets() {
    return test::AdvisedMemoryMayGetHugePages() ? RandomXPages::TransparentHuge : RandomXPages::Normal;
}

// Both caches stay allocated for the whole test, so their ranges can be checked against each other
// and their hashes compared.
TEST(RandomXMemory, CacheIsFoundAndAdvisedBeforeItIsFilled) {
    const randomx_flags flags = LightFlags();
    AddressRange advisedMemory, plainMemory;
    RandomXCachePtr advised(AllocRandomXCache(flags, true, advisedMemory));
    RandomXCachePtr plain(AllocRandomXCache(flags, false, plainMemory));
    ASSERT_TRUE(advised && plain);
    // The range found must be at least 256 MiB and under 260 MiB. A larger one would mean that a
    // neighbouring mapping had been taken in, and advice would then reach memory that is not the
    // cache's.
    for (const AddressRange& memory : {advisedMemory, plainMemory}) {
        EXPECT_GE(memory.Bytes(), kCacheBytes);
        EXPECT_LT(memory.Bytes(), kCacheBytes + (uint64_t{4} << 20)) << "only the cache's own mapping";
    }
    // The ranges are half-open, so one may end exactly where the other begins. An overlap would
    // mean that the second allocation was credited with the first one's memory.
    EXPECT_TRUE(advisedMemory.end <= plainMemory.begin || plainMemory.end <= advisedMemory.begin);

    const std::string_view key = RandomXKeyForNetwork(NetworkType::Mainnet);
    // One key fills both caches, so any difference between the final hashes could only come from
    // the memory behind them.
    randomx_init_cache(advised.get(), key.data(), key.size());
    randomx_init_cache(plain.get(), key.data(), key.size());
    // Advice given after the fill would leave the filled pages small.
    EXPECT_EQ(RandomXPagesInUse(flags, advisedMemory), PagesAdviceGets());
    // In the "always" mode the kernel may hand out huge pages without being advised, so the plain
    // cache proves nothing there.
    if (test::TransparentHugePageMode() != "always") {
        EXPECT_EQ(RandomXPagesInUse(flags, plainMemory), RandomXPages::Normal);
    }
    EXPECT_EQ(HashWith(advised.get()), HashWith(plain.get()));
}

// The table fixes how much excess is tolerated: 0x14000 bytes (80 KiB) beyond the cache still
// counts as the cache, while 8 MiB beyond it does not. Two ranges of cache size are ambiguous, so
// neither is taken.
TEST(RandomXMemory, OnlyAFreshRangeOfTheCachesOwnSizeIsTakenForIt) {
    constexpr uintptr_t kBase = 0x7f0000000000;
    const AddressRange cache{kBase, kBase + kCacheBytes + 4096};
    const AddressRange small{0x7e0000000000, 0x7e0000018000};
    struct Case {
        const char* name;
        std::vector<AddressRange> fresh;
        bool found;
    } cases[] = {
        {"the cache and the JIT's code", {small, cache}, true},
        {"exactly the cache", {{kBase, kBase + kCacheBytes}}, true},
        {"the cache merged with the JIT's code beside it", {{kBase, kBase + kCacheBytes + 0x14000}}, true},
        {"nothing large", {small}, false},
        {"another thread's mapping merged with it", {{kBase, kBase + kCacheBytes + (uint64_t{8} << 20)}}, false},
        {"another large mapping beside it", {cache, {0x7d0000000000, 0x7d0000000000 + kCacheBytes}}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        // The starting range spans one byte, so the zero-length check below shows that a failed
        // search clears its output and doesn't merely leave it alone.
        AddressRange memory{1, 2};
        EXPECT_EQ(FindRandomXCacheMapping(c.fresh, memory), c.found) << c.name;
        if (c.found) {
            EXPECT_GE(memory.Bytes(), kCacheBytes) << c.name;
        } else {
            EXPECT_EQ(memory.Bytes(), 0u) << c.name;
        }
    }
}

TEST(RandomXMemory, NodesCacheReportsItsPagesAndFallsBackSilentlyWhereRefused) {
    // The proof-of-work cache is shared by the whole process. Releasing it first removes whatever
    // an earlier test left, which the next check depends on.
    ReleasePowVm();
    RandomXPages pages{};
    EXPECT_FALSE(PowCachePages(pages)) << "no cache before the first hash";
    // Made ahead of any hash, as the node's start-up makes it.
    const uint64_t hashes = HeaderHashCount();
    // The hash count is read before and after, which shows that preparing the cache computes no
    // header hash.
    ASSERT_TRUE(PreparePowCache());
    ASSERT_TRUE(PowCachePages(pages));
    EXPECT_EQ(pages, PagesAdviceGets());
    EXPECT_EQ(HeaderHashCount(), hashes);
    Hash256 huge{};
    ASSERT_TRUE(ComputePowHash(SampleHeader(), huge));
    ASSERT_TRUE(PowCachePages(pages));
    EXPECT_EQ(pages, PagesAdviceGets());

    // The cache has to go before huge pages are refused. Otherwise the next hash would reuse the
    // one already sitting in them.
    ReleasePowVm();
    // The refusal lasts as long as this object, so it covers the cache built by the hash below.
    const test::HugePagesRefused refused;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Hash256 normal{};
    // Results are kept in variables and asserted after both captures have ended. An assertion that
    // returned early here would leave the output streams captured.
    const bool hashed = ComputePowHash(SampleHeader(), normal);
    const bool reported = PowCachePages(pages);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(hashed);
    EXPECT_EQ(normal, huge);
    ASSERT_TRUE(reported);
    EXPECT_EQ(pages, RandomXPages::Normal);
    ReleasePowVm();
}

TEST(RandomXMemory, NodesCacheInRandomXsOwnMemoryHashesAlikeAndClaimsNoHugePages) {
    // The destructor also runs when an ASSERT returns early, so later tests get the system memory
    // back. It releases the cache first, so the next one is built through the restored functions.
    struct RestoreSystemMemory {
        ~RestoreSystemMemory() {
            ReleasePowVm();
            SetPowMemory(SystemRandomXMemory());
        }
    } restore;
    ReleasePowVm();
    Hash256 system{};
    ASSERT_TRUE(ComputePowHash(SampleHeader(), system));

    ReleasePowVm();
    // A default-made RandomXMemory replaces the system's functions. The release before it forces a
    // new cache to be allocated under that setting.
    SetPowMemory(RandomXMemory{});
    Hash256 plain{};
    ASSERT_TRUE(ComputePowHash(SampleHeader(), plain));
    EXPECT_EQ(plain, system);
    RandomXPages pages{};
    ASSERT_TRUE(PowCachePages(pages));
    EXPECT_EQ(pages, RandomXPages::Normal) << "nothing is known of memory RandomX allocated itself";
}

TEST(RandomXMemory, MiningContextsLightCacheTakesHugePagesWhenLargePagesAreAskedFor) {
    struct Case {
        uint8_t largePages;
        uint8_t hugePages;
    } cases[] = {
        {1, static_cast<uint8_t>(test::AdvisedMemoryMayGetHugePages() ? 1 : 0)},
        {0, 0},
    };
    for (const Case& c : cases) {
        // Without advice, huge pages can be ruled out only if the kernel does not give them to
        // everyone.
        if (c.largePages == 0 && test::TransparentHugePageMode() == "always") continue;
        RandomXMiningContext context(SystemRandomXMiningBackend());
        ASSERT_TRUE(context.Initialize({.light = 1, .largePages = c.largePages, .initThreads = 0}));
        const RandomXMiningStatus status = context.Status();
        if (status.largePages != 0) continue;  // reserved large pages, where the system has them
        EXPECT_EQ(status.hugePages, c.hugePages) << "large pages asked: " << int{c.largePages};
    }
}

// Allocated only, never filled: the dataset's 2 GiB stay untouched address space.
TEST(RandomXMemory, DatasetIsAdvisedBeforeItIsFilled) {
    // Two datasets are held at once, each a little over 2 GiB, which is why the skip message
    // speaks of 4 GiB.
    const randomx_flags full = static_cast<randomx_flags>(LightFlags() | RANDOMX_FLAG_FULL_MEM);
    RandomXDatasetPtr advised(AllocRandomXDataset(full, true));
    RandomXDatasetPtr plain(AllocRandomXDataset(full, false));
    if (!advised || !plain) GTEST_SKIP() << "the system refuses 4 GiB of address space";
    const AddressRange advisedMemory = RandomXDatasetMemory(advised.get());
    // With 34078719 items of 64 bytes, the range must be 2181038016 bytes long.
    EXPECT_EQ(advisedMemory.Bytes(), uint64_t{randomx_dataset_item_count()} * RANDOMX_DATASET_ITEM_SIZE);
    // Eligibility is tested instead of actual use, because untouched memory has no pages behind it
    // yet.
    EXPECT_EQ(HugePageUseOf(advisedMemory).eligible, test::AdvisedMemoryMayGetHugePages());
    if (test::TransparentHugePageMode() != "always") {
        EXPECT_FALSE(HugePageUseOf(RandomXDatasetMemory(plain.get())).eligible);
    }
}

}  // namespace
}  // namespace tovu
