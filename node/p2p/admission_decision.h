#pragma once
// What admission decides about a new connection, from a snapshot of the peer table: the connection limits, the
// per-host limit, which inbound peer makes room when every inbound slot is busy, and the duplicate test. It reads
// no socket, clock or lock; the server takes the snapshot under its admission locks and carries the decision out.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "node/p2p/p2p_options.h"

namespace tovu {

// An inbound peer as inbound eviction ranks it.
struct EvictionCandidate {
    // Position in the candidate list.
    int64_t index = 0;
    std::string host;
    bool handshaken = false;
    // Handshaken and at most one block below the local chain by what it announced or asked for.
    bool synced = false;
    int64_t connectedAtMs = 0;
    int64_t lastSyncRequestMs = 0;
    // 0 until a block from the peer was connected.
    int64_t lastBlockMs = 0;
};

// One entry of the peer table, in table order. The texts are views of the peer's own, which stay unchanged
// while the peer is in the table.
struct AdmissionPeer {
    std::string_view endpoint;
    std::string_view host;
    bool inbound = false;
    // Not yet closed by the peer's removal; a peer shut down by an eviction or a self-connection still is.
    bool open = false;
    // Chosen to make room earlier: it no longer counts against the limits, though it is still in the table.
    bool evicting = false;
    bool handshaken = false;
    // The highest height the peer announced, asked for by locator or gave in its hello.
    uint64_t shownHeight = 0;
    int64_t connectedAtMs = 0;
    int64_t lastSyncRequestMs = 0;
    int64_t lastBlockMs = 0;
};

// The connection asking to be admitted.
struct AdmissionRequest {
    std::string_view endpoint;
    std::string_view host;
    bool inbound = false;
    // The local chain height, against which an inbound peer counts as synced (read for inbound connections only).
    uint64_t localHeight = 0;
    int64_t nowMs = 0;
};

struct AdmissionDecision {
    bool admit = false;
    // Table index of the inbound peer to evict, or -1. It is set also when the newcomer, once room was made, is
    // then refused as a duplicate.
    int64_t victim = -1;
    // The line for the refusal log, for the two refusals that are logged: the per-host limit and every inbound
    // slot busy with protected peers. Other refusals are silent.
    std::string refusedText;
    // The line for the eviction log, with a victim.
    std::string evictedText;
};

// Counts the open entries that are not being evicted, applies the outbound limits or the inbound per-host and
// slot limits (ranking the inbound candidates with P2PServer::RankEvictionCandidates when every slot is busy),
// then refuses an endpoint text that an open entry already has. An outbound connection into an empty table skips
// the duplicate test and needs only maxPeers > 0.
AdmissionDecision DecideAdmission(const std::vector<AdmissionPeer>& peers, const AdmissionRequest& request,
                                  const P2POptions& options);

}  // namespace tovu
