// The chain status methods on a regression-test node: every member of getblockchaininfo in order, with the
// network's texts escaped and the port-mapping status, and getmininginfo's figures for the next block.
#include "node/rpc/chain_status_methods.h"

#include <gtest/gtest.h>

#include <string>

#include "core/block_hash.h"
#include "node/chain/block_index.h"
#include "node/p2p/upnp_manager.h"
#include "node/rpc/node_version.h"
#include "tests/node/rpc/regtest_node.h"

namespace tovu {
namespace {

using test::RegtestNode;

// Scripts the network figures and leaves the chain at genesis, so "blocks" is 1 while "height" is
// 0 and the best hash equals the genesis hash. Replies are compared whole, so a member added,
// renamed or moved in the handler fails here.
TEST(GetBlockchainInfo, ReportsTipPeersSyncPortMappingAndProgressInOrder) {
    RegtestNode node;
    test::ScriptedNetwork& net = node.Network();
    net.connected = 3;
    // The heights agree with each other (5 - 0 = 5 behind), and the status text holds both a quote
    // and a backslash so the reply has to escape each. Two sync peers against three connections
    // would show the two counts being swapped.
    net.status = SyncStatus{.peers = 2,
                            .localHeight = 0,
                            .bestPeerHeight = 5,
                            .bestPeerHeightKnown = true,
                            .blocksBehind = 5,
                            .synced = false,
                            .miningReady = false,
                            .statusText = "say \"hi\" \\ now"};
    net.progress =
        SyncProgress{.stage = "headers", .headersVerified = 4, .headersTotal = 9, .estimated = true, .powChecks = 12};
    const ChainState& chain = node.Chain();
    const BlockHeader& tip = chain.TipEntry()->header;
    const std::string tipHex = HexEncode(chain.TipHash());
    // The port-mapping text is the one part that differs between the three calls, so everything
    // else has to stay the same across them.
    const auto expected = [&](const std::string& upnp) {
        return "{\"result\":{\"chain\":\"main\",\"blocks\":1,\"height\":0,\"bestblockhash\":\"" + tipHex +
               "\",\"genesis\":\"" + tipHex + "\",\"bits\":" + std::to_string(tip.bits) +
               ",\"tiptime\":" + std::to_string(tip.time) +
               ",\"connections\":3,\"syncpeers\":2,\"peerheight\":5,\"peerheightknown\":true,\"behind\":5,"
               "\"synced\":false,\"miningready\":false,\"syncstatus\":\"say \\\"hi\\\" \\\\ now\",\"upnp\":\"" +
               upnp + "\",\"version\":\"1.0.5\",\"commit\":\"" + std::string(NodeBuildCommit()) +
               "\",\"syncstage\":\"headers\",\"headersverified\":4,\"headerstotal\":9,"
               "\"headerstotalestimated\":true,\"headerpowchecks\":12}}";
    };
    EXPECT_EQ(node.Call("getblockchaininfo", "\"id\":1,\"params\":[]"), expected("off"));

    // A manager that exists but is not enabled reads the same as no manager, "off". Once enabled
    // it reports the missing support, a text that fits a build without UPnP.
    UPnPManager upnp(51212);
    node.Context().upnp = &upnp;
    EXPECT_EQ(node.Call("getblockchaininfo", ""), expected("off"));
    upnp.SetEnabled(true);
    EXPECT_EQ(node.Call("getblockchaininfo", ""), expected("unavailable (built without UPnP)"));
    // The manager is declared after the node and so is destroyed before it; clearing the pointer
    // keeps the context from referring to a dead object.
    node.Context().upnp = nullptr;
}

TEST(GetBlockchainInfo, FollowsTheTipAndHidesAPeerHeightNobodyAnnounced) {
    RegtestNode node;
    // Sets a height without marking it as known, so the 40 must not reach the reply, which gives 0
    // and false instead.
    node.Network().status.bestPeerHeight = 40;
    const Block block = test::MakeNextBlock(node.Chain());
    ASSERT_EQ(node.Store().AcceptBlock(node.Chain(), node.Pool(), block, block.header.time),
              AcceptBlockResult::Connected);
    const std::string reply = node.Call("getblockchaininfo", "");
    EXPECT_NE(reply.find("\"blocks\":2,\"height\":1,\"bestblockhash\":\"" + HexEncode(BlockHash(block)) + "\""),
              std::string::npos)
        << reply;
    EXPECT_NE(reply.find(",\"tiptime\":" + std::to_string(block.header.time) + ","), std::string::npos);
    EXPECT_NE(reply.find("\"peerheight\":0,\"peerheightknown\":false"), std::string::npos) << reply;
}

TEST(GetMiningInfo, GivesTheNextBlockAndTheChainWorkInDecimal) {
    RegtestNode node;
    const uint32_t bits = node.Chain().TipEntry()->header.bits;
    // "blocks" is the tip's height in this method, 0 for a chain with just genesis, where
    // getblockchaininfo counts blocks and answers 1.
    EXPECT_EQ(node.Call("getmininginfo", "\"x\":{}"),
              "{\"result\":{\"blocks\":0,\"nextheight\":1,\"currentblocksize\":0,\"difficulty_bits\":" +
                  std::to_string(bits) +
                  ",\"miningavailable\":true,\"mempoolavailable\":true,\"mempooltransactions\":0,\"chainwork\":\"" +
                  BlockWork(bits).str() + "\"}}");

    test::ExtendChain(node.Chain(), 2);
    const std::string reply = node.Call("getmininginfo", "");
    EXPECT_NE(reply.find("{\"blocks\":2,\"nextheight\":3,"), std::string::npos) << reply;
    // Two blocks on top of genesis make three, and the expected work relies on their sharing the
    // same bits.
    EXPECT_NE(reply.find("\"chainwork\":\"" + (BlockWork(bits) * 3).str() + "\""), std::string::npos) << reply;
}

// A RegtestNode already has a genesis tip, so this context is put together by hand and the handler
// is called directly.
TEST(GetMiningInfo, ChainWithoutTipGivesNoSnapshot) {
    ChainState empty(RegtestParams());
    std::mutex chainMutex;
    Mempool pool(kNodeMempoolLimits);
    const NodeContext node{.chain = &empty, .chainMutex = &chainMutex, .mempool = &pool, .network = {}};
    EXPECT_EQ(HandleGetMiningInfo(node), MakeErrorReply("chain-snapshot-unavailable"));
}

}  // namespace
}  // namespace tovu
