#include "node/chain/next_block_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/asert.h"
#include "core/chain_params.h"
#include "node/chain/block_index.h"
#include "node/chain/chain_state.h"
#include "tests/support/regtest_chain.h"

namespace tovu {
namespace {

Hash256 HashAt(uint64_t height) {
    Hash256 h{};
    h[0] = static_cast<uint8_t>(height + 1);
    h[1] = static_cast<uint8_t>((height + 1) >> 8);
    return h;
}

// A linear index of hand-made entries, block h with time times[h] and the regression-test bits.
BlockIndex LinearIndex(const std::vector<uint64_t>& times) {
    BlockIndex index;
    for (size_t h = 0; h < times.size(); ++h) {
        BlockIndexEntry entry;
        entry.header.time = times[h];
        entry.header.bits = test::kRegtestBits;
        entry.height = static_cast<int64_t>(h);
        if (h > 0) entry.parentHash = HashAt(h - 1);
        EXPECT_TRUE(index.Insert(HashAt(h), std::move(entry)));
    }
    return index;
}

uint64_t Median(const BlockIndex& index, uint64_t height) {
    uint64_t out = 0;
    EXPECT_TRUE(index.MedianTimePast(index.Find(HashAt(height)), out)) << "height " << height;
    return out;
}

TEST(MedianTimePast, UsesUpToElevenTimesAndTheUpperMiddle) {
    EXPECT_EQ(Median(LinearIndex({500}), 0), 500u);
    EXPECT_EQ(Median(LinearIndex({500, 400}), 1), 500u) << "the larger of two";
    EXPECT_EQ(Median(LinearIndex({10, 40, 20, 30}), 3), 30u) << "the third of four";
    EXPECT_EQ(Median(LinearIndex({10, 50, 20, 40, 30}), 4), 30u) << "the third of five";
    // Times 1..11 shuffled above an older, much larger block that must not count.
    EXPECT_EQ(Median(LinearIndex({999, 7, 3, 11, 1, 9, 5, 2, 10, 4, 8, 6}), 11), 6u);
}

TEST(MedianTimePast, FailsOnNullEntryAndMissingAncestor) {
    BlockIndex index = LinearIndex({1, 2, 3});
    uint64_t out = 77;
    EXPECT_FALSE(index.MedianTimePast(nullptr, out));
    index.Erase(HashAt(1));
    EXPECT_FALSE(index.MedianTimePast(index.Find(HashAt(2)), out));
    EXPECT_EQ(out, 77u);
}

TEST(NextRequiredBits, GenesisBitsUpToHeightThreeThenAsertFromTheAnchor) {
    const ChainParams& params = RegtestParams();
    const uint64_t t0 = params.genesisTime;
    const uint64_t spacing = params.targetSpacing;
    BlockIndex index = LinearIndex({t0, t0 + spacing, t0 + 2 * spacing, t0 + 3 * spacing, t0 + 4 * spacing});
    for (uint64_t next = 1; next <= 3; ++next) {
        EXPECT_EQ(index.NextRequiredBits(index.Find(HashAt(next - 1)), next, params), params.genesisBits) << next;
    }
    EXPECT_EQ(index.NextRequiredBits(nullptr, 1, params), 0u);
    // Exactly on schedule from the anchor on: no time error, the anchor's bits.
    EXPECT_EQ(index.NextRequiredBits(index.Find(HashAt(3)), 4, params), test::kRegtestBits);
    EXPECT_EQ(index.NextRequiredBits(index.Find(HashAt(4)), 5, params), test::kRegtestBits);

    // Fast blocks after the anchor: the median of the last three times and the height delta from the anchor.
    BlockIndex fast = LinearIndex({t0, t0 + 1, t0 + 2, t0 + 3, t0 + 4, t0 + 5, t0 + 6});
    uint32_t expected = 0;
    ASSERT_TRUE(ComputeAsertBits(test::kRegtestBits, t0 + 3 - spacing, t0 + 5, 3, params, expected));
    EXPECT_EQ(fast.NextRequiredBits(fast.Find(HashAt(6)), 7, params), expected);
    EXPECT_NE(expected, test::kRegtestBits);
}

TEST(NextRequiredBits, AnchorRules) {
    const ChainParams& params = RegtestParams();
    const uint64_t t0 = params.genesisTime;
    // An anchor time below the spacing cannot give a reference time.
    BlockIndex early = LinearIndex({10, 20, 30, 100, 220});
    EXPECT_EQ(early.NextRequiredBits(early.Find(HashAt(4)), 5, params), 0u);
    EXPECT_EQ(early.NextRequiredBits(early.Find(HashAt(3)), 4, params), 0u);

    // A parent below the anchor height asked for a retargeted height: no anchor.
    BlockIndex shortChain = LinearIndex({t0, t0 + 120, t0 + 240});
    EXPECT_EQ(shortChain.NextRequiredBits(shortChain.Find(HashAt(2)), 4, params), 0u);
    EXPECT_EQ(shortChain.NextRequiredBits(shortChain.Find(HashAt(1)), 4, params), 0u) << "fewer than three times";

    BlockIndex broken = LinearIndex({t0, t0 + 120, t0 + 240, t0 + 360, t0 + 480, t0 + 600, t0 + 720});
    broken.Erase(HashAt(3));
    EXPECT_EQ(broken.NextRequiredBits(broken.Find(HashAt(6)), 7, params), 0u) << "anchor missing";
    broken.Erase(HashAt(5));
    EXPECT_EQ(broken.NextRequiredBits(broken.Find(HashAt(6)), 7, params), 0u) << "parent missing";
}

// What walking parents one by one finds: the reference for the index's one-lookup anchor.
const BlockIndexEntry* WalkedAnchor(const BlockIndex& index, const BlockIndexEntry* entry) {
    while (entry != nullptr && entry->height > kAsertAnchorHeight) {
        entry = entry->height == 0 ? nullptr : index.Find(entry->parentHash);
    }
    return entry != nullptr && entry->height == kAsertAnchorHeight ? entry : nullptr;
}

// The required bits from the walked anchor.
uint32_t WalkedBits(const BlockIndex& index, const BlockIndexEntry* entry, const ChainParams& params) {
    if (entry->height + 1 <= kAsertAnchorHeight) return params.genesisBits;
    std::vector<uint64_t> times;
    for (const BlockIndexEntry* e = entry; e != nullptr && times.size() < kRetargetTimeSpan;
         e = e->height == 0 ? nullptr : index.Find(e->parentHash)) {
        times.push_back(e->header.time);
    }
    const BlockIndexEntry* anchor = WalkedAnchor(index, entry);
    if (times.size() < kRetargetTimeSpan || anchor == nullptr || anchor->header.time < params.targetSpacing) return 0;
    std::sort(times.begin(), times.end());
    uint32_t bits = 0;
    return ComputeAsertBits(anchor->header.bits, anchor->header.time - params.targetSpacing, times[1],
                            static_cast<uint64_t>(entry->height - kAsertAnchorHeight), params, bits)
               ? bits
               : 0;
}

Hash256 BranchHash(uint8_t branch, uint64_t height) {
    Hash256 h = HashAt(height);
    h[2] = branch;
    return h;
}

// Blocks of one branch from `first` to `last` on the block at first - 1 of `parentBranch`. Above the anchor each
// comes 200 to 800 s ahead of its schedule, by an amount that differs between branches, so that the bits differ
// from block to block (behind the schedule they would stay at the limit).
struct Branch {
    uint8_t id;
    uint8_t parentBranch;
    uint64_t first;
    uint64_t last;
};

BlockIndexEntry BranchEntry(const Branch& b, uint64_t height, const ChainParams& params) {
    BlockIndexEntry entry;
    entry.height = static_cast<int64_t>(height);
    entry.header.bits = test::kRegtestBits;
    entry.header.time = params.genesisTime + height * params.targetSpacing;
    if (entry.height > kAsertAnchorHeight) entry.header.time -= 200 + (height * 37 + b.id * 101) % 600;
    if (height > 0) entry.parentHash = BranchHash(height == b.first ? b.parentBranch : b.id, height - 1);
    return entry;
}

TEST(BlockIndexAnchor, OneLookupFindsWhatTheWalkFindsOnEveryBranch) {
    const ChainParams& params = RegtestParams();
    // Branch 0 is the main line; the others leave it below the anchor height (1) and at it (3), each with an anchor
    // of its own, just above it (2, sharing the main line's anchor) and far above it (4), and one leaves a side
    // branch (5).
    const std::vector<Branch> branches = {
        {0, 0, 0, 60}, {1, 0, 2, 30}, {2, 0, 4, 40}, {3, 0, 3, 12}, {4, 0, 45, 70}, {5, 2, 20, 35},
    };
    BlockIndex index;
    for (const Branch& b : branches) {
        // Branch 5 goes in from its tip down, so its entries meet no parent when they are indexed.
        if (b.id == 5) {
            for (uint64_t h = b.last + 1; h-- > b.first;)
                ASSERT_TRUE(index.Insert(BranchHash(b.id, h), BranchEntry(b, h, params)));
        } else {
            for (uint64_t h = b.first; h <= b.last; ++h)
                ASSERT_TRUE(index.Insert(BranchHash(b.id, h), BranchEntry(b, h, params)));
        }
    }
    const auto expectAsTheWalk = [&](const std::string& when) {
        std::set<uint32_t> distinct;
        for (const auto& [hash, entry] : index) {
            const std::string at =
                when + ", branch " + std::to_string(hash[2]) + " height " + std::to_string(entry.height);
            EXPECT_EQ(index.Anchor(&entry), WalkedAnchor(index, &entry)) << at;
            const uint32_t bits = index.NextRequiredBits(&entry, static_cast<uint64_t>(entry.height) + 1, params);
            EXPECT_EQ(bits, WalkedBits(index, &entry, params)) << at;
            distinct.insert(bits);
            // An entry a caller built on an indexed block, as block connection passes a parent.
            BlockIndexEntry copy = entry;
            copy.anchorHash = Hash256{};
            EXPECT_EQ(index.Anchor(&copy), WalkedAnchor(index, &copy)) << at;
        }
        return distinct.size();
    };
    EXPECT_GT(expectAsTheWalk("indexed"), 20u) << "the branches' times give many different bits";
    ASSERT_NE(index.Anchor(index.Find(BranchHash(1, 30))), index.Anchor(index.Find(BranchHash(0, 30))));
    ASSERT_EQ(index.Anchor(index.Find(BranchHash(2, 40))), index.Find(BranchHash(0, 3)));

    // A leaf taken back changes nothing for the rest; an entry with children leaves them without an anchor.
    index.Erase(BranchHash(4, 70));
    expectAsTheWalk("after a leaf is erased");
    index.Erase(BranchHash(2, 15));
    expectAsTheWalk("after an inner entry is erased");
    EXPECT_EQ(index.NextRequiredBits(index.Find(BranchHash(2, 40)), 41, params), 0u);
    EXPECT_EQ(index.NextRequiredBits(index.Find(BranchHash(5, 35)), 36, params), 0u);
    EXPECT_NE(index.NextRequiredBits(index.Find(BranchHash(0, 60)), 61, params), 0u);
    // A copy answers alike.
    const BlockIndex copy = index;
    EXPECT_EQ(copy.NextRequiredBits(copy.Find(BranchHash(1, 30)), 31, params),
              index.NextRequiredBits(index.Find(BranchHash(1, 30)), 31, params));
}

TEST(NextBlockContext, FollowsTheTipFromGenesisToTheFirstRetargetedHeight) {
    ChainState chain = test::NewRegtestChain();
    const ChainParams& params = RegtestParams();
    NextBlockContext context;
    ASSERT_TRUE(chain.GetNextBlockContext(context));
    EXPECT_EQ(context.tipHash, params.genesisHash);
    EXPECT_EQ(context.tipHeight, 0u);
    EXPECT_EQ(context.nextHeight, 1u);
    EXPECT_EQ(context.tipTime, params.genesisTime);
    EXPECT_EQ(context.medianTimePast, params.genesisTime);
    EXPECT_EQ(context.minTime, params.genesisTime + 1);
    EXPECT_EQ(context.requiredBits, params.genesisBits);
    EXPECT_EQ(context.params.networkId, params.networkId);

    // Heights 1 to 4, each 120 s after its parent: the median is the upper middle of the times so far.
    const uint64_t expectedMedian[] = {0, 1, 1, 2, 2};
    for (uint64_t height = 1; height <= 4; ++height) {
        const Block block = test::MakeNextBlock(chain);
        ASSERT_EQ(test::Connect(chain, block), ValidationCode::Valid) << height;
        ASSERT_TRUE(chain.GetNextBlockContext(context));
        EXPECT_EQ(context.tipHeight, height);
        EXPECT_EQ(context.nextHeight, height + 1);
        EXPECT_EQ(context.tipHash, chain.TipHash());
        EXPECT_EQ(context.medianTimePast, params.genesisTime + expectedMedian[height] * params.targetSpacing);
        EXPECT_EQ(context.minTime, context.medianTimePast + 1);
        EXPECT_EQ(context.requiredBits, params.genesisBits) << "on schedule the bits stay";
        uint64_t median = 0;
        ASSERT_TRUE(chain.MedianTimePastOf(chain.TipHash(), median));
        EXPECT_EQ(median, context.medianTimePast);
    }
    uint64_t untouched = 5;
    EXPECT_FALSE(chain.MedianTimePastOf(Hash256{}, untouched));
    EXPECT_EQ(untouched, 5u);
}

TEST(NextBlockContext, FailsWithoutTipAndWhenTheMedianCannotGrow) {
    ChainState fresh(RegtestParams());
    NextBlockContext context;
    context.tipHeight = 99;
    EXPECT_FALSE(fresh.GetNextBlockContext(context));
    EXPECT_EQ(context.tipHeight, 99u);

    // A current time of 2^64 - 1 switches the future-time rule off, so a block can carry the largest time.
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    ChainState chain = test::NewRegtestChain();
    const Block block = test::MakeNextBlock(chain, {.time = kMax});
    ASSERT_EQ(chain.ProcessBlock(block, kMax), ValidationCode::Valid);
    EXPECT_FALSE(chain.GetNextBlockContext(context));
    EXPECT_EQ(context.tipHeight, 99u);
}

}  // namespace
}  // namespace tovu
