// The start-up report of the RandomX mode, with the notes on falling back from fast mode or from large pages, and
// the pages in use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/platform/memory_status.h"
#include "core/platform/randomx_memory.h"
#include "core/randomx_context.h"
#include "miner/miner_app.h"
#include "tests/support/temp_dir.h"

namespace tovu {
namespace {

TEST(MiningModeReport, ModeLineAndFallbackNotes) {
    MinerOptions largePages;
    largePages.threads = 4;
    MinerOptions normalPages = largePages;
    normalPages.largePages = 0;
    struct Case {
        const char* name;
        RandomXMiningStatus status;
        MinerOptions options;
        std::string text;
    };
    const std::string noLarge =
        "note: large pages unavailable; using normal pages (see README for how to enable them)\n";
    const std::string normal = "RandomX memory: normal pages\n";
    const std::string huge = "RandomX memory: transparent huge pages\n";
    const Case cases[] = {
        {"fast with large pages",
         {.fast = 1, .largePages = 1, .largePagesRequested = 1},
         largePages,
         "mode=fast large_pages=on init=12.3s threads=4\nRandomX memory: large pages\n"},
        {"fast without large pages",
         {.fast = 1, .largePagesRequested = 1},
         largePages,
         "mode=fast large_pages=off init=12.3s threads=4\n" + noLarge + normal},
        {"fast in transparent huge pages",
         {.fast = 1, .largePagesRequested = 1, .hugePages = 1},
         largePages,
         "mode=fast large_pages=off init=12.3s threads=4\n" + noLarge + huge},
        {"too little memory for fast mode",
         {.largePagesRequested = 0, .fastUnavailable = 1, .freePhysicalBytes = 2147483647},
         normalPages,
         "mode=light large_pages=off init=12.3s threads=4\n"
         "note: fast mode unavailable (free RAM 2047 MiB, need about 2560); using light mode\n" +
             normal},
        {"light as asked, normal pages", {}, normalPages, "mode=light large_pages=off init=12.3s threads=4\n" + normal},
    };
    for (const Case& c : cases) EXPECT_EQ(MiningModeLines(c.status, c.options, 12.34), c.text) << c.name;
}

// The kernel kills a process that builds the 2 GiB dataset in a container with no room left, so a container at its
// limit is short of memory, while one whose limit cannot be read leaves the figure unknown and fast mode is tried.
TEST(MiningModeReport, AContainerAtItsMemoryLimitMinesInLightMode) {
    const test::TempDir dir;
    dir.Write("full/box/memory.max", "4294967296\n");
    dir.Write("full/box/memory.current", "4294967296\n");
    dir.Write("full/box/memory.stat", "anon 4294967296\ninactive_file 0\n");
    dir.Write("open/box/memory.max", "max\n");
    dir.Write("open/box/memory.current", "4294967296\n");
    struct Case {
        const char* name;
        const char* tree;
        int datasetsTried;
    } cases[] = {
        {"at the limit", "full", 0},
        {"no limit that can be read", "open", 1},
    };
    MinerOptions options;
    options.threads = 2;
    options.light = 0;
    options.largePages = 0;
    for (const Case& c : cases) {
        const std::string mountinfo = "31 25 0:26 / " + dir.Sub(c.tree) + " rw,nosuid - cgroup2 cgroup2 rw\n";
        RandomXMiningBackend backend = SystemRandomXMiningBackend();
        backend.freePhysicalMemory = [mountinfo](uint64_t& bytes) {
            return CgroupMemoryHeadroom("0::/box\n", mountinfo, bytes);
        };
        int datasetsTried = 0;
        // No dataset is ever given, so a try ends in light mode too; the count tells whether it was made.
        backend.memory.allocDataset = [&datasetsTried](randomx_flags, bool) -> randomx_dataset* {
            ++datasetsTried;
            return nullptr;
        };
        backend.initCache = [](randomx_cache*, const void*, size_t) {};
        RandomXMiningContext context(backend);
        ASSERT_TRUE(context.Initialize({.light = 0, .largePages = 0, .initThreads = 0})) << c.name;
        EXPECT_EQ(datasetsTried, c.datasetsTried) << c.name;
        const std::string lines = MiningModeLines(context.Status(), options, 0.0);
        EXPECT_TRUE(
            lines.starts_with("mode=light large_pages=off init=0.0s threads=2\n"
                              "note: fast mode unavailable (free RAM 0 MiB, need about 2560); using light mode\n"))
            << c.name << "\n"
            << lines;
    }
}

}  // namespace
}  // namespace tovu
