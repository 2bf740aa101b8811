// Block download and serving over loopback: a whole chain synchronised by headers then blocks, getdata and
// getblocks answered or refused, blocks that must come in request order, a download that meets a missing
// parent (also in the middle of a split answer), inventories judged against our getblocks, and the bounded map
// of waiting blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/block_hash.h"
#include "core/bytes.h"
#include "core/transaction.h"
#include "node/p2p/block_payloads.h"
#include "node/p2p/hash_list_payloads.h"
#include "tests/node/p2p/fake_chain.h"
#include "tests/node/p2p/p2p_server_fixture.h"
#include "tests/node/p2p/sync_fixture.h"

namespace tovu {
namespace {

using test::DirectPeer;
using test::HeadersPayload;
using test::RawPeer;
using test::RequestedBlocks;
using test::StoredNode;
using test::ThreeBlocks;
using test::TipHello;
using test::WaitUntil;

// More than two headers answers (128 each) and many getdata batches (16).
constexpr uint64_t kSyncChainLength = 300;

Bytes BlocksPayload(const std::vector<Block>& blocks) {
    Bytes payload;
    EXPECT_TRUE(WriteBlocks(blocks, payload));
    return payload;
}

std::vector<Hash256> HashesOf(const std::vector<Block>& blocks) {
    std::vector<Hash256> hashes;
    for (const Block& block : blocks) hashes.push_back(BlockHash(block));
    return hashes;
}

// A hand-driven peer whose tip is the last of `blocks` connects; the node asks it for headers at once.
void ConnectSourcePeer(RawPeer& peer, const std::vector<Block>& blocks = ThreeBlocks()) {
    const std::vector<std::string> commands = test::ShakeHands(peer, TipHello(BlockHash(blocks.back()), blocks.size()));
    ASSERT_FALSE(commands.empty());
    ASSERT_EQ(commands.front(), "getheaders");
}

// Blocks at heights 1 to 19: more than one getdata batch.
const std::vector<Block>& TwoBatchBlocks() {
    static const std::vector<Block> blocks = [] {
        ChainState scratch = test::NewRegtestChain();
        test::LightGrinder grinder;
        return test::MineOnTip(scratch, kMaxGetDataHashes + 3, &grinder);
    }();
    return blocks;
}

// Blocks at heights 1 to 17 whose coinbases have as many outputs as a transaction may, about 164 KiB each: a
// getdata for 16 of them is answered in two messages.
const std::vector<Block>& SplitAnswerBlocks() {
    static const std::vector<Block> blocks = [] {
        ChainState scratch = test::NewRegtestChain();
        test::LightGrinder grinder;
        return test::MineOnTip(scratch, kMaxGetDataHashes + 1, &grinder, 0xb0, kMaxTxOutputs);
    }();
    return blocks;
}

// The blocks messages of a server's answer: as many whole blocks in each as fit.
std::vector<Bytes> SplitAnswer(const std::vector<Block>& blocks) {
    std::vector<Bytes> messages(1);
    std::vector<Block> batch;
    for (const Block& block : blocks) {
        batch.push_back(block);
        Bytes grown;
        if (!WriteBlocks(batch, grown)) {
            batch = {block};
            EXPECT_TRUE(WriteBlocks(batch, grown));
            messages.emplace_back();
        }
        messages.back() = std::move(grown);
    }
    return messages;
}

// Once every one of `headers` passed its check, and its batch heard of it, so that a blocks answer finds their
// blocks queued for download. The record counts a check when it starts, so the count alone does not tell.
void WaitForHeaderChecks(StoredNode& node, const std::vector<Block>& headers) {
    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(headers.begin(), headers.end(), [&](const Block& block) {
            return P2PServerTestAccess::RecordHolds(node.Server(), BlockHash(block));
        });
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

std::vector<Hash256> Slice(const std::vector<Hash256>& hashes, size_t from, size_t to) {
    return {hashes.begin() + static_cast<std::ptrdiff_t>(from), hashes.begin() + static_cast<std::ptrdiff_t>(to)};
}

TEST(BlockDownloadTest, SyncsALongChainByHeadersThenBlocks) {
    ChainState scratch = test::NewRegtestChain();
    std::vector<Block> chain;
    {
        test::LightGrinder grinder;
        chain = test::MineOnTip(scratch, kSyncChainLength, &grinder);
    }
    ASSERT_EQ(chain.size(), kSyncChainLength);
    StoredNode source;
    source.Serve(chain);
    StoredNode fresh;
    ASSERT_TRUE(source.Start());
    ASSERT_TRUE(fresh.Start());
    ASSERT_TRUE(test::DialLoopback(fresh.Server(), source.Port()));

    ASSERT_TRUE(WaitUntil([&] { return fresh.TipHeight() == kSyncChainLength; }, 300000))
        << "stopped at height " << fresh.TipHeight();
    EXPECT_EQ(fresh.TipHash(), BlockHash(chain.back()));
    test::ExpectStoreInvariants(fresh.Store());
    // Every header was checked once, and the blocks' own checks did not go through the cache.
    EXPECT_EQ(P2PServerTestAccess::PowCheckCount(fresh.Server()), kSyncChainLength);
    // Both stay connected once they agree.
    EXPECT_EQ(fresh.HandshakenPeerCount(), 1u);
    EXPECT_EQ(source.HandshakenPeerCount(), 1u);
}

TEST(BlockDownloadTest, ServesStoredBlocksAndDropsRequestsItCannotAnswer) {
    StoredNode node;
    node.Serve(ThreeBlocks());
    ASSERT_TRUE(node.Start());
    const Hash256 genesis = RegtestParams().genesisHash;
    const std::vector<Hash256> hashes = HashesOf(ThreeBlocks());

    auto locator = [](const std::vector<Hash256>& list) {
        Bytes payload;
        EXPECT_TRUE(WriteLocator(BlockLocator{list, Hash256{}}, payload));
        return payload;
    };
    auto getData = [](const std::vector<Hash256>& list) {
        Bytes payload;
        WriteU32(payload, static_cast<uint32_t>(list.size()));
        for (const Hash256& h : list) WriteHash256(payload, h);
        return payload;
    };
    std::vector<Hash256> seventeen;
    for (uint64_t h = 1; h <= 17; ++h) seventeen.push_back(test::FakeBlockHash(h, 3));

    struct Case {
        const char* name;
        std::string command;
        Bytes payload;
        // Empty: the connection ends.
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"getdata of stored blocks", "getdata", getData({hashes[1], hashes[0]}), "blocks"},
        {"getdata of a block not stored", "getdata", getData({test::FakeBlockHash(1, 3)}), ""},
        {"getdata of 17 blocks", "getdata", getData(seventeen), ""},
        {"getblocks from our genesis", "getblocks", locator({genesis}), "inv"},
        {"getblocks ending elsewhere", "getblocks", locator({hashes[0]}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPeer peer = RawPeer::Connect(node.Port());
        ASSERT_FALSE(test::ShakeHands(peer, TipHello(hashes.back(), 3)).empty());
        ASSERT_TRUE(peer.SendFrame(c.command, c.payload));
        if (c.answer.empty()) {
            EXPECT_TRUE(peer.ClosedWithin(5000));
            continue;
        }
        Bytes payload;
        ASSERT_TRUE(peer.ReadCommand(c.answer, payload));
        if (c.answer == "blocks") {
            std::vector<Block> blocks;
            ASSERT_TRUE(ReadBlocks(payload, blocks));
            EXPECT_EQ(HashesOf(blocks), (std::vector<Hash256>{hashes[1], hashes[0]}));
            // Each block goes out in the bytes the store holds.
            std::vector<Bytes> stored(2);
            ASSERT_TRUE(node.Store().ReadBlock(hashes[1], stored[0]) && node.Store().ReadBlock(hashes[0], stored[1]));
            Bytes expected;
            WriteU32(expected, 2);
            for (const Bytes& bytes : stored) {
                WriteU32(expected, static_cast<uint32_t>(bytes.size()));
                expected.insert(expected.end(), bytes.begin(), bytes.end());
            }
            EXPECT_EQ(payload, expected);
        } else {
            BlockInv inv;
            ASSERT_TRUE(ReadInv(payload, inv));
            EXPECT_EQ(inv.anchor, genesis);
            EXPECT_EQ(inv.hashes, hashes);
            EXPECT_EQ(inv.more, 0);
        }
    }
}

// A block of about 1 MiB: the coinbase and transactions with long signatures, which serving does not check.
Block MegabyteBlock(uint32_t tag) {
    Block block;
    block.header.nonce = tag;
    block.transactions.push_back(test::RegtestCoinbase(1, test::BurnScript()));
    Transaction filler;
    filler.inputs.push_back(TxInput{Hash256{1}, 0, 0});
    filler.outputs.push_back(TxOutput{1, test::BurnScript()});
    filler.publicKey = Bytes(64, 1);
    filler.signature = Bytes(16000, 2);
    for (uint32_t i = 0; i < 64; ++i) {
        filler.inputs[0].prevIndex = i;
        block.transactions.push_back(filler);
    }
    return block;
}

TEST(BlockDownloadTest, SplitsAnAnswerThatWouldPassTheBlocksPayloadLimit) {
    StoredNode node;
    std::vector<Hash256> hashes;
    for (uint32_t i = 0; i < kMaxGetDataHashes; ++i) {
        const Block block = MegabyteBlock(i);
        const Bytes bytes = SerializeBlock(block);
        ASSERT_GT(bytes.size(), 1000000u);
        ASSERT_LE(bytes.size(), kMaxBlockBytes);
        hashes.push_back(BlockHash(block));
        ASSERT_TRUE(node.Store().WriteBlockUndo(hashes.back(), bytes, Bytes{0}));
    }
    DirectPeer peer;
    bool sent = false;
    std::thread server([&] { sent = P2PServerTestAccess::SendBlocks(node.Server(), peer.Peer(), hashes); });
    std::vector<Hash256> received;
    int messages = 0;
    while (received.size() < hashes.size()) {
        FrameHeader header;
        Bytes payload;
        if (!peer.ReadFrame(header, payload, 20000)) break;
        ASSERT_EQ(header.command, "blocks");
        EXPECT_LE(payload.size(), kMaxBlocksPayloadBytes);
        std::vector<Block> blocks;
        ASSERT_TRUE(ReadBlocks(payload, blocks));
        for (const Block& block : blocks) received.push_back(BlockHash(block));
        ++messages;
    }
    server.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(received, hashes);
    EXPECT_GE(messages, 8);
}

TEST(BlockDownloadTest, BlocksMustArriveInRequestOrderAndMayComeInParts) {
    const std::vector<Block>& blocks = ThreeBlocks();
    StoredNode node;
    ASSERT_TRUE(node.Start());

    RawPeer partial = RawPeer::Connect(node.Port());
    ConnectSourcePeer(partial);
    ASSERT_TRUE(partial.SendFrame("headers", HeadersPayload(blocks)));
    ASSERT_EQ(RequestedBlocks(partial), HashesOf(blocks));
    // One of three: the rest stays outstanding and nothing new is asked for.
    ASSERT_TRUE(partial.SendFrame("blocks", BlocksPayload({blocks[0]})));
    ASSERT_TRUE(WaitUntil([&] { return node.TipHeight() == 1; }));
    FrameHeader header;
    Bytes payload;
    while (partial.ReadFrame(header, payload, 500)) EXPECT_NE(header.command, "getdata");
    // The third where the second is due: the first stays accepted, the connection ends.
    ASSERT_TRUE(partial.SendFrame("blocks", BlocksPayload({blocks[2]})));
    EXPECT_TRUE(partial.ClosedWithin(5000));
    EXPECT_EQ(node.TipHash(), BlockHash(blocks[0]));

    RawPeer rest = RawPeer::Connect(node.Port(), "127.0.0.2");
    ConnectSourcePeer(rest);
    ASSERT_TRUE(rest.SendFrame("headers", HeadersPayload({blocks[1], blocks[2]})));
    ASSERT_EQ(RequestedBlocks(rest), HashesOf({blocks[1], blocks[2]}));
    ASSERT_TRUE(rest.SendFrame("blocks", BlocksPayload({blocks[1], blocks[2]})));
    // A download that fetched blocks is followed by a tip poll at once.
    EXPECT_TRUE(rest.ReadCommand("getheaders", payload, 3000));
    EXPECT_EQ(node.TipHash(), BlockHash(blocks[2]));
    test::ExpectStoreInvariants(node.Store());
}

TEST(BlockDownloadTest, BlocksOfACheckedBatchAreFetchedWhileTheNextHeadersAreAskedFor) {
    const std::vector<Block>& blocks = ThreeBlocks();
    StoredNode node;
    ASSERT_TRUE(node.Start());
    RawPeer peer = RawPeer::Connect(node.Port());
    ConnectSourcePeer(peer);

    // "More" follow: the next headers are asked for after the last of these, and their blocks at the same time.
    ASSERT_TRUE(peer.SendFrame("headers", HeadersPayload(blocks, true)));
    FrameHeader header;
    Bytes payload;
    ASSERT_TRUE(peer.ReadFrame(header, payload));
    ASSERT_EQ(header.command, "getheaders");
    BlockLocator locator;
    ASSERT_TRUE(ReadLocator(payload, locator));
    EXPECT_EQ(locator.stopHash, BlockHash(blocks.back()));
    EXPECT_EQ(RequestedBlocks(peer), HashesOf(blocks));
    ASSERT_TRUE(peer.SendFrame("headers", HeadersPayload({})));
    ASSERT_TRUE(peer.SendFrame("blocks", BlocksPayload(blocks)));
    ASSERT_TRUE(WaitUntil([&] { return node.TipHeight() == 3; }));
    test::ExpectStoreInvariants(node.Store());
}

TEST(BlockDownloadTest, ABlockWithoutItsParentWaitsWhileTheSyncStartsAgain) {
    const std::vector<Block>& blocks = ThreeBlocks();
    StoredNode node;
    ASSERT_TRUE(node.Start());
    RawPeer peer = RawPeer::Connect(node.Port());
    ConnectSourcePeer(peer);

    // Headers that skip the first block: followed anyway, and their blocks asked for. Of the answer, the blocks
    // after the parentless one go unread.
    ASSERT_TRUE(peer.SendFrame("headers", HeadersPayload({blocks[1], blocks[2]})));
    ASSERT_EQ(RequestedBlocks(peer), HashesOf({blocks[1], blocks[2]}));
    ASSERT_TRUE(peer.SendFrame("blocks", BlocksPayload({blocks[1], blocks[2]})));
    Bytes payload;
    ASSERT_TRUE(peer.ReadCommand("getheaders", payload));
    BlockLocator locator;
    ASSERT_TRUE(ReadLocator(payload, locator));
    EXPECT_EQ(locator.stopHash, Hash256{});
    EXPECT_EQ(P2PServerTestAccess::WaitingBlockHashes(node.Server()), HashesOf({blocks[1]}));
    EXPECT_EQ(node.TipHeight(), 0u);

    // The full batch: the first block connects, its waiting child follows, the repeated child is already known.
    ASSERT_TRUE(peer.SendFrame("headers", HeadersPayload(blocks)));
    ASSERT_EQ(RequestedBlocks(peer), HashesOf(blocks));
    ASSERT_TRUE(peer.SendFrame("blocks", BlocksPayload(blocks)));
    ASSERT_TRUE(WaitUntil([&] { return node.TipHeight() == 3; }));
    EXPECT_TRUE(P2PServerTestAccess::WaitingBlockHashes(node.Server()).empty());
    ASSERT_TRUE(peer.ReadCommand("getheaders", payload));
    test::ExpectStoreInvariants(node.Store());
}

// A node and a hand-driven peer that has more than one getdata batch of blocks for it.
class TwoBatchDownloadTest : public ::testing::Test {
  protected:
    explicit TwoBatchDownloadTest(const std::vector<Block>& chain = TwoBatchBlocks()) : blocks(chain) {}

    void SetUp() override {
        ASSERT_TRUE(node.Start());
        peer = RawPeer::Connect(node.Port());
        ConnectSourcePeer(peer, blocks);
    }

    const std::vector<Block>& blocks;
    const std::vector<Hash256> hashes = HashesOf(blocks);
    StoredNode node;
    RawPeer peer;
};

// The same with blocks too large for one message to answer a whole getdata.
class SplitAnswerDownloadTest : public TwoBatchDownloadTest {
  protected:
    SplitAnswerDownloadTest() : TwoBatchDownloadTest(SplitAnswerBlocks()) {}
};

TEST_F(TwoBatchDownloadTest, TheNextBatchIsAskedForBeforeABatchIsAcceptedAndARefusedBlockStillEndsTheConnection) {
    ASSERT_TRUE(peer.SendFrame("headers", HeadersPayload(blocks)));
    ASSERT_EQ(RequestedBlocks(peer), Slice(hashes, 0, kMaxGetDataHashes));
    WaitForHeaderChecks(node, blocks);

    // The sixth block's body no longer matches its header's merkle root.
    std::vector<Block> answer(blocks.begin(), blocks.begin() + kMaxGetDataHashes);
    answer[5].transactions[0].outputs[0].value += 1;
    ASSERT_TRUE(peer.SendFrame("blocks", BlocksPayload(answer)));
    EXPECT_EQ(RequestedBlocks(peer), Slice(hashes, kMaxGetDataHashes, blocks.size()));
    // The blocks before the refused one stay accepted, none after it is, and the peer is dropped.
    EXPECT_TRUE(peer.ClosedWithin(5000));
    EXPECT_EQ(node.TipHash(), hashes[4]);
    EXPECT_TRUE(P2PServerTestAccess::WaitingBlockHashes(node.Server()).empty());
    test::ExpectStoreInvariants(node.Store());
}

TEST_F(TwoBatchDownloadTest, ABatchAskedForAheadOfABlockWithoutItsParentIsReadAndDropped) {
    // Headers that skip the first block: their first getdata batch, and the rest asked for ahead of it.
    const std::vector<Block> skipping(blocks.begin() + 1, blocks.end());
    ASSERT_TRUE(peer.SendFrame("headers", HeadersPayload(skipping)));
    ASSERT_EQ(RequestedBlocks(peer), Slice(hashes, 1, kMaxGetDataHashes + 1));
    WaitForHeaderChecks(node, skipping);
    ASSERT_TRUE(peer.SendFrame(
        "blocks",
        BlocksPayload({skipping.begin(), skipping.begin() + static_cast<std::ptrdiff_t>(kMaxGetDataHashes)})));
    ASSERT_EQ(RequestedBlocks(peer), Slice(hashes, kMaxGetDataHashes + 1, blocks.size()));
    // The parentless block waits and the sync starts again, as without the batch asked for ahead.
    Bytes payload;
    ASSERT_TRUE(peer.ReadCommand("getheaders", payload));
    BlockLocator locator;
    ASSERT_TRUE(ReadLocator(payload, locator));
    EXPECT_EQ(locator.stopHash, Hash256{});
    // Its answer, still owed, costs the peer nothing and changes nothing.
    ASSERT_TRUE(peer.SendFrame("blocks", BlocksPayload({blocks.begin() + kMaxGetDataHashes + 1, blocks.end()})));
    EXPECT_EQ(P2PServerTestAccess::WaitingBlockHashes(node.Server()), Slice(hashes, 1, 2));
    EXPECT_EQ(node.TipHeight(), 0u);

    // The whole chain then: two batches, the waiting block connected after its parent.
    ASSERT_TRUE(peer.SendFrame("headers", HeadersPayload(blocks)));
    ASSERT_EQ(RequestedBlocks(peer), Slice(hashes, 0, kMaxGetDataHashes));
    WaitForHeaderChecks(node, blocks);
    ASSERT_TRUE(peer.SendFrame("blocks", BlocksPayload({blocks.begin(), blocks.begin() + kMaxGetDataHashes})));
    ASSERT_EQ(RequestedBlocks(peer), Slice(hashes, kMaxGetDataHashes, blocks.size()));
    ASSERT_TRUE(peer.SendFrame("blocks", BlocksPayload({blocks.begin() + kMaxGetDataHashes, blocks.end()})));
    ASSERT_TRUE(WaitUntil([&] { return node.TipHeight() == blocks.size(); }));
    EXPECT_TRUE(P2PServerTestAccess::WaitingBlockHashes(node.Server()).empty());
    EXPECT_EQ(node.HandshakenPeerCount(), 1u);
    test::ExpectStoreInvariants(node.Store());
}

TEST_F(SplitAnswerDownloadTest, TheRestOfASplitAnswerToABlockWithoutItsParentIsReadAndDropped) {
    // Headers that skip the first block; the answer to their getdata comes in two messages, sent at once as a
    // server sends them, so the second is on its way when the first one's parentless block resets the download.
    const std::vector<Block> skipping(blocks.begin() + 1, blocks.end());
    ASSERT_TRUE(peer.SendFrame("headers", HeadersPayload(skipping)));
    ASSERT_EQ(RequestedBlocks(peer), HashesOf(skipping));
    WaitForHeaderChecks(node, skipping);
    const std::vector<Bytes> answer = SplitAnswer(skipping);
    ASSERT_EQ(answer.size(), 2u);
    for (const Bytes& part : answer) ASSERT_TRUE(peer.SendFrame("blocks", part));
    Bytes payload;
    ASSERT_TRUE(peer.ReadCommand("getheaders", payload));
    BlockLocator locator;
    ASSERT_TRUE(ReadLocator(payload, locator));
    EXPECT_EQ(locator.stopHash, Hash256{});

    // The peer is kept and the whole chain follows: a split answer, then the batch asked for ahead of its end.
    ASSERT_TRUE(peer.SendFrame("headers", HeadersPayload(blocks)));
    ASSERT_EQ(RequestedBlocks(peer), Slice(hashes, 0, kMaxGetDataHashes));
    WaitForHeaderChecks(node, blocks);
    const std::vector<Bytes> first = SplitAnswer({blocks.begin(), blocks.begin() + kMaxGetDataHashes});
    ASSERT_EQ(first.size(), 2u);
    for (const Bytes& part : first) ASSERT_TRUE(peer.SendFrame("blocks", part));
    ASSERT_EQ(RequestedBlocks(peer), Slice(hashes, kMaxGetDataHashes, blocks.size()));
    ASSERT_TRUE(peer.SendFrame("blocks", BlocksPayload({blocks.back()})));
    ASSERT_TRUE(WaitUntil([&] { return node.TipHeight() == blocks.size(); }));
    EXPECT_TRUE(P2PServerTestAccess::WaitingBlockHashes(node.Server()).empty());
    EXPECT_EQ(node.HandshakenPeerCount(), 1u);
    test::ExpectStoreInvariants(node.Store());
}

TEST(BlockDownloadTest, InventoriesAreJudgedAgainstOurGetblocksAndARepeatedEndPassesOnce) {
    test::TestNode node;
    const Hash256 genesis = RegtestParams().genesisHash;
    const BlockInv listed{genesis, {test::FakeBlockHash(1, 7), test::FakeBlockHash(2, 7)}, 0};
    auto payloadOf = [](const BlockInv& inv) {
        Bytes payload;
        EXPECT_TRUE(WriteInv(inv, payload));
        return payload;
    };
    auto ask = [&](DirectPeer& peer) {
        peer.Peer()->inFlight.clear();
        ASSERT_TRUE(P2PServerTestAccess::SendGetBlocks(node.Server(), peer.Peer(), Hash256{}));
        Bytes payload;
        ASSERT_EQ(peer.NextCommand(payload), "getblocks");
    };
    auto answer = [&](DirectPeer& peer, const BlockInv& inv) {
        return P2PServerTestAccess::Dispatch(node.Server(), peer.Peer(), "inv", payloadOf(inv));
    };

    DirectPeer peer;
    // Unasked.
    EXPECT_FALSE(answer(peer, listed));
    ask(peer);
    ASSERT_TRUE(answer(peer, listed));
    Bytes payload;
    ASSERT_EQ(peer.NextCommand(payload), "getdata");
    std::vector<Hash256> requested;
    ASSERT_TRUE(ReadGetData(payload, requested));
    EXPECT_EQ(requested, listed.hashes);
    // The same end again passes once, then ends the connection.
    ask(peer);
    EXPECT_TRUE(answer(peer, listed));
    ASSERT_EQ(peer.NextCommand(payload), "getdata");
    ask(peer);
    EXPECT_FALSE(answer(peer, listed));

    DirectPeer empty;
    ask(empty);
    EXPECT_TRUE(answer(empty, BlockInv{genesis, {}, 0}));
    EXPECT_TRUE(empty.Peer()->downloadList.empty());
    EXPECT_EQ(empty.NextCommand(payload, 200), "");

    DirectPeer stranger;
    ask(stranger);
    EXPECT_FALSE(answer(stranger, BlockInv{test::FakeBlockHash(5, 7), listed.hashes, 0}));

    // A list of blocks we already hold ends the download at once without a tip poll: the poll would only bring
    // the same answer again, without end.
    Hash256 held;
    {
        std::lock_guard<std::mutex> lock(node.ChainMutex());
        held = test::AddFakeBlock(node.Chain(), genesis, 9, false);
    }
    DirectPeer holder;
    ask(holder);
    ASSERT_TRUE(answer(holder, BlockInv{genesis, {held}, 0}));
    EXPECT_EQ(holder.NextCommand(payload, 200), "");
    EXPECT_FALSE(holder.Peer()->downloading.load());
    EXPECT_EQ(holder.Peer()->invRepeatUsed, 0);
    EXPECT_NE(holder.Peer()->lastTipPollNs, 0);
}

TEST(BlockDownloadTest, TheWaitingMapKeepsTheLargestHashesAndIgnoresRepeats) {
    test::TestNode node;
    std::vector<Hash256> hashes;
    for (uint64_t i = 0; i <= 128; ++i) {
        Block block;
        block.header.nonce = i;
        hashes.push_back(BlockHash(block));
        P2PServerTestAccess::BufferWaitingBlock(node.Server(), block);
        if (i == 5) P2PServerTestAccess::BufferWaitingBlock(node.Server(), block);
    }
    // The 129th arrival pushes out the smallest of the 128 held before it.
    const Hash256 evicted = *std::min_element(hashes.begin(), hashes.end() - 1);
    std::vector<Hash256> kept;
    for (const Hash256& h : hashes) {
        if (h != evicted) kept.push_back(h);
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(P2PServerTestAccess::WaitingBlockHashes(node.Server()), kept);
}

}  // namespace
}  // namespace tovu
