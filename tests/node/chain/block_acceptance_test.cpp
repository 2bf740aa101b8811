// Block acceptance on regression-test chains that need no mature coins: results, what is stored, rollback of a
// failed write, and a writer killed in the middle of a run of acceptances.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/block_hash.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/mempool.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/regtest_store.h"
#include "tests/support/temp_dir.h"

namespace tovu {

namespace {

using R = AcceptBlockResult;

struct ChainSnapshot {
    BlockIndex index;
    std::vector<Hash256> active;
    CoinMap coins;
    Hash256 tip{};

    explicit ChainSnapshot(const ChainState& c)
        : index(c.Index()), active(c.ActiveChain()), coins(c.Coins()), tip(c.TipHash()) {}
    friend bool operator==(const ChainSnapshot&, const ChainSnapshot&) = default;
};

struct StoreSnapshot {
    std::vector<StoreRecord> blocks;
    std::vector<StoreRecord> undo;
    Hash256 tip{};

    explicit StoreSnapshot(const ChainStore& s) {
        EXPECT_TRUE(s.ListBlocks(blocks));
        EXPECT_NE(s.ListUndo(undo), StoreReadResult::Error);
        EXPECT_EQ(s.ReadTip(tip), StoreReadResult::Found);
    }
    friend bool operator==(const StoreSnapshot&, const StoreSnapshot&) = default;
};

Hash256 StoredTip(const ChainStore& store) {
    Hash256 tip{};
    EXPECT_EQ(store.ReadTip(tip), StoreReadResult::Found);
    return tip;
}

// The block and its undo record are stored exactly as the chain state holds them.
void ExpectStored(const ChainStore& store, const ChainState& chain, const Block& block) {
    const Hash256 hash = BlockHash(block);
    Bytes bytes;
    ASSERT_TRUE(store.ReadBlock(hash, bytes));
    EXPECT_EQ(bytes, SerializeBlock(block));
    Bytes expectedUndo;
    ASSERT_TRUE(chain.BlockUndoBytes(hash, expectedUndo));
    ASSERT_EQ(store.ReadUndo(hash, bytes), StoreReadResult::Found);
    EXPECT_EQ(bytes, expectedUndo);
}

// A chain whose only checkpoint is its first block, connected and stored.
class BlockAcceptanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ChainState scratch = test::NewRegtestChain();
        first_ = test::MakeNextBlock(scratch);
        chain_ = ChainState(test::NewRegtestChain({Checkpoint{1, BlockHash(first_), first_.header.time}}));
        test::OpenWithGenesis(store_, dir_, *chain_);
        ASSERT_EQ(store_.AcceptBlock(*chain_, pool_, first_, first_.header.time), R::Connected);
    }

    R Accept(const Block& block) { return store_.AcceptBlock(*chain_, pool_, block, block.header.time); }

    test::TempDir tmp_;
    std::string dir_ = tmp_.Sub("chain");
    ChainStore store_;
    std::optional<ChainState> chain_;
    Mempool pool_{kNodeMempoolLimits};
    Block first_;
};

TEST_F(BlockAcceptanceTest, ExtendingBlocksAreStoredWithTheirUndoRecordsAndMoveTheTip) {
    ExpectStored(store_, *chain_, first_);
    for (int i = 0; i < 2; ++i) {
        const Block block = test::MakeNextBlock(*chain_);
        ASSERT_EQ(Accept(block), R::Connected);
        EXPECT_EQ(chain_->TipHash(), BlockHash(block));
        EXPECT_EQ(StoredTip(store_), BlockHash(block));
        ExpectStored(store_, *chain_, block);
    }
    EXPECT_EQ(chain_->TipHeight(), 3u);
    std::vector<StoreRecord> blocks;
    ASSERT_TRUE(store_.ListBlocks(blocks));
    EXPECT_EQ(blocks.size(), 4u);
    test::ExpectStoreInvariants(store_);

    // The forms without a mempool and without a time connect the same way.
    const Block next = test::MakeNextBlock(*chain_);
    EXPECT_EQ(store_.AcceptBlock(*chain_, next, next.header.time), R::Connected);
    const Block after = test::MakeNextBlock(*chain_);
    EXPECT_EQ(store_.AcceptBlock(*chain_, pool_, after), R::Connected);
    EXPECT_EQ(StoredTip(store_), BlockHash(after));
}

TEST_F(BlockAcceptanceTest, RefusedBlocksChangeNeitherChainStateNorStore) {
    const Block second = test::MakeNextBlock(*chain_);
    ASSERT_EQ(Accept(second), R::Connected);

    Block orphan = test::MakeNextBlock(*chain_);
    orphan.header.previousBlockHash.fill(0x77);
    Block badMerkle = test::MakeNextBlock(*chain_);
    badMerkle.header.merkleRoot[0] ^= 1;
    ASSERT_TRUE(test::GrindNonce(badMerkle.header));
    const Block ahead = test::MakeNextBlock(*chain_);
    const Block belowCheckpoint =
        test::MakeBlock(*chain_, chain_->Params().genesisHash, {.payoutScript = test::BurnScript()});

    struct Case {
        const char* name;
        const Block& block;
        uint64_t now;
        R expected;
    };
    const Case cases[] = {
        {"the same block again", second, second.header.time, R::AlreadyKnown},
        {"parent not indexed", orphan, orphan.header.time, R::MissingParent},
        {"bad merkle root", badMerkle, badMerkle.header.time, R::Invalid},
        {"time more than 7200 s ahead of now", ahead, ahead.header.time - 7201, R::Invalid},
        {"fork below the last checkpoint", belowCheckpoint, belowCheckpoint.header.time, R::Invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChainSnapshot chainBefore(*chain_);
        const StoreSnapshot storeBefore(store_);
        EXPECT_EQ(store_.AcceptBlock(*chain_, pool_, c.block, c.now), c.expected);
        EXPECT_TRUE(ChainSnapshot(*chain_) == chainBefore);
        EXPECT_TRUE(StoreSnapshot(store_) == storeBefore);
    }

    // Before the genesis block every block lacks its parent.
    ChainState empty(RegtestParams());
    const StoreSnapshot storeBefore(store_);
    EXPECT_EQ(store_.AcceptBlock(empty, pool_, first_, first_.header.time), R::MissingParent);
    EXPECT_FALSE(empty.IsInitialized());
    EXPECT_EQ(empty.IndexSize(), 0u);
    EXPECT_TRUE(StoreSnapshot(store_) == storeBefore);
}

TEST_F(BlockAcceptanceTest, SideBranchIsStoredAndAnEqualWorkBlockWithASmallerHashTakesTheTip) {
    // A tip from the middle of the hash order, so that rivals on both sides of it turn up within a few tries; for
    // a tip from anywhere the search below missed one side about 1 time in 20.
    std::optional<Block> middle;
    for (uint8_t fill = 128; !middle && fill < 192; ++fill) {
        Block candidate = test::MakeNextBlock(*chain_, {.payoutScript = test::BurnScript(fill)});
        const uint8_t top = BlockHash(candidate)[0];
        if (top >= 0x40 && top < 0xc0) middle = std::move(candidate);
    }
    ASSERT_TRUE(middle);
    const Block tip = *middle;
    ASSERT_EQ(Accept(tip), R::Connected);
    const Hash256 tipHash = BlockHash(tip);

    // Rivals of the tip on its parent: equal work, so the hash order decides.
    std::optional<Block> above, below;
    for (uint8_t fill = 1; (!above || !below) && fill < 64; ++fill) {
        Block rival = test::MakeBlock(*chain_, BlockHash(first_), {.payoutScript = test::BurnScript(fill)});
        (BlockHash(rival) < tipHash ? below : above) = std::move(rival);
    }
    ASSERT_TRUE(above && below);

    ASSERT_EQ(Accept(*above), R::Connected);
    EXPECT_EQ(chain_->TipHash(), tipHash);
    EXPECT_EQ(StoredTip(store_), tipHash);
    EXPECT_TRUE(chain_->IsKnown(BlockHash(*above)));
    ExpectStored(store_, *chain_, *above);

    ASSERT_EQ(Accept(*below), R::Connected);
    EXPECT_EQ(chain_->TipHash(), BlockHash(*below));
    EXPECT_EQ(StoredTip(store_), BlockHash(*below));
    ExpectStored(store_, *chain_, *below);
    // The abandoned block stays stored and indexed.
    ExpectStored(store_, *chain_, tip);
    test::ExpectStoreInvariants(store_);
}

// Fills the map with paired filler records until even a small one no longer fits.
void FillMap(ChainStore& store) {
    ::testing::internal::CaptureStderr();
    Hash256 key{};
    key.fill(0xf0);
    uint32_t n = 0;
    for (size_t size = 256 * 1024; size >= 64; size /= 2) {
        for (;; ++n) {
            std::memcpy(key.data(), &n, sizeof n);
            if (!store.WriteBlockUndo(key, Bytes(size, 0xf1), Bytes(1, 0xf2))) break;
        }
    }
    ::testing::internal::GetCapturedStderr();
}

TEST_F(BlockAcceptanceTest, FailedWriteTakesTheActivationBackAndLeavesTheStoreAsItWas) {
    // The tip and a rival on its parent, whichever wins: a block on the winner extends the tip, one on the loser
    // reorganises.
    const Block second = test::MakeNextBlock(*chain_);
    ASSERT_EQ(Accept(second), R::Connected);
    const Block rival = test::MakeBlock(*chain_, BlockHash(first_), {.payoutScript = test::BurnScript()});
    ASSERT_EQ(Accept(rival), R::Connected);
    const Hash256 loser = chain_->TipHash() == BlockHash(second) ? BlockHash(rival) : BlockHash(second);
    const Block extend = test::MakeNextBlock(*chain_);
    const Block reorganise = test::MakeBlock(*chain_, loser);

    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed store" : "full map");
        if (!closed) {
            store_.Close();
            store_.mapSize = 1 << 20;
            ASSERT_TRUE(store_.Open(dir_));
            FillMap(store_);
        }
        const StoreSnapshot storeBefore(store_);
        if (closed) store_.Close();
        for (const Block* block : {&extend, &reorganise}) {
            const ChainSnapshot chainBefore(*chain_);
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(Accept(*block), R::PersistFailed);
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(err.empty(), closed) << err;
            EXPECT_TRUE(ChainSnapshot(*chain_) == chainBefore);
            EXPECT_FALSE(chain_->IsKnown(BlockHash(*block)));
        }
        if (closed) {
            ASSERT_TRUE(store_.Open(dir_));
        }
        EXPECT_TRUE(StoreSnapshot(store_) == storeBefore);
    }

    // With room again the same blocks go in.
    store_.Close();
    store_.mapSize = kDefaultChainStoreMapSize;
    ASSERT_TRUE(store_.Open(dir_));
    EXPECT_EQ(Accept(extend), R::Connected);
    EXPECT_EQ(Accept(reorganise), R::Connected);
    test::ExpectStoreInvariants(store_);
}

// A child process accepts pre-mined blocks one after another and reports each committed height; it is killed
// in the middle of the run. The store must open at a committed tip with every record paired.
TEST(BlockAcceptanceKill, KilledWriterLeavesItsLastCommittedTip) {
    constexpr size_t kBlocks = 24;
    constexpr uint64_t kKillAfterHeight = 8;
    const ChainState start = test::NewRegtestChain();
    ChainState miner = start;
    const std::vector<Block> blocks = test::ExtendChain(miner, kBlocks);
    ASSERT_EQ(blocks.size(), kBlocks);

    test::TempDir tmp;
    const std::string dir = tmp.Sub("chain");
    {
        ChainStore store;
        test::OpenWithGenesis(store, dir, start);
    }

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        ChainStore store;
        ChainState chain = start;
        if (!store.Open(dir)) ::_exit(2);
        for (const Block& block : blocks) {
            if (store.AcceptBlock(chain, block, block.header.time) != R::Connected) ::_exit(3);
            const std::string line = std::to_string(chain.TipHeight()) + "\n";
            if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    FILE* reports = ::fdopen(fds[0], "r");
    ASSERT_NE(reports, nullptr);
    uint64_t committed = 0;
    unsigned long long height = 0;
    while (committed < kKillAfterHeight && std::fscanf(reports, "%llu", &height) == 1) committed = height;
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::fclose(reports);
    ASSERT_EQ(committed, kKillAfterHeight) << "the writer stopped early, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended on its own";

    ChainStore store;
    ASSERT_TRUE(store.Open(dir));
    test::ExpectStoreInvariants(store);
    const Hash256 tip = StoredTip(store);
    uint64_t tipHeight = 0;
    ASSERT_TRUE(miner.ActiveHeightOf(tip, tipHeight)) << "the stored tip is no block of the run";
    EXPECT_GE(tipHeight, committed);
    EXPECT_LT(tipHeight, kBlocks) << "the kill came after the run";
    // Exactly the blocks up to the tip, each with the undo record the chain state has for it.
    std::vector<StoreRecord> stored;
    ASSERT_TRUE(store.ListBlocks(stored));
    EXPECT_EQ(stored.size(), tipHeight + 1);
    for (uint64_t h = 1; h <= tipHeight; ++h) ExpectStored(store, miner, blocks[h - 1]);
}

}  // namespace
}  // namespace tovu
