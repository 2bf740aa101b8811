/*
 * Checks how checkpoints are parsed and how they limit a chain state. Most tests replay up to four
 * blocks of one shared chain into a new state whose checkpoints name those same blocks, then offer
 * headers or blocks that agree with the chain or leave it. Two rules run through them: a block at
 * a checkpoint height must carry the listed hash, and once a checkpoint is passed no branch may
 * leave the active chain below it. The shared blocks have to be mined first, since the checkpoints
 * are built from their hashes.
 */
#include "node/chain/checkpoints.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/block_hash.h"
#include "core/chain_params.h"
#include "node/chain/chain_state.h"
#include "tests/support/fixtures.h"
#include "tests/support/hex.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/signing.h"

namespace tovu {
namespace {

using test::MakeBlock;

Hash256 Filled(uint8_t fill) {
    Hash256 h;
    h.fill(fill);
    return h;
}

// Blocks 1 to 4 of one regression-test chain, mined once per process and replayed into chain states that are
// given checkpoints naming them.
const std::vector<Block>& ChainA() {
    // The static is filled by a lambda on first use, so the tests get the same blocks and hashes
    // whatever order they run in.
    static const std::vector<Block> blocks = [] {
        ChainState chain = test::NewRegtestChain();
        return test::ExtendChain(chain, 4);
    }();
    return blocks;
}

// Height 1 is at index 0. Height 0 has no entry: the subtraction wraps around and at() throws.
Hash256 HashOfA(uint64_t height) { return BlockHash(ChainA().at(height - 1)); }

// Builds a chain state with its tip at the given height, at most 4. The blocks are connected with
// the checkpoints already in force, so checkpoints at these heights must name the replayed blocks.
ChainState ChainWithA(uint64_t tipHeight, std::vector<Checkpoint> checkpoints) {
    ChainState chain = test::NewRegtestChain(std::move(checkpoints));
    for (uint64_t h = 1; h <= tipHeight; ++h) {
        // EXPECT is used because ASSERT can't be used in a function that returns a value.
        EXPECT_EQ(test::Connect(chain, ChainA().at(h - 1)), ValidationCode::Valid) << "replaying height " << h;
    }
    return chain;
}

TEST(CheckpointTable, MainTableParsesToNineRowsButNoRecordStartsWithIt) {
    const std::vector<Checkpoint>& table = MainnetCheckpointTable();
    ASSERT_EQ(table.size(), 9u);
    const uint64_t heights[] = {500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4107};
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].height, heights[i]);
    EXPECT_EQ(table[0].hash, test::HashHex("3a549fa813248e498464ff1f487cb6f248ce66a2b0075a4f10e78d33ef60dc48"));
    EXPECT_EQ(table[0].hash[0], 0x3a) << "first pair of digits is byte 0";
    EXPECT_EQ(table[8].time, 1796918346u);
    EXPECT_EQ(&MainnetCheckpointTable(), &table) << "built once";

    // The table takes effect when it is handed to a chain state explicitly. A state built from the
    // parameters alone has no checkpoints on any of the four networks.
    EXPECT_EQ(ChainState(MainnetParams(), table).CheckpointList(), table);
    for (const ChainParams* params :
         {&MainnetParams(), &PrelaunchMainnetParams(), &TestnetParams(), &RegtestParams()}) {
        EXPECT_TRUE(Checkpoints(*params).empty());
        EXPECT_TRUE(ChainState(*params).CheckpointList().empty());
    }
}

TEST(CheckpointTable, RowsAreSortedAndTheFirstOfOneHeightKept) {
    // The rows are out of order and height 20 appears twice. After sorting, 10 comes first and the
    // earlier row for 20 stays, the one with time 2; the row with time 3 is dropped. The capital
    // digits show that either case of hex is read.
    const CheckpointRow rows[] = {
        {20, "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB", 2},
        {10, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 1},
        {20, "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc", 3},
    };
    const std::vector<Checkpoint> expected = {{10, Filled(0xaa), 1}, {20, Filled(0xbb), 2}};
    EXPECT_EQ(ParseCheckpointTable(rows), expected);
    // A list handed to a chain state is put into the same form.
    ChainState chain(RegtestParams(), {{20, Filled(0xbb), 2}, {10, Filled(0xaa), 1}, {20, Filled(0xcc), 3}});
    EXPECT_EQ(chain.CheckpointList(), expected);
}

// One hash has 63 digits, the other has 64 but ends in "g". The empty pattern matches any output,
// so only the end of the process is tested, not its message.
TEST(CheckpointTableDeathTest, MalformedRowStopsTheProcess) {
    const CheckpointRow shortRow[] = {{1, "3a549fa813248e498464ff1f487cb6f248ce66a2b0075a4f10e78d33ef60dc4", 0}};
    const CheckpointRow badDigit[] = {{1, "3a549fa813248e498464ff1f487cb6f248ce66a2b0075a4f10e78d33ef60dc4g", 0}};
    EXPECT_DEATH(ParseCheckpointTable(shortRow), "");
    EXPECT_DEATH(ParseCheckpointTable(badDigit), "");
}

TEST(HeaderCheckpointConflicts, MainTableBeforeAnyCheckpointIsPassed) {
    const std::vector<Checkpoint>& table = MainnetCheckpointTable();
    // The first argument is the height just before the first hash, so with 499 this single hash
    // stands at height 500, the first one in the table.
    const std::vector<Hash256> stranger = {Filled(0x01)};
    EXPECT_TRUE(ChainState(RegtestParams(), table).HeadersConflictWithCheckpoints(499, stranger))
        << "even without an active chain";
    EXPECT_FALSE(ChainState(RegtestParams(), table).HeadersConflictWithCheckpoints(499, {table[0].hash}));

    ChainState chain = test::NewRegtestChain(table);
    // No checkpoint passed: anything below the first checkpoint height goes.
    EXPECT_FALSE(chain.HeadersConflictWithCheckpoints(100, std::vector<Hash256>(399, Filled(0x02))));
    EXPECT_TRUE(chain.HeadersConflictWithCheckpoints(100, std::vector<Hash256>(400, Filled(0x02))));
    EXPECT_FALSE(chain.HeadersConflictWithCheckpoints(499, {}));
    EXPECT_FALSE(test::NewRegtestChain().HeadersConflictWithCheckpoints(499, stranger)) << "no checkpoints";
}

TEST(HeaderCheckpointConflicts, ActiveChainBindsUpToThePassedCheckpoint) {
    // Tip at 4, checkpoint at 2 passed.
    const ChainState chain = ChainWithA(4, {{2, HashOfA(2), 0}});
    const Hash256 other = Filled(0x03);
    struct Case {
        const char* name;
        uint64_t start;
        std::vector<Hash256> hashes;
        bool conflict;
    };
    // Heights 1 and 2 are bound to the active chain. In the fourth case both match and the
    // strangers stand at 3, 4 and 5, so there is no conflict even though 3 and 4 differ from
    // active blocks.
    const Case cases[] = {
        {"the active chain itself", 0, {HashOfA(1), HashOfA(2), HashOfA(3), HashOfA(4)}, false},
        {"differs at height 1, below the passed checkpoint", 0, {other}, true},
        {"differs at the checkpoint", 1, {other}, true},
        {"matches up to the checkpoint, differs above it", 0, {HashOfA(1), HashOfA(2), other, other, other}, false},
        {"above the passed checkpoint only", 2, {other, other, other}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chain.HeadersConflictWithCheckpoints(c.start, c.hashes), c.conflict) << c.name;
    }
}

// The tip is at 1 and the checkpoint at 2 is the very next height, so the hash rule decides here
// and not the rule about leaving the active chain.
TEST(CheckpointBlockRules, BlockAtACheckpointHeightMustCarryItsHash) {
    ChainState chain = ChainWithA(1, {{2, HashOfA(2), 0}});
    // A time one second later is enough to give the block a different hash while it stays valid by
    // the other rules.
    const Block stranger = MakeBlock(chain, HashOfA(1), {.time = ChainA()[1].header.time + 1});
    BlockConnectionPlan plan;
    EXPECT_EQ(chain.PlanBlockConnection(stranger, stranger.header.time, plan), ValidationCode::CheckpointMismatch);

    // Without the checkpoint test (the replay of stored blocks) the same block is judged by the other rules only.
    CoinMap coins = chain.Coins();
    BlockIndexEntry entry;
    // The last argument turns the checkpoint test off. The coin map passed in must equal the
    // chain's own afterwards, even though the block was judged Valid.
    EXPECT_EQ(chain.ConnectBlock(stranger, *chain.TipEntry(), stranger.header.time, coins, entry, false),
              ValidationCode::Valid);
    EXPECT_EQ(coins, chain.Coins());

    // The refused stranger leaves the chain able to take the right block at the same height.
    EXPECT_EQ(test::Connect(chain, ChainA()[1]), ValidationCode::Valid);
}

// The new blocks stand at heights 2 and 3 with the tip at 4. Forking from height 1 is below the
// checkpoint and refused; forking from the checkpoint block itself is allowed.
TEST(CheckpointBlockRules, NoBranchMayLeaveTheActiveChainBelowThePassedCheckpoint) {
    ChainState chain = ChainWithA(4, {{2, HashOfA(2), 0}});
    // Neither block would become the tip; the fork point alone decides.
    const Block belowCheckpoint = MakeBlock(chain, HashOfA(1), {.payoutScript = test::BurnScript()});
    EXPECT_EQ(test::Connect(chain, belowCheckpoint), ValidationCode::CheckpointMismatch);
    const Block atCheckpoint = MakeBlock(chain, HashOfA(2), {.payoutScript = test::BurnScript()});
    EXPECT_EQ(test::Connect(chain, atCheckpoint), ValidationCode::Valid);
    EXPECT_TRUE(chain.IsKnown(BlockHash(atCheckpoint)));
    // The accepted block is known as a side branch, but the tip does not move.
    EXPECT_EQ(chain.TipHash(), HashOfA(4));
}

// A block on `parent` with one spend of a hand-made coin whose signature is broken, checked on that coin.
ValidationCode ConnectWithBrokenSignature(const ChainState& chain, const Hash256& parent) {
    const OutPoint coinPoint{Filled(0x77), 0};
    // The coin is added to a copy, so the chain's own coins stay as they are and the helper can
    // run repeatedly on one state.
    CoinMap coins = chain.Coins();
    coins[coinPoint] = Coin{TxOutput{100000, test::TestOwnerScript()}, 1, false};
    Transaction spend = test::SignedSpend({coinPoint}, {TxOutput{90000, test::BurnScript()}}, 10000);
    // The bit is flipped after signing, so the signature is the only thing wrong; the Valid result
    // with skipping on confirms that.
    spend.signature[10] ^= 0x01;
    const Block block = MakeBlock(chain, parent, {.transactions = {spend}});
    BlockIndexEntry entry;
    // The parent must already be known to the chain, as its entry is dereferenced directly.
    return chain.ConnectBlock(block, *chain.FindEntry(parent), block.header.time, coins, entry, true);
}

TEST(CheckpointBlockRules, SkippedSignaturesOnlyUpToTheLastCheckpoint) {
    // Last checkpoint at 3; the checked blocks are at heights 2 and 4.
    ChainState chain = ChainWithA(3, {{3, HashOfA(3), 0}});
    // Signatures are checked by default, even below a checkpoint; skipping has to be switched on.
    EXPECT_EQ(ConnectWithBrokenSignature(chain, HashOfA(1)), ValidationCode::BadSignature);
    chain.SetCheckpointSkipSignatures(true);
    EXPECT_EQ(ConnectWithBrokenSignature(chain, HashOfA(1)), ValidationCode::Valid);
    // This block is at height 4, above the last checkpoint at 3, so its signature is checked
    // despite the setting.
    EXPECT_EQ(ConnectWithBrokenSignature(chain, HashOfA(3)), ValidationCode::BadSignature);

    // Without checkpoints there is no height up to which signatures could be skipped, and the
    // setting has no effect.
    ChainState withoutCheckpoints = ChainWithA(1, {});
    withoutCheckpoints.SetCheckpointSkipSignatures(true);
    EXPECT_EQ(ConnectWithBrokenSignature(withoutCheckpoints, HashOfA(1)), ValidationCode::BadSignature);
}

}  // namespace
}  // namespace tovu
