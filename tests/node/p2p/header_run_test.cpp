// A peer's header run against the verification pool: fast mode only for what the run's batches passed, never for
// the height a peer names; a dataset that stays while any run holds it; headers we hold, which end the run and
// its hold without a request at once and leave the record to the blocks still to come; a failing header that ends
// its peer at once, also with blocks asked for; and header requests that wait while half the record's capacity of
// passed headers awaits download, so that a record shorter than the chain still costs one hash a header.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/platform/steady_clock.h"
#include "core/pow.h"
#include "node/chain/verification_pool.h"
#include "node/p2p/block_payloads.h"
#include "node/p2p/frame_header.h"
#include "node/p2p/hash_list_payloads.h"
#include "tests/node/p2p/fake_chain.h"
#include "tests/node/p2p/p2p_server_fixture.h"
#include "tests/node/p2p/sync_fixture.h"
#include "tests/support/counting_fast_backend.h"
#include "tests/support/fixture_blocks.h"

namespace tovu {
namespace {

using test::DirectPeer;
using test::HeadersPayload;
using test::RawPeer;
using test::StoredNode;
using test::ThreeBlocks;
using test::TipHello;
using test::WaitUntil;

// `block` with a nonce at which its proof of work fails under the key of `network`.
Block Failing(Block block, NetworkType network) {
    // Another test of the program may have keyed the proof of work for the other network.
    SetPowNetwork(network);
    while (CheckProofOfWork(block.header)) ++block.header.nonce;
    return block;
}

// The blocks of `blocks` a getdata payload names, in its order; false when it does not read.
bool AskedBlocks(ByteSpan getdata, const std::vector<Block>& blocks, std::vector<Block>& asked) {
    std::vector<Hash256> hashes;
    if (!ReadGetData(getdata, hashes)) return false;
    asked.clear();
    for (const Hash256& hash : hashes) {
        for (const Block& block : blocks) {
            if (BlockHash(block) == hash) asked.push_back(block);
        }
    }
    return true;
}

// Answers the node's getdata from `blocks` until it has asked for headers again and been sent `height` blocks in
// all; false when it stops asking first. `served` counts the blocks sent so far; `asked` is the getheaders'
// locator.
bool ServeUntilAskedAgain(RawPeer& peer, const std::vector<Block>& blocks, size_t height, size_t& served,
                          BlockLocator& asked) {
    bool askedAgain = false;
    while (!askedAgain || served < height) {
        FrameHeader header;
        Bytes payload;
        if (!peer.ReadFrame(header, payload, 10000)) return false;
        if (header.command == "getheaders") {
            askedAgain = ReadLocator(payload, asked);
            if (!askedAgain) return false;
            continue;
        }
        if (header.command != "getdata") continue;
        std::vector<Block> wanted;
        Bytes answer;
        if (!AskedBlocks(payload, blocks, wanted) || !WriteBlocks(wanted, answer) ||
            !peer.SendFrame("blocks", answer)) {
            return false;
        }
        served += wanted.size();
    }
    return true;
}

// The hello of a main-network node at this tip.
HelloPayload MainnetTipHello(const Hash256& tip, uint64_t height) {
    const ChainParams& params = MainnetParams();
    return HelloPayload{kProtocolVersion, params.networkId, params.genesisHash, tip, height};
}

TEST(HeaderRunTest, AClaimedHeightBuysNoDatasetWhateverTheHeadersThatCome) {
    const std::vector<Block>& blocks = ThreeBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    struct Case {
        const char* name;
        // Sent one at a time, each with "more", while the node asks.
        std::vector<Block> answers;
        bool refused;
    } cases[] = {
        {"one header whose work fails", {Failing(blocks[0], NetworkType::Regtest)}, true},
        {"short batches that pass", {blocks[0], blocks[1], blocks[2]}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::CountingFastBackend backend(false);
        // Fast mode as soon as a single header has passed in light mode, if only a full batch had.
        StoredNode node(test::NewRegtestChain(), test::TestOptions(),
                        {.fastBackend = backend.Backend(), .fastModeMinHeaders = 1});
        ASSERT_TRUE(node.Start());
        RawPeer peer = RawPeer::Connect(node.Port());
        const std::vector<std::string> commands = test::ShakeHands(peer, TipHello(BlockHash(blocks.back()), 1000000));
        ASSERT_FALSE(commands.empty());
        ASSERT_EQ(commands.front(), "getheaders");
        for (size_t i = 0; i < c.answers.size(); ++i) {
            ASSERT_TRUE(peer.SendFrame("headers", HeadersPayload({c.answers[i]}, true)));
            if (c.refused) {
                EXPECT_TRUE(peer.ClosedWithin(5000));
            } else {
                size_t served = 0;
                BlockLocator asked;
                EXPECT_TRUE(ServeUntilAskedAgain(peer, c.answers, 0, served, asked)) << i;
            }
        }
        node.Server().Stop();
        EXPECT_EQ(backend.Allocations(), 0);
        EXPECT_EQ(node.Verification().DatasetBuilds(), 0u);
    }
}

TEST(HeaderRunTest, OnePeersShortBatchLeavesTheDatasetOfAnothersRun) {
    const std::vector<Block> blocks = test::ReadFixtureChainBlocks();
    ASSERT_EQ(blocks.size(), 143u);
    const test::CountingFastBackend backend(true);
    StoredNode node(test::NewChain(MainnetParams()), test::TestOptions(),
                    {.fastBackend = backend.Backend(), .fastModeMinHeaders = 1});
    P2PServer& server = node.Server();
    VerificationPool& pool = node.Verification();
    // Headers [from, to) of the fixture chain as the peer's answer to a getheaders, on the test's thread.
    const auto answer = [&](DirectPeer& peer, size_t from, size_t to, bool more) {
        const std::vector<Block> batch(blocks.begin() + static_cast<std::ptrdiff_t>(from),
                                       blocks.begin() + static_cast<std::ptrdiff_t>(to));
        peer.Peer()->headersExpected = true;
        return P2PServerTestAccess::Dispatch(server, peer.Peer(), "headers", HeadersPayload(batch, more));
    };
    DirectPeer a;
    DirectPeer b;
    // A full batch that passes in light mode earns A's run fast mode; its next batch has the dataset built.
    ASSERT_TRUE(answer(a, 0, 128, true));
    EXPECT_EQ(pool.DatasetBuilds(), 0u);
    ASSERT_TRUE(answer(a, 128, 136, true));
    EXPECT_EQ(pool.DatasetBuilds(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return pool.DatasetHeld(); }));

    // B's run ends with its one header; A's keeps the dataset and hashes on with it.
    ASSERT_TRUE(answer(b, 0, 1, false));
    ASSERT_TRUE(answer(b, 1, 1, false));
    EXPECT_TRUE(pool.DatasetHeld());
    ASSERT_TRUE(answer(a, 136, 143, true));
    EXPECT_TRUE(pool.DatasetHeld());
    EXPECT_EQ(backend.Allocations(), 1);

    // A's run ends with an empty answer: the last run holding the dataset lets it go.
    ASSERT_TRUE(answer(a, 143, 143, false));
    EXPECT_TRUE(WaitUntil([&] { return !pool.DatasetHeld(); }));
    EXPECT_EQ(pool.DatasetBuilds(), 1u);
}

TEST(HeaderRunTest, HeadersWeHoldEndTheRunAndItsHoldAndAreNotAskedAfterAtOnce) {
    constexpr size_t kFull = 128;
    constexpr size_t kEarned = 136;
    const std::vector<Block> blocks = test::ReadFixtureChainBlocks();
    ASSERT_EQ(blocks.size(), 143u);
    const auto headers = [&](size_t from, size_t to) {
        return HeadersPayload(std::vector<Block>(blocks.begin() + static_cast<std::ptrdiff_t>(from),
                                                 blocks.begin() + static_cast<std::ptrdiff_t>(to)),
                              true);
    };
    P2POptions options = test::TestOptions();
    options.tipPollIntervalMs = 4000;
    const test::CountingFastBackend backend(true);
    StoredNode node(test::NewChain(MainnetParams()), options,
                    {.fastBackend = backend.Backend(), .fastModeMinHeaders = 1});
    VerificationPool& pool = node.Verification();
    ASSERT_TRUE(node.Start());
    RawPeer peer = RawPeer::Connect(node.Port(), "127.0.0.1", MainnetParams().wireMagic);
    const std::vector<std::string> commands =
        test::ShakeHands(peer, MainnetTipHello(BlockHash(blocks.back()), blocks.size()));
    ASSERT_FALSE(commands.empty());
    ASSERT_EQ(commands.front(), "getheaders");

    // A full batch earns the run fast mode, and the next one has the dataset built for it (waited for while the
    // node waits for blocks, which it does longer than for headers).
    BlockLocator asked;
    size_t served = 0;
    ASSERT_TRUE(peer.SendFrame("headers", headers(0, kFull)));
    ASSERT_TRUE(ServeUntilAskedAgain(peer, blocks, kFull, served, asked));
    ASSERT_TRUE(peer.SendFrame("headers", headers(kFull, kEarned)));
    ASSERT_TRUE(WaitUntil([&] { return pool.DatasetHeld(); }));
    ASSERT_TRUE(ServeUntilAskedAgain(peer, blocks, kEarned, served, asked));
    ASSERT_TRUE(WaitUntil([&] { return node.TipHeight() == kEarned; }));

    // Then headers the node holds, with "more": the run and its hold end, and the node asks again only at the
    // next tip poll, from where those headers ended.
    const int64_t sentMs = SteadyNowMs();
    ASSERT_TRUE(peer.SendFrame("headers", headers(0, kFull)));
    EXPECT_TRUE(WaitUntil([&] { return !pool.DatasetHeld(); }));
    EXPECT_EQ(node.HandshakenPeerCount(), 1u) << "the hold ended with the run, not with the connection";
    Bytes payload;
    ASSERT_TRUE(peer.ReadCommand("getheaders", payload, 10000));
    EXPECT_GE(SteadyNowMs() - sentMs, options.tipPollIntervalMs);
    ASSERT_TRUE(ReadLocator(payload, asked));
    EXPECT_EQ(asked.stopHash, BlockHash(blocks[kFull - 1]));
    EXPECT_EQ(backend.Allocations(), 1);
}

TEST(HeaderRunTest, AFailingHeaderEndsItsPeerAtOnceThoughItsBlocksAreAskedFor) {
    // 39 headers that pass and a 40th, linked to them, that fails.
    std::vector<Block> batch = test::ReadFixtureChainBlocks();
    ASSERT_EQ(batch.size(), 143u);
    batch.resize(40);
    batch.back() = Failing(batch.back(), NetworkType::Mainnet);

    // The node dials the scripted peer, which answers its getheaders with the batch and then waits.
    std::atomic<bool> askedForBlocks{false};
    std::atomic<bool> closed{false};
    std::atomic<int64_t> closedAfterMs{-1};
    test::ScriptedRemote remote(
        [&](RawPeer& peer, int) {
            FrameHeader header;
            Bytes payload;
            if (!peer.ReadFrame(header, payload) || header.command != "hello") return;
            if (!peer.SendHello(MainnetTipHello(BlockHash(batch.back()), batch.size()))) return;
            if (!peer.ReadCommand("getheaders", payload)) return;
            const int64_t sent = SteadyNowMs();
            if (!peer.SendFrame("headers", HeadersPayload(batch))) return;
            askedForBlocks = peer.ReadCommand("getdata", payload);
            closed = peer.ClosedWithin(20000);
            closedAfterMs = SteadyNowMs() - sent;
        },
        false, MainnetParams().wireMagic);
    StoredNode node(test::NewChain(MainnetParams()));
    ASSERT_TRUE(node.Start());
    testing::internal::CaptureStdout();
    ASSERT_TRUE(test::DialLoopback(node.Server(), remote.Port()));
    EXPECT_TRUE(WaitUntil([&] { return closedAfterMs.load() >= 0; }, 25000));
    node.Server().Stop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(askedForBlocks.load()) << "the leading headers passed first";
    EXPECT_TRUE(closed.load());
    // Refused on the check's outcome, not dropped as a stalled peer after the request time-out.
    EXPECT_LT(closedAfterMs.load(), 10000);
    EXPECT_EQ(out.find("stalled peer"), std::string::npos) << out;
    // Ended by the refusal, not lost: the peer's thread prints what a refused batch on arrival printed.
    EXPECT_EQ(out.find("connection lost"), std::string::npos) << out;
}

TEST(HeaderRunTest, ARecordShorterThanTheChainStillCostsOneHashAHeader) {
    constexpr size_t kBatch = 32;
    std::vector<Block> blocks = test::ReadFixtureChainBlocks();
    ASSERT_EQ(blocks.size(), 143u);
    blocks.resize(4 * kBatch);
    // Room for two batches: the next getheaders waits while more than one batch's blocks have not come.
    test::PoolSettings pool;
    pool.recordCapacity = 2 * kBatch;
    StoredNode node(test::NewChain(MainnetParams()), test::TestOptions(), pool);
    P2PServer& server = node.Server();
    DirectPeer peer(NetworkType::Mainnet);
    const P2PServer::PeerPtr& record = peer.Peer();
    const uint64_t before = HeaderHashCount();
    size_t sent = 0;
    const auto sendHeaders = [&] {
        const std::vector<Block> batch(blocks.begin() + static_cast<std::ptrdiff_t>(sent),
                                       blocks.begin() + static_cast<std::ptrdiff_t>(sent + kBatch));
        sent += kBatch;
        return P2PServerTestAccess::Dispatch(server, record, "headers", HeadersPayload(batch, sent < blocks.size()));
    };
    record->headersExpected = true;
    ASSERT_TRUE(sendHeaders());
    // Headers are answered at once; each getdata only once the batch under check is decided, so that headers run
    // ahead of blocks as they do from a peer whose blocks come slowly.
    while (node.TipHeight() < blocks.size()) {
        Bytes payload;
        const std::string command = peer.NextCommand(payload);
        ASSERT_FALSE(command.empty()) << "the node stopped asking at height " << node.TipHeight();
        if (command == "getheaders") {
            ASSERT_LT(sent, blocks.size());
            ASSERT_TRUE(sendHeaders());
        } else if (command == "getdata") {
            std::vector<Block> asked;
            ASSERT_TRUE(AskedBlocks(payload, blocks, asked));
            ASSERT_TRUE(WaitUntil([&] { return !record->pendingHeaders || record->pendingHeaders->run->Decided(); }));
            Bytes answer;
            ASSERT_TRUE(WriteBlocks(asked, answer));
            ASSERT_TRUE(P2PServerTestAccess::Dispatch(server, record, "blocks", answer));
        }
    }
    EXPECT_EQ(node.TipHash(), BlockHash(blocks.back()));
    EXPECT_EQ(HeaderHashCount() - before, blocks.size());
}

TEST(HeaderRunTest, HeadersWeHoldLeaveTheRecordToTheBlocksStillToCome) {
    constexpr size_t kHeld = 16;
    constexpr size_t kToCome = 8;
    const std::vector<Block> blocks = test::ReadFixtureChainBlocks();
    ASSERT_EQ(blocks.size(), 143u);
    // The first header to come matches a checkpoint, which vouches for it without a hash.
    const Checkpoint checkpoint{kHeld + 1, BlockHash(blocks[kHeld]), 0};
    // Room for the headers to come, and half as much as the headers held.
    test::PoolSettings pool;
    pool.recordCapacity = kToCome;
    StoredNode node(test::NewChain(MainnetParams(), {checkpoint}), test::TestOptions(), pool);
    P2PServer& server = node.Server();
    for (size_t i = 0; i < kHeld; ++i) ASSERT_EQ(node.Accept(blocks[i]), AcceptBlockResult::Connected) << i;
    const auto answer = [&](DirectPeer& peer, size_t from, size_t to) {
        const std::vector<Block> batch(blocks.begin() + static_cast<std::ptrdiff_t>(from),
                                       blocks.begin() + static_cast<std::ptrdiff_t>(to));
        peer.Peer()->headersExpected = true;
        return P2PServerTestAccess::Dispatch(server, peer.Peer(), "headers", HeadersPayload(batch, true));
    };

    // One peer's headers pass; their blocks are asked for and not answered yet.
    DirectPeer ahead(NetworkType::Mainnet);
    const uint64_t before = P2PServerTestAccess::PowCheckCount(server);
    ASSERT_TRUE(answer(ahead, kHeld, kHeld + kToCome));
    ASSERT_TRUE(WaitUntil(
        [&] { return ahead.Peer()->pendingHeaders == nullptr || ahead.Peer()->pendingHeaders->run->Decided(); }));
    EXPECT_EQ(P2PServerTestAccess::PowCheckCount(server) - before, kToCome - 1);

    // Another sends the headers of blocks we hold, twice as many as the record keeps.
    DirectPeer behind(NetworkType::Mainnet);
    ASSERT_TRUE(answer(behind, 0, kHeld));
    for (size_t i = kHeld; i < kHeld + kToCome; ++i) {
        EXPECT_TRUE(P2PServerTestAccess::RecordHolds(server, BlockHash(blocks[i]))) << i;
    }
    // The blocks to come are checked without a hash of their own.
    const uint64_t checks = P2PServerTestAccess::PowCheckCount(server);
    for (size_t i = kHeld; i < kHeld + kToCome; ++i) {
        ASSERT_EQ(node.Accept(blocks[i]), AcceptBlockResult::Connected) << i;
    }
    EXPECT_EQ(P2PServerTestAccess::PowCheckCount(server), checks);
}

}  // namespace
}  // namespace tovu
