#pragma once
// What the node's RPC methods and its block callback work on: the chain store, chain state, chain mutex and
// mempool that start-up builds, the port-mapping manager, and the network side as a set of calls. The node's
// main fills it for the main network; tests fill it with a regression-test chain and a network of their own.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/block.h"
#include "core/transaction.h"
#include "node/p2p/network_endpoint.h"
#include "node/p2p/sync_status.h"

namespace tovu {

class ChainState;
class ChainStore;
class Mempool;
class P2PServer;
class UPnPManager;

// The peer side. Every call is made with no node lock held; the status calls take the chain mutex briefly
// themselves. The relay calls may throw, and callers decide what a failed relay means.
struct NodeNetwork {
    // Peers with an open connection, handshake complete or not.
    std::function<uint64_t()> connectedPeerCount;
    std::function<SyncStatus()> syncStatus;
    std::function<SyncProgress()> syncProgress;
    // One record per peer with an open connection, in the peer table's order.
    std::function<std::vector<PeerSyncInfo>()> peerSyncInfo;
    // The node is close enough to the network's tip for a new block to be worth announcing.
    std::function<bool(uint64_t height)> isNearTip;
    std::function<void(const Block& block)> relayBlock;
    std::function<void(const Transaction& tx)> relayTransaction;
    // Registers a peer that maintenance keeps dialling.
    std::function<void(const NetworkEndpoint& endpoint)> addManualPeer;
    // Dials now on the calling thread; true when the endpoint is connected, already or newly.
    std::function<bool(const NetworkEndpoint& endpoint)> connect;
};

struct NodeContext {
    ChainStore* store = nullptr;
    ChainState* chain = nullptr;
    // Held around every chain-state read and every block acceptance; taken before the mempool's mutex.
    std::mutex* chainMutex = nullptr;
    Mempool* mempool = nullptr;
    // Null: port mapping reports "off" and cannot be switched.
    UPnPManager* upnp = nullptr;
    NodeNetwork network;
};

// The node's own peer server behind every call. `server` must outlive the calls.
NodeNetwork P2PServerNetwork(P2PServer& server);

}  // namespace tovu
