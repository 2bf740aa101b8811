// The hashing workers over light-mode virtual machines on regression-test difficulty: the nonce scheme, the
// hand-off of one solved block per job, pausing, and the refusal of a solution of a replaced job.
#include "miner/hashing_workers.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "core/pow.h"
#include "tests/miner/miner_test_support.h"
#include "tests/support/fake_node.h"

namespace tovu::test {
namespace {

// No hash meets a target of 1.
constexpr uint32_t kHardBits = 0x03000001;

class MiningWorkersTest : public MinerThreadsTest {
  protected:
    // Starts workers for the given indices of a run with `threads` threads.
    void Start(uint64_t threads, const std::vector<uint64_t>& indices) {
        options_.threads = threads;
        state_.workerVms.resize(threads);
        for (const uint64_t i : indices) {
            ASSERT_TRUE(LightContext().CreateVm(state_.workerVms[i]));
            workers_.emplace_back(MiningWorker, i, std::ref(state_), std::cref(options_));
        }
    }
    void TearDown() override {
        StopRequested().store(true);
        state_.jobCondition.notify_all();
        for (std::thread& t : workers_) t.join();
        workers_.clear();
        state_.workerVms.clear();
        MinerThreadsTest::TearDown();
    }
    MiningJob Job(uint32_t bits) {
        MiningJob job;
        job.block = EasyTemplateBlock(Hash256{0x42});
        job.block.header.bits = bits;
        job.height = 3;
        return job;
    }

    MinerOptions options_;
    MiningState state_;
    std::vector<std::thread> workers_;
};

TEST_F(MiningWorkersTest, WorkerTriesItsIndexThenStepsByTheThreadCount) {
    // Only worker 2 of 4 runs, so its solution is the first nonce 2, 6, 10, ... that meets the target; the
    // template's own nonce is not one of them.
    const MiningJob job = Job(0x207fffff);
    uint64_t expected = 2;
    for (BlockHeader h = job.block.header;; expected += 4) {
        h.nonce = expected;
        if (CheckProofOfWork(h)) break;
    }
    Start(4, {2});
    const uint64_t generation = PublishJob(state_, job);
    ASSERT_TRUE(WaitUntil([&] { return state_.blockStored.load(); }));
    Block found;
    ASSERT_TRUE(TakeFoundBlock(state_, generation, found));
    EXPECT_EQ(found.header.nonce, expected);
}

TEST_F(MiningWorkersTest, OneSolvedBlockPerJobWithOnlyTheNonceChanged) {
    Start(4, {0, 1, 2, 3});
    const MiningJob job = Job(0x207fffff);
    const uint64_t generation = PublishJob(state_, job);
    ASSERT_TRUE(WaitUntil([&] { return state_.blockStored.load(); }));
    Block first;
    ASSERT_TRUE(TakeFoundBlock(state_, generation, first));
    EXPECT_TRUE(CheckProofOfWork(first.header));
    Block expected = job.block;
    expected.header.nonce = first.header.nonce;
    EXPECT_EQ(first, expected);

    // The other workers go on hashing the solved job, and their solutions (about every other hash) are
    // ignored: the slot keeps the first one.
    const uint64_t hashes = state_.totalHashes.load();
    ASSERT_TRUE(WaitUntil([&] { return state_.totalHashes.load() >= hashes + 32; }));
    Block again;
    ASSERT_TRUE(TakeFoundBlock(state_, generation, again));
    EXPECT_EQ(again, first);

    // The next job is taken at once and solved on its own.
    MiningJob next = Job(0x207fffff);
    next.block.header.time += 60;
    const uint64_t nextGeneration = PublishJob(state_, next);
    ASSERT_TRUE(WaitUntil([&] { return state_.blockStored.load(); }));
    Block second;
    ASSERT_TRUE(TakeFoundBlock(state_, nextGeneration, second));
    EXPECT_EQ(second.header.time, next.block.header.time);
    EXPECT_TRUE(CheckProofOfWork(second.header));
}

TEST_F(MiningWorkersTest, PausedWorkersHashNothingUntilTheNextJob) {
    Start(2, {0, 1});
    PublishJob(state_, Job(kHardBits));
    ASSERT_TRUE(WaitUntil([&] { return state_.totalHashes.load() >= 16; }));
    PauseMining(state_);
    // A worker finishes the hash under way, then adds its remainder as it leaves the job; on a busy machine
    // that may take a while, so the count is first seen to settle.
    uint64_t paused = state_.totalHashes.load();
    ASSERT_TRUE(WaitUntil([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const uint64_t now = state_.totalHashes.load();
        return std::exchange(paused, now) == now;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(state_.totalHashes.load(), paused);
    EXPECT_FALSE(state_.blockStored.load());

    const uint64_t generation = PublishJob(state_, Job(0x207fffff));
    ASSERT_TRUE(WaitUntil([&] { return state_.blockStored.load(); }));
    Block found;
    EXPECT_TRUE(TakeFoundBlock(state_, generation, found));
    EXPECT_GT(state_.totalHashes.load(), paused);
}

TEST(MiningFoundSlot, SolutionOfAReplacedJobIsDroppedAndTheSlotReopened) {
    MiningState state;
    state.blockFound.store(true);
    state.blockStored.store(true);
    state.foundGeneration = 4;
    state.foundBlock.header.nonce = 77;
    Block out;
    EXPECT_FALSE(TakeFoundBlock(state, 5, out));
    EXPECT_FALSE(state.blockStored.load());
    EXPECT_FALSE(state.blockFound.load());

    // Nothing stored yet: a claim alone is not a block.
    state.blockFound.store(true);
    EXPECT_FALSE(TakeFoundBlock(state, 4, out));
    EXPECT_TRUE(state.blockFound.load());
    EXPECT_EQ(out.header.nonce, 0u);
}

TEST_F(MinerThreadsTest, BenchmarkWorkersCountEveryHashAndStopOnTheirFlag) {
    MinerOptions options;
    options.threads = 2;
    BenchmarkState bench;
    std::vector<std::thread> threads;
    for (uint64_t i = 0; i < 2; ++i) {
        threads.emplace_back(BenchmarkWorker, i, std::ref(LightContext()), std::ref(bench), std::cref(options));
    }
    ASSERT_TRUE(WaitUntil([&] { return bench.hashes.load() >= 16; }));
    bench.switchCounter.fetch_add(1);
    const uint64_t before = bench.hashes.load();
    ASSERT_TRUE(WaitUntil([&] { return bench.hashes.load() >= before + 16; }));
    bench.benchmarkStop.store(true);
    for (std::thread& t : threads) t.join();
    const uint64_t total = bench.hashes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(bench.hashes.load(), total);
    EXPECT_FALSE(StopRequested().load());
}

}  // namespace
}  // namespace tovu::test
