// The server's option defaults, the timer repair at construction and the rate-limited inbound log.
#include "node/p2p/p2p_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/p2p/p2p_server.h"

namespace tovu {
namespace {

// Feeds plain values to three helpers and checks the results, with no socket opened. The two
// option tests read back a filled P2POptions; the log test passes its own clock values, so nothing
// sleeps.
TEST(P2POptionsTest, DefaultsDeriveThePeerLimitsFromTheInboundSettings) {
    struct Case {
        uint64_t maxInbound, maxInboundPerIp;
        uint64_t wantInbound, wantPeers, wantPerIp;
    };
    // The inbound limit is raised to at least 1, the per-IP limit is held between 1 and that
    // result, and the total is 16 more: {8, 100} gives 8, 24 and 8.
    for (const Case& c : std::vector<Case>{{0, 0, 1, 17, 1}, {8, 100, 8, 24, 8}, {8, 3, 8, 24, 3}, {5, 0, 5, 21, 1}}) {
        const P2POptions o = DefaultP2POptions(c.maxInbound, c.maxInboundPerIp);
        EXPECT_EQ(o.maxInbound, c.wantInbound) << c.maxInbound;
        EXPECT_EQ(o.maxPeers, c.wantPeers) << c.maxInbound;
        EXPECT_EQ(o.maxInboundPerIp, c.wantPerIp) << c.maxInboundPerIp;
        EXPECT_EQ(o.outboundTarget, 12u);
        EXPECT_TRUE(o.probeBack);
        EXPECT_FALSE(o.allowPrivateAddresses);
    }
}

TEST(P2POptionsTest, TimersThatAreNotPositiveTakeTheirDefaults) {
    P2POptions o = DefaultP2POptions(8, 8);
    o.tipPollIntervalMs = -5;
    o.sendTimeoutMs = 0;
    o.frameHeaderTimeoutMs = 700;
    // Zero is a legal value for these two, unlike the send timeout, so the repair must leave them
    // alone.
    o.evictionGraceMs = 0;
    o.logRepeatWindowMs = 0;
    ApplyTimerDefaults(o);
    EXPECT_EQ(o.tipPollIntervalMs, 30000);
    EXPECT_EQ(o.sendTimeoutMs, 20000);
    EXPECT_EQ(o.frameHeaderTimeoutMs, 700);
    EXPECT_EQ(o.evictionGraceMs, 0);
    EXPECT_EQ(o.logRepeatWindowMs, 0);
}

TEST(RateLimitedLogTest, FoldsLinesWithinTheWindowIntoTheNextPrintedOne) {
    RateLimitedLogSlot slot;
    const int64_t start = 1000000;
    std::vector<std::string> printed;
    // Prints at 0 s, folds 5 and 10, prints at 31 because 31000 ms exceeds the 30000 window, then
    // folds 32, which leaves one suppressed.
    for (int64_t seconds : {0, 5, 10, 31, 32}) {
        std::string line;
        if (RateLimitedLine(slot, "refused", start + seconds * 1000, 30000, line)) printed.push_back(line);
    }
    EXPECT_EQ(printed, (std::vector<std::string>{"refused", "refused [2 similar in the last 31 s]"}));
    EXPECT_EQ(slot.suppressed, 1);
    EXPECT_EQ(slot.lastPrintedMs, start + 31000);
}

}  // namespace
}  // namespace tovu
