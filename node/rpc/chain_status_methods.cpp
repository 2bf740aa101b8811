/*
 * Reports the node's state as flat JSON objects, one about the chain and its peers, the other
 * about the next block to mine. Chain figures are read under the chain mutex so that they describe
 * one tip. Peer figures come through optional callbacks in the node context, which have to run
 * before that mutex is taken.
 */
#include "node/rpc/chain_status_methods.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <mutex>

#include "node/chain/chain_state.h"
#include "node/chain/mempool.h"
#include "node/chain/next_block_context.h"
#include "node/p2p/upnp_manager.h"
#include "node/rpc/node_version.h"
#include "node/rpc/rpc_reply.h"

namespace tovu {

std::string HandleGetBlockchainInfo(const NodeContext& node) {
    // The peer side takes its own locks and briefly the chain mutex, so it is asked before the chain mutex is
    // held; its figures may therefore be a moment older than the tip's.
    const uint64_t connections = node.network.connectedPeerCount ? node.network.connectedPeerCount() : 0;
    // A callback that is not set yields the struct's defaults: zero heights, not synced, not ready
    // for mining and the stage "idle".
    const SyncStatus status = node.network.syncStatus ? node.network.syncStatus() : SyncStatus{};
    const SyncProgress progress = node.network.syncProgress ? node.network.syncProgress() : SyncProgress{};

    // Held until the reply is built, because the tip entry is used through a pointer while the
    // fields are written.
    std::lock_guard lock(*node.chainMutex);
    // This takes the UPnP manager's mutex inside the chain mutex. The manager's methods never take
    // the chain mutex, so the two cannot deadlock; keep it that way.
    const std::string upnp = node.upnp != nullptr ? node.upnp->Status() : "off";
    const ChainState& chain = *node.chain;
    const uint64_t height = chain.TipHeight();
    const BlockIndexEntry* tip = chain.TipEntry();
    JsonObjectBuilder object;
    // Heights count from 0, so "blocks" is one more than "height": a tip at 100 gives 101. An
    // unknown peer height is sent as 0, and "peerheightknown" tells that apart from a real 0. The
    // tip's bits and time are 0 when there is no tip entry.
    object.PlainText("chain", "main")
        .Number("blocks", height + 1)
        .Number("height", height)
        .PlainText("bestblockhash", FormatHash256Hex(chain.TipHash()))
        .PlainText("genesis", FormatHash256Hex(chain.Params().genesisHash))
        .Number("bits", tip != nullptr ? tip->header.bits : 0)
        .Number("tiptime", tip != nullptr ? tip->header.time : 0)
        .Number("connections", connections)
        .Number("syncpeers", status.peers)
        .Number("peerheight", status.bestPeerHeightKnown ? status.bestPeerHeight : 0)
        .Bool("peerheightknown", status.bestPeerHeightKnown)
        .Number("behind", status.blocksBehind)
        .Bool("synced", status.synced)
        .Bool("miningready", status.miningReady)
        .Text("syncstatus", status.statusText)
        .Text("upnp", upnp)
        .Text("version", kNodeSoftwareVersion)
        .Text("commit", NodeBuildCommit())
        .Text("syncstage", progress.stage)
        .Number("headersverified", progress.headersVerified)
        .Number("headerstotal", progress.headersTotal)
        .Bool("headerstotalestimated", progress.estimated)
        .Number("headerpowchecks", progress.powChecks);
    return MakeResultReply(object.Finish());
}

std::string HandleGetMiningInfo(const NodeContext& node) {
    NextBlockContext context;
    boost::multiprecision::cpp_int work;
    uint64_t pooled = 0;
    {
        std::lock_guard lock(*node.chainMutex);
        // The early return also releases the mutex, and no partial figures are sent.
        if (!node.chain->GetNextBlockContext(context)) return MakeErrorReply("chain-snapshot-unavailable");
        // Work and pool size are copied under the same lock as the context, so the formatting
        // below can run without it.
        work = node.chain->TipWork();
        pooled = node.mempool->Size();
    }
    JsonObjectBuilder object;
    // Here "blocks" is the tip height itself, unlike the same name in HandleGetBlockchainInfo,
    // which is one higher. The chain work is sent as decimal text because it can outgrow a 64-bit
    // number.
    object.Number("blocks", context.tipHeight)
        .Number("nextheight", context.nextHeight)
        .Number("currentblocksize", 0)
        .Number("difficulty_bits", context.requiredBits)
        .Bool("miningavailable", true)
        .Bool("mempoolavailable", true)
        .Number("mempooltransactions", pooled)
        .PlainText("chainwork", work.str());
    return MakeResultReply(object.Finish());
}

}  // namespace tovu
