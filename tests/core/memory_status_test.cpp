/*
 * Checks the parser that finds the MemAvailable line in meminfo text and turns its kB figure into
 * bytes, then asks the running machine for a real figure.
 */
#include "core/platform/memory_status.h"

#include <gtest/gtest.h>

namespace tovu {
namespace {

// One kB is 1024 bytes, so 17 kB gives 17408. The figure 18014398509481984 is 2^54 and fits by
// itself, but times 2^10 it is 2^64, one more than a uint64_t holds; the row of nines is too large
// even before scaling.
TEST(MemoryStatus, ReadsMemAvailableInBytes) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t bytes;
    } cases[] = {
        {"MemTotal:       32768000 kB\nMemFree:         1000 kB\nMemAvailable:    2621440 kB\nBuffers: 1 kB\n", true,
         2684354560},
        {"MemAvailable: 0 kB", true, 0},
        {"MemAvailable:\t17 kB\n", true, 17408},
        {"MemTotal: 5 kB\nMemFree: 4 kB\n", false, 0},  // kernels before MemAvailable
        {"XMemAvailable: 5 kB\n", false, 0},            // only a line that starts with the key counts
        {"MemAvailable: kB\n", false, 0},               // no number
        {"MemAvailable: 12 MB\n", false, 0},            // unknown unit
        {"MemAvailable: 12x kB\n", false, 0},
        {"MemAvailable: 18014398509481984 kB\n", false, 0},  // bytes beyond 64 bits
        {"MemAvailable: 99999999999999999999 kB\n", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t bytes = 0;
        EXPECT_EQ(ParseMemAvailable(c.text, bytes), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(MemoryStatus, ThisMachineReportsFreeMemory) {
    uint64_t bytes = 0;
    ASSERT_TRUE(QueryFreePhysicalMemory(bytes));
    EXPECT_GT(bytes, 0u);
}

}  // namespace
}  // namespace tovu
