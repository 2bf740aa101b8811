#pragma once
// How far the node is from the network, as the RPC server reports it: per peer, node-wide with the mining gate,
// and as a progress summary with a stage name.
#include <cstdint>
#include <string>

namespace tovu {

// One connected peer.
struct PeerSyncInfo {
    std::string addr;
    bool inbound = false;
    bool handshaken = false;
    // The height announced in the peer's last hello.
    uint64_t startHeight = 0;
    // The best height the peer is known to have, 0 when unknown.
    uint64_t height = 0;
    // Whole seconds since the peer's last message.
    int64_t lastRecvSeconds = 0;
    // "blocks", "headers" or "idle".
    std::string syncStage;
    uint64_t headersHeight = 0;
    // Empty when the peer sent none.
    std::string subver;
};

struct SyncStatus {
    // Handshaken peers with an open socket.
    uint64_t peers = 0;
    uint64_t localHeight = 0;
    uint64_t bestPeerHeight = 0;
    bool bestPeerHeightKnown = false;
    uint64_t bestHelloHeight = 0;
    uint64_t blocksBehind = 0;
    bool synced = false;
    // The mining gate is open: getblocktemplate may hand out work.
    bool miningReady = false;
    // Empty when synced.
    std::string statusText;
};

struct SyncProgress {
    // "synced", "headers", "blocks" or "idle".
    std::string stage = "idle";
    uint64_t headersVerified = 0;
    // The best known or estimated chain height, at least headersVerified.
    uint64_t headersTotal = 0;
    // headersTotal comes from the last checkpoint's time.
    bool estimated = false;
    uint64_t localHeight = 0;
    // Header proof-of-work computations so far.
    uint64_t powChecks = 0;
    uint64_t targetHeight = 0;
};

}  // namespace tovu
