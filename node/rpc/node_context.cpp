#include "node/rpc/node_context.h"

#include <atomic>
#include <memory>
#include <utility>

#include "node/chain/chain_state.h"

namespace tovu {

NodeNetwork PeerCountNetwork(const ChainState& chain, std::mutex& chainMutex, std::function<uint64_t()> peerCount,
                             std::function<bool()> gateNeedsPeers) {
    const auto localHeight = [&chain, &chainMutex] {
        std::lock_guard lock(chainMutex);
        return chain.TipHeight();
    };
    // Set once a status call has seen a peer, and never cleared.
    auto hadPeers = std::make_shared<std::atomic<bool>>(false);

    NodeNetwork network;
    network.connectedPeerCount = peerCount;
    network.syncStatus = [localHeight, peerCount, gateNeedsPeers, hadPeers] {
        NodeSyncStatus status;
        status.peers = peerCount ? peerCount() : 0;
        status.localHeight = localHeight();
        const bool needsPeers = gateNeedsPeers && gateNeedsPeers();
        if (status.peers > 0) {
            hadPeers->store(true);
            status.miningReady = !needsPeers;
            status.statusText = needsPeers ? "checking peers for a newer tip" : "confirming tip with peers";
        } else if (!needsPeers) {
            status.miningReady = true;
            status.statusText = "no peers connected";
        } else if (!hadPeers->load()) {
            status.statusText = "waiting for a first peer connection";
        } else {
            status.statusText = "no peers connected (last tip confirmation never)";
        }
        return status;
    };
    network.syncProgress = [localHeight] {
        NodeSyncProgress progress;
        progress.headersVerified = localHeight();
        progress.headersTotal = progress.headersVerified;
        return progress;
    };
    network.isNearTip = [](uint64_t) { return true; };
    network.relayBlock = [](const Block&) {};
    network.relayTransaction = [](const Transaction&) {};
    return network;
}

}  // namespace tovu
