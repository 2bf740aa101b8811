// The start-up report of the RandomX mode, with the notes on falling back from fast mode or from large pages, and
// the pages in use.
#include <gtest/gtest.h>

#include <string>

#include "miner/miner_app.h"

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

}  // namespace
}  // namespace tovu
