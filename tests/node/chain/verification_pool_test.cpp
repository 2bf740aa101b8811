// The verification pool: its workers, header runs checked once each through the shared record, a block accepted
// for one hash, refusals that stay those of the checks in order, and a recovery that rebuilds exactly what the
// serial replay rebuilds.
#include "node/chain/verification_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/pow.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/stored_block.h"
#include "tests/support/counting_fast_backend.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/regtest_store.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace tovu {
namespace {

using test::BurnScript;
using test::WaitUntil;

TEST(VerificationPoolTest, RunsEveryItemOnceAndNoWorkerTwiceAtOnce) {
    VerificationPool pool(4);
    constexpr size_t kItems = 400;
    std::vector<std::atomic<int>> runs(kItems);
    std::vector<std::atomic<bool>> busy(pool.Workers());
    std::atomic<bool> overlapped{false};
    int ticks = 0;
    const auto body = [&](size_t index, unsigned worker) {
        if (busy[worker].exchange(true)) overlapped = true;
        runs[index].fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        busy[worker] = false;
        if (index == 7) throw std::runtime_error("item 7");
    };
    EXPECT_THROW(pool.Run(kItems, body, [&] { ++ticks; }), std::runtime_error);
    for (size_t i = 0; i < kItems; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_FALSE(overlapped.load());
    // 400 items of 3 ms on 4 workers take about 300 ms.
    EXPECT_GE(ticks, 1);
    // The pool is still whole after an item threw.
    std::atomic<size_t> later{0};
    pool.Run(10, [&](size_t, unsigned) { later.fetch_add(1); });
    EXPECT_EQ(later.load(), 10u);
}

// A block's transaction checks do not wait for a worker busy with something else (in the node: a header's hash in
// fast or light mode, which takes far longer than the checks): the caller runs them, with the verdict of the
// checks in order.
TEST(VerificationPoolTest, ABlocksTransactionChecksRunOnTheCallerWhileEveryWorkerIsBusy) {
    VerificationPool pool(1);
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::thread busy([&] {
        pool.Run(1, [&](size_t, unsigned) {
            started = true;
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const ChainState chain = test::NewRegtestChain();
    Transaction badSignature = test::Signed(test::UnsignedSpend(), MainnetParams());
    Transaction badVersion = test::Signed(test::UnsignedSpend(2000));
    badVersion.version = 2;
    const Block block = test::AssembleBlock(
        chain, chain.TipHash(), {.transactions = {test::Signed(test::UnsignedSpend(3000)), badSignature, badVersion}});
    const BlockCheckHooks hooks = pool.Hooks();
    auto checked = std::async(std::launch::async,
                              [&] { return hooks.transactions(block, BlockHash(block), RegtestParams(), true); });
    const bool returned = checked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    release = true;
    busy.join();
    ASSERT_TRUE(returned) << "the checks waited for the busy worker";
    EXPECT_EQ(checked.get(), CheckBlockTransactions(block, RegtestParams(), true));
    EXPECT_EQ(CheckBlockTransactions(block, RegtestParams(), true), ValidationCode::BadSignature);
}

// Headers on the regression-test genesis that pass their proof of work, and one that fails.
struct Headers {
    std::vector<BlockHeader> passing;
    BlockHeader failing;
};

const Headers& SampleHeaders() {
    static const Headers headers = [] {
        const ChainState chain = test::NewRegtestChain();
        Headers h;
        for (uint8_t fill = 1; fill <= 4; ++fill) {
            h.passing.push_back(test::MakeNextBlock(chain, {.payoutScript = BurnScript(fill)}).header);
        }
        h.failing = h.passing[0];
        h.failing.time += 1;
        while (CheckProofOfWork(h.failing)) ++h.failing.nonce;
        return h;
    }();
    return headers;
}

TEST(VerificationPoolTest, HashesEachHeaderOnceAndNeverRecordsAFailure) {
    const Headers& h = SampleHeaders();
    const std::vector<BlockHeader> run = {h.passing[0], h.passing[1], h.failing, h.passing[2], h.passing[3]};
    std::vector<Hash256> hashes;
    for (const BlockHeader& header : run) hashes.push_back(BlockHash(header));
    using Outcome = std::pair<size_t, uint64_t>;
    const auto check = [&](VerificationPool& pool, const std::vector<uint8_t>& known) {
        const uint64_t before = HeaderHashCount();
        const size_t failedAt = pool.CheckHeaders(run, hashes, known);
        return Outcome{failedAt, HeaderHashCount() - before};
    };

    // One worker takes the headers in order: a known header costs nothing, and nothing after the failure is
    // hashed.
    VerificationPool one(1);
    EXPECT_EQ(check(one, {0, 1, 0, 0, 0}), Outcome(2, 2));
    EXPECT_TRUE(one.Record().Contains(hashes[0]));
    EXPECT_TRUE(one.Record().Contains(hashes[1]));
    EXPECT_FALSE(one.Record().Contains(hashes[2]));
    // Again: only the failing header is hashed again.
    EXPECT_EQ(check(one, {0, 0, 0, 0, 0}), Outcome(2, 1));

    // On several workers the headers after the failure may or may not be hashed; those that are pass.
    VerificationPool four(4);
    const auto [failedAt, hashed] = check(four, {0, 0, 0, 0, 0});
    EXPECT_EQ(failedAt, 2u);
    EXPECT_GE(hashed, 3u);
    EXPECT_LE(hashed, 5u);
    EXPECT_FALSE(four.Record().Contains(hashes[2]));

    // A run without the failure passes whole and, once recorded, costs no hash at all.
    const std::vector<BlockHeader> good = h.passing;
    std::vector<Hash256> goodHashes;
    for (const BlockHeader& header : good) goodHashes.push_back(BlockHash(header));
    const std::vector<uint8_t> none(good.size(), 0);
    EXPECT_EQ(four.CheckHeaders(good, goodHashes, none), good.size());
    const uint64_t before = HeaderHashCount();
    EXPECT_EQ(four.CheckHeaders(good, goodHashes, none), good.size());
    EXPECT_EQ(HeaderHashCount(), before);
}

// `count` different headers on the regression-test genesis that pass their proof of work.
std::vector<BlockHeader> PassingHeaders(size_t count) {
    const ChainState chain = test::NewRegtestChain();
    std::vector<BlockHeader> headers;
    for (size_t i = 0; i < count; ++i) {
        headers.push_back(
            test::MakeNextBlock(chain, {.payoutScript = BurnScript(static_cast<uint8_t>(0x40 + i))}).header);
    }
    return headers;
}

TEST(VerificationPoolTest, FastModeIsEarnedByPassedBatchesAndOneDatasetServesEveryRunThatHoldsIt) {
    const test::CountingFastBackend backend(true);
    VerificationPool pool(4, kNodeHeaderPowCacheCapacity, backend.Backend(), 2);
    const std::vector<BlockHeader> headers = PassingHeaders(20);
    size_t next = 0;
    // The next two headers as a batch of `run`, checked to the end.
    const auto batch = [&](HeaderRun& run) {
        const std::vector<BlockHeader> two = {headers.at(next), headers.at(next + 1)};
        next += 2;
        const std::vector<Hash256> hashes = {BlockHash(two[0]), BlockHash(two[1])};
        const std::vector<uint8_t> known(2, 0);
        const std::shared_ptr<HeaderCheckRun> checked = pool.StartHeaders(two, hashes, known, &run);
        checked->WaitForAll();
        EXPECT_EQ(checked->FirstFailure(), 2u);
        return checked;
    };

    // Headers passed in light mode earn nothing without a full batch among them.
    HeaderRun a;
    a.NoteBatchPassed(*batch(a), false);
    a.NoteBatchPassed(*batch(a), false);
    EXPECT_EQ(batch(a)->LightPassed(), 2u);
    EXPECT_EQ(pool.DatasetBuilds(), 0u);
    a.NoteBatchPassed(*batch(a), true);
    // Earned: the next batch starts the build in the background, and the run holds the dataset once it is ready.
    batch(a);
    EXPECT_EQ(pool.DatasetBuilds(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return pool.DatasetHeld(); }));

    // A second run that earns it is hashed with the same dataset, and keeps it when the first run ends.
    HeaderRun b;
    b.NoteBatchPassed(*batch(b), true);
    EXPECT_EQ(batch(b)->LightPassed(), 0u) << "hashed with the dataset";
    a.End();
    EXPECT_TRUE(pool.DatasetHeld());
    EXPECT_EQ(batch(b)->LightPassed(), 0u);
    // The last run that held it ends: it goes, and no other run gets a new one soon.
    b.End();
    EXPECT_TRUE(WaitUntil([&] { return !pool.DatasetHeld(); }));
    HeaderRun c;
    c.NoteBatchPassed(*batch(c), true);
    EXPECT_EQ(batch(c)->LightPassed(), 2u);
    EXPECT_EQ(pool.DatasetBuilds(), 1u);
    EXPECT_EQ(backend.Allocations(), 1);
    EXPECT_EQ(backend.Advised(), 1) << "the dataset is advised into huge pages";
}

// The pool reads the free memory before it builds the dataset, and the dataset's context reads it again: a
// container that reached its limit in between (a known 0) must not get the 2 GiB either.
TEST(VerificationPoolTest, ARecoveryBuildsNoDatasetWithoutRoomForIt) {
    constexpr uint64_t kPlenty = uint64_t{64} << 30;
    struct Case {
        const char* name;
        // The answers of successive queries; the last one repeats. No value: the query fails.
        std::vector<std::optional<uint64_t>> answers;
        int allocations;
    } cases[] = {
        {"room throughout", {kPlenty}, 1},
        {"room at first, the container at its limit by the build", {kPlenty, 0}, 0},
        {"the container at its limit", {0}, 0},
        {"free memory unknown", {std::nullopt}, 0},
    };
    const std::vector<BlockHeader> headers = PassingHeaders(1);
    std::vector<StoredBlock> blocks(1);
    blocks[0].block.header = headers[0];
    blocks[0].hash = BlockHash(headers[0]);
    const StoredBlockList source(blocks);
    for (const Case& c : cases) {
        // No dataset is given: a build that is tried ends in light mode, and the count tells it was tried.
        const test::CountingFastBackend counting(false);
        RandomXMiningBackend backend = counting.Backend();
        size_t asked = 0;
        backend.freePhysicalMemory = [&](uint64_t& bytes) {
            const std::optional<uint64_t> answer = c.answers[std::min(asked++, c.answers.size() - 1)];
            if (answer) bytes = *answer;
            return answer.has_value();
        };
        VerificationPool pool(2, kNodeHeaderPowCacheCapacity, backend, 1);
        EXPECT_EQ(pool.Precheck(source, {}), std::vector<uint8_t>{1}) << c.name;
        EXPECT_EQ(counting.Allocations(), c.allocations) << c.name;
    }
}

TEST(VerificationPoolTest, ABlockFailingTwoWaysGetsTheRefusalOfTheChecksInOrder) {
    using V = ValidationCode;
    Transaction badSignature = test::Signed(test::UnsignedSpend(), MainnetParams());
    Transaction badVersion = test::Signed(test::UnsignedSpend(2000));
    badVersion.version = 2;
    struct Case {
        const char* name;
        std::vector<Transaction> transactions;
        // Applied to the sealed block.
        bool breakProofOfWork = false;
        bool breakMerkleRoot = false;
        ValidationCode expected;
    };
    const Case cases[] = {
        {"no proof of work and a wrong merkle root", {}, true, true, V::BadProofOfWork},
        {"a bad signature before a bad version", {badSignature, badVersion}, false, false, V::BadSignature},
        {"a bad version before a bad signature", {badVersion, badSignature}, false, false, V::UnsupportedVersion},
    };
    for (const Case& c : cases) {
        VerificationPool pool(4);
        ChainState pooled = test::NewRegtestChain();
        pooled.UseVerificationPool(&pool);
        ChainState serial = test::NewRegtestChain();
        Block block = test::AssembleBlock(serial, serial.TipHash(), {.transactions = c.transactions});
        ASSERT_TRUE(test::Reseal(block)) << c.name;
        if (c.breakMerkleRoot) block.header.merkleRoot[0] ^= 1;
        if (c.breakProofOfWork) {
            while (CheckProofOfWork(block.header)) ++block.header.nonce;
        }
        EXPECT_EQ(test::Connect(serial, block), c.expected) << c.name;
        EXPECT_EQ(test::Connect(pooled, block), c.expected) << c.name;
        EXPECT_EQ(pooled.TipHash(), serial.TipHash()) << c.name;
        if (c.breakProofOfWork) {
            EXPECT_FALSE(pool.Record().Contains(BlockHash(block))) << c.name;
        }
    }
}

// Blocks 1 to 5 on the genesis block, and a side branch of two blocks on block 2, in the order they are mined
// and accepted.
std::vector<Block> ChainWithSideBranch() {
    ChainState scratch = test::NewRegtestChain();
    std::vector<Block> blocks = test::ExtendChain(scratch, 5);
    if (blocks.size() != 5) return {};
    const Block side3 = test::MakeBlock(scratch, BlockHash(blocks[1]), {.payoutScript = BurnScript(0xc3)});
    EXPECT_EQ(test::Connect(scratch, side3), ValidationCode::Valid);
    const Block side4 = test::MakeBlock(scratch, BlockHash(side3), {.payoutScript = BurnScript(0xc4)});
    EXPECT_EQ(test::Connect(scratch, side4), ValidationCode::Valid);
    EXPECT_EQ(scratch.TipHash(), BlockHash(blocks.back()));
    blocks.push_back(side3);
    blocks.push_back(side4);
    return blocks;
}

TEST(VerificationPoolTest, AcceptsForOneHashAndRecoversWhatTheSerialPathRebuilds) {
    const std::vector<Block> blocks = ChainWithSideBranch();
    ASSERT_EQ(blocks.size(), 7u);

    // The serial path: every block checked on this thread, its proof of work twice.
    ChainState serial = test::NewRegtestChain();
    for (const Block& block : blocks) ASSERT_EQ(test::Connect(serial, block), ValidationCode::Valid);

    test::TempDir dir;
    const std::string data = dir.Sub("data");
    {
        VerificationPool pool(4);
        ChainState accepted = test::NewRegtestChain();
        accepted.UseVerificationPool(&pool);
        ChainStore store;
        test::OpenWithGenesis(store, data, accepted);
        for (const Block& block : blocks) {
            const uint64_t before = HeaderHashCount();
            ASSERT_EQ(store.AcceptBlock(accepted, block, block.header.time), AcceptBlockResult::Connected);
            EXPECT_EQ(HeaderHashCount() - before, 1u);
        }
        test::ExpectSameChain(accepted, serial);
    }

    ChainStore store;
    ASSERT_TRUE(store.Open(data));
    test::ExpectStoreHolds(store, serial);
    {
        ChainState recovered(RegtestParams());
        ASSERT_TRUE(store.RecoverChain(RegtestParams(), serial.TipHash(), recovered));
        test::ExpectSameChain(recovered, serial);
    }
    VerificationPool pool(4);
    ChainState recovered(RegtestParams());
    recovered.UseVerificationPool(&pool);
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    const uint64_t before = HeaderHashCount();
    ASSERT_TRUE(store.RecoverChain(RegtestParams(), serial.TipHash(), recovered,
                                   [&](uint64_t checked, uint64_t total) { progress.emplace_back(checked, total); }));
    // Every stored block, the genesis block included, once.
    EXPECT_EQ(HeaderHashCount() - before, blocks.size() + 1);
    test::ExpectSameChain(recovered, serial);
    EXPECT_EQ(recovered.Verification(), &pool);
    ASSERT_FALSE(progress.empty());
    const std::pair<uint64_t, uint64_t> all(blocks.size() + 1, blocks.size() + 1);
    EXPECT_EQ(progress.back(), all);
}

TEST(VerificationPoolTest, RecoveryRefusesAStoredBlockWhoseProofOfWorkFails) {
    // A block stored without its checks, as a damaged or forged store might hold it.
    ChainState chain = test::NewRegtestChain();
    Block weak = test::MakeNextBlock(chain);
    while (CheckProofOfWork(weak.header)) ++weak.header.nonce;
    const Hash256 hash = BlockHash(weak);
    test::TempDir dir;
    ChainStore store;
    test::OpenWithGenesis(store, dir.Sub("data"), chain);
    ASSERT_TRUE(store.WriteBlockUndoTip(hash, SerializeBlock(weak), Bytes{0, 0}));

    VerificationPool pool(2);
    ChainState recovered(RegtestParams());
    recovered.UseVerificationPool(&pool);
    EXPECT_FALSE(store.RecoverChain(RegtestParams(), hash, recovered));
    EXPECT_FALSE(recovered.IsInitialized());
}

}  // namespace
}  // namespace tovu
