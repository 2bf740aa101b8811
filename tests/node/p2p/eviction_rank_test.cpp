// Which inbound peer makes room for a new one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/p2p/p2p_server.h"

namespace tovu {
namespace {

constexpr int64_t kNow = 10'000'000;
constexpr int64_t kLongAgo = kNow - 3'600'000;

// Handshaken, synced, connected and last asking long ago, no block delivered.
EvictionCandidate Settled(int64_t index, std::string host, int64_t connectedAtMs = kLongAgo) {
    return EvictionCandidate{index, std::move(host), true, true, connectedAtMs, kLongAgo, 0};
}

TEST(EvictionRankTest, SparesTheOldestAndEvictsTheLongestIdleThenTheNewest) {
    const P2POptions options = DefaultP2POptions(10, 10);
    std::vector<EvictionCandidate> candidates;
    for (int64_t i = 0; i < 10; ++i) candidates.push_back(Settled(i, "10.0.0." + std::to_string(i), kLongAgo + i));
    // Equal idle times: the most recently connected of the unprotected six goes.
    EXPECT_EQ(P2PServer::RankEvictionCandidates(candidates, kNow, options), 9);
    // The longest idle goes first, even among the oldest connections once those four are spared.
    candidates[1].lastSyncRequestMs = kLongAgo - 5;
    candidates[6].lastSyncRequestMs = kLongAgo - 1;
    EXPECT_EQ(P2PServer::RankEvictionCandidates(candidates, kNow, options), 6);
}

TEST(EvictionRankTest, PrefersAHostWithSeveralConnections) {
    const P2POptions options = DefaultP2POptions(10, 10);
    std::vector<EvictionCandidate> candidates;
    for (int64_t i = 0; i < 6; ++i) candidates.push_back(Settled(i, "10.0.0." + std::to_string(i), kLongAgo + i));
    candidates.push_back(Settled(6, "10.0.0.9", kLongAgo + 6));
    candidates.push_back(Settled(7, "10.0.0.9", kLongAgo + 7));
    candidates[4].lastSyncRequestMs = kLongAgo - 100;

    // Of the pair, the later connection.
    EXPECT_EQ(P2PServer::RankEvictionCandidates(candidates, kNow, options), 7);
}

TEST(EvictionRankTest, ProtectsNewcomersPeersSyncingFromUsAndRecentBlockDeliverers) {
    P2POptions options = DefaultP2POptions(10, 10);
    options.protectOldestCount = 0;
    struct Case {
        const char* name;
        EvictionCandidate candidate;
        bool isProtected;
    };
    const std::vector<Case> cases = {
        {"connected within the grace", {0, "a", true, true, kNow - 1000, kLongAgo, 0}, true},
        {"behind us and asking 10 s ago", {0, "a", true, false, kLongAgo, kNow - 10000, 0}, true},
        {"synced and asking 10 s ago", {0, "a", true, true, kLongAgo, kNow - 10000, 0}, false},
        {"behind us, asking long ago", {0, "a", false, false, kLongAgo, kLongAgo, 0}, false},
        {"delivered a block", {0, "a", true, true, kLongAgo, kLongAgo, kNow - 500000}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(P2PServer::RankEvictionCandidates({c.candidate}, kNow, options), c.isProtected ? -1 : 0) << c.name;
    }
    EXPECT_EQ(P2PServer::RankEvictionCandidates({}, kNow, options), -1);

    // Only the four latest deliverers are spared.
    std::vector<EvictionCandidate> deliverers;
    for (int64_t i = 0; i < 5; ++i) {
        deliverers.push_back({i, "h" + std::to_string(i), true, true, kLongAgo, kLongAgo, kNow - 1000 * (i + 1)});
    }
    EXPECT_EQ(P2PServer::RankEvictionCandidates(deliverers, kNow, options), 4);
}

}  // namespace
}  // namespace tovu
