/*
 * Wraps a peer server in the std::function members of NodeNetwork, one forwarding lambda for each,
 * so that a caller holding the record needs no server type.
 */
#include "node/rpc/node_context.h"

#include "node/p2p/p2p_server.h"

namespace tovu {

NodeNetwork P2PServerNetwork(P2PServer& server) {
    // The lambdas hold a reference, so copies of the record reach the same server and none of them
    // keeps it alive.
    NodeNetwork network;
    network.connectedPeerCount = [&server] { return static_cast<uint64_t>(server.ConnectedPeerNames().size()); };
    network.syncStatus = [&server] { return server.GetSyncStatus(); };
    network.syncProgress = [&server] { return server.GetSyncProgress(); };
    network.peerSyncInfo = [&server] { return server.GetPeerSyncInfo(); };
    network.isNearTip = [&server](uint64_t height) { return server.IsNearTip(height); };
    network.relayBlock = [&server](const Block& block) { server.RelayBlockFromRpc(block); };
    network.relayTransaction = [&server](const Transaction& tx) { server.RelayTransactionFromRpc(tx); };
    network.addManualPeer = [&server](const NetworkEndpoint& endpoint) { server.AddManualPeer(endpoint); };
    network.connect = [&server](const NetworkEndpoint& endpoint) { return server.Connect(endpoint); };
    return network;
}

}  // namespace tovu
