#pragma once
// What the node's RPC methods and its block callback work on: the chain store, chain state, chain mutex and
// mempool that start-up builds, the port-mapping manager, and the network side as a set of calls. The node's
// main fills it for the main network; tests fill it with a regression-test chain and a network of their own.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/block.h"
#include "core/transaction.h"

namespace tovu {

class ChainState;
class ChainStore;
class Mempool;
class UPnPManager;

// How far the node is from the network, as the peer side reports it.
struct NodeSyncStatus {
    // Connected peers that completed the handshake.
    uint64_t peers = 0;
    uint64_t localHeight = 0;
    // The best height a handshaken peer announced; meaningful only when known.
    uint64_t bestPeerHeight = 0;
    bool bestPeerHeightKnown = false;
    uint64_t blocksBehind = 0;
    bool synced = false;
    // The mining gate: getblocktemplate serves work only while it is open.
    bool miningReady = false;
    std::string statusText;
};

// Header-download progress.
struct NodeSyncProgress {
    // "idle", "headers", "blocks" or "synced".
    std::string stage = "idle";
    uint64_t headersVerified = 0;
    uint64_t headersTotal = 0;
    // headersTotal was extrapolated from the clock.
    bool estimated = false;
    uint64_t headerPowChecks = 0;
};

// The peer side. Every call is made with no node lock held; the status calls take the chain mutex briefly
// themselves. The relay calls may throw, and callers decide what a failed relay means.
struct NodeNetwork {
    // Peers with an open connection, handshake complete or not.
    std::function<uint64_t()> connectedPeerCount;
    std::function<NodeSyncStatus()> syncStatus;
    std::function<NodeSyncProgress()> syncProgress;
    // The node is close enough to the network's tip for a new block to be worth announcing.
    std::function<bool(uint64_t height)> isNearTip;
    std::function<void(const Block& block)> relayBlock;
    std::function<void(const Transaction& tx)> relayTransaction;
};

struct NodeContext {
    ChainStore* store = nullptr;
    ChainState* chain = nullptr;
    // Held around every chain-state read and every block acceptance; taken before the mempool's mutex.
    std::mutex* chainMutex = nullptr;
    Mempool* mempool = nullptr;
    // Null: port mapping reports "off".
    UPnPManager* upnp = nullptr;
    NodeNetwork network;
};

// The network as far as the node can tell it from the number of connected peers alone: no peer has announced a
// height, so the node never counts as synced, and the mining gate is open unless it needs peers, then closed
// until a peer is connected and has reported a height. Relays do nothing and every height is near the tip.
NodeNetwork PeerCountNetwork(const ChainState& chain, std::mutex& chainMutex, std::function<uint64_t()> peerCount,
                             std::function<bool()> gateNeedsPeers);

}  // namespace tovu
