#pragma once
// The peer server's limits and timers, copied into the server at construction.
#include <cstdint>

namespace tovu {

struct P2POptions {
    // Connected peers of both directions.
    uint64_t maxPeers = 17;
    uint64_t maxInbound = 1;
    // Outbound connections admitted; maintenance dials known addresses only up to min(outboundTarget, 4).
    uint64_t outboundTarget = 12;
    // Inbound connections accepted from one host.
    uint64_t maxInboundPerIp = 1;
    // Before the handshake: time allowed for each whole frame.
    int32_t frameHeaderTimeoutMs = 15000;
    // First-bytes and completion limit of each header and payload read.
    int32_t frameReceiveTimeoutMs = 30000;
    int32_t tipPollIntervalMs = 30000;
    // A handshaken peer silent for longer is dropped.
    int32_t deadLinkMs = 95000;
    // An unanswered sync request drops the peer.
    int32_t syncRequestTimeoutMs = 60000;
    // Send time-out of every peer socket.
    int32_t sendTimeoutMs = 20000;
    // A peer that stays ahead while the local height does not move is dropped.
    int32_t peerAheadLimitMs = 180000;
    int32_t tipConfirmGraceMs = 60000;
    int32_t behindGraceMs = 15000;
    // Inbound eviction spares the longest-connected and the latest block deliverers, and anyone newer than the
    // grace.
    uint64_t protectOldestCount = 4;
    uint64_t protectRecentBlockCount = 4;
    int32_t evictionGraceMs = 60000;
    // Window of the rate-limited inbound log.
    int32_t logRepeatWindowMs = 30000;
    // Back-off of an outbound address that dropped us before the handshake: first delay and cap.
    int32_t dialBackoffBaseMs = 10000;
    int32_t dialBackoffCapMs = 60000;
    // Relayed and probed addresses may be private, loopback and the like.
    bool allowPrivateAddresses = false;
    // Inbound peers' hosts are dialled back to confirm that others can reach them.
    bool probeBack = true;
    int64_t probeIntervalMs = 5000;
    // A probed host is not probed again within this time (6 hours).
    int64_t probeMemoryMs = 21600000;
    int32_t probeTimeoutMs = 5000;
    // 0: the local listening port.
    uint16_t probePort = 0;
};

// The defaults, with maxInbound 0 taken as 1, maxPeers = maxInbound + 16, and maxInboundPerIp limited to
// maxInbound (0 taken as 1).
P2POptions DefaultP2POptions(uint64_t maxInbound, uint64_t maxInboundPerIp);

// Timers that are 0 or negative take their defaults; nothing else changes.
void ApplyTimerDefaults(P2POptions& options);

}  // namespace tovu
