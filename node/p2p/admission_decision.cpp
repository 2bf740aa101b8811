/*
 * Decides whether one more connection may join a table of peers and, when there is no free slot
 * for an inbound one, which inbound peer gives way. DecideAdmission counts the live peers and
 * applies the outbound or the inbound limits; only an inbound request that meets a full table goes
 * on to MakeRoom, which narrows the table to candidates and lets RankEvictionCandidates choose.
 * Nothing is closed here: the decision carries a table index and log texts, and the index holds
 * only for the same `peers` vector.
 */
#include "node/p2p/admission_decision.h"

#include <algorithm>
#include <map>

#include "node/p2p/p2p_server.h"

namespace tovu {

namespace {

// Every inbound slot is busy: picks the inbound peer that makes room and writes the eviction line, or, when every
// one is protected, writes the refusal line and returns false.
bool MakeRoom(const std::vector<AdmissionPeer>& peers, const AdmissionRequest& request, const P2POptions& options,
              uint64_t inboundCount, AdmissionDecision& decision) {
    const std::string endpoint(request.endpoint);
    std::vector<EvictionCandidate> candidates;
    // The table index of each candidate.
    std::vector<size_t> tableIndex;
    for (size_t i = 0; i < peers.size(); ++i) {
        const AdmissionPeer& other = peers[i];
        // Peers already being evicted are passed over so that none is chosen twice. Skipping makes
        // candidate and table positions differ: in a table of outbound, inbound, evicting,
        // inbound, candidates 0 and 1 stand for entries 1 and 3.
        if (!other.open || other.evicting || !other.inbound) continue;
        EvictionCandidate c;
        c.index = static_cast<int64_t>(candidates.size());
        c.host = other.host;
        c.handshaken = other.handshaken;
        // One block behind still counts as synced: at local height 100, a handshaken peer that
        // showed 99 is synced and one that showed 98 is not.
        c.synced = c.handshaken && other.shownHeight + 1 >= request.localHeight;
        c.connectedAtMs = other.connectedAtMs;
        c.lastSyncRequestMs = other.lastSyncRequestMs;
        c.lastBlockMs = other.lastBlockMs;
        candidates.push_back(std::move(c));
        tableIndex.push_back(i);
    }
    const int32_t choice = P2PServer::RankEvictionCandidates(candidates, request.nowMs, options);
    if (choice < 0) {
        decision.refusedText =
            "P2P inbound: refused " + endpoint + ": all " + std::to_string(inboundCount) +
            " inbound slots are busy with protected peers (maxinbound=" + std::to_string(options.maxInbound) + ")";
        return false;
    }
    const EvictionCandidate& victim = candidates[static_cast<size_t>(choice)];
    const auto sameHostCount = std::count_if(candidates.begin(), candidates.end(),
                                             [&](const EvictionCandidate& c) { return c.host == victim.host; });
    std::string description;
    if (sameHostCount >= 2) {
        description = "one of " + std::to_string(sameHostCount) + " connections from its IP";
    } else {
        // A request time later than nowMs reads as 0 s, and the division drops the remainder, so
        // 12999 ms gives 12 s.
        const std::string idle = std::to_string(std::max<int64_t>(0, request.nowMs - victim.lastSyncRequestMs) / 1000);
        description = (victim.synced ? "synced, idle " : "idle ") + idle + " s";
    }
    const size_t victimIndex = tableIndex[static_cast<size_t>(choice)];
    decision.victim = static_cast<int64_t>(victimIndex);
    decision.evictedText = "P2P inbound: slots full (" + std::to_string(inboundCount) + "/" +
                           std::to_string(options.maxInbound) + "); evicted " +
                           std::string(peers[victimIndex].endpoint) + " (" + description + ") to admit " + endpoint;
    return true;
}

}  // namespace

AdmissionDecision DecideAdmission(const std::vector<AdmissionPeer>& peers, const AdmissionRequest& request,
                                  const P2POptions& options) {
    AdmissionDecision decision;
    uint64_t total = 0, outboundCount = 0, inboundCount = 0, sameHost = 0;
    for (const AdmissionPeer& other : peers) {
        if (!other.open || other.evicting) continue;
        ++total;
        if (!other.inbound) {
            ++outboundCount;
        } else {
            ++inboundCount;
            if (other.host == request.host) ++sameHost;
        }
    }

    bool checkDuplicate = true;
    if (!request.inbound) {
        // An empty table takes its first outbound peer whatever outboundTarget is, as long as
        // maxPeers is above 0. An outbound refusal sets no refusedText.
        const bool admit = peers.empty() ? options.maxPeers > 0
                                         : total < options.maxPeers && outboundCount + 1 <= options.outboundTarget;
        if (!admit) return decision;
        checkDuplicate = !peers.empty();
    } else {
        if (sameHost >= options.maxInboundPerIp) {
            decision.refusedText =
                "P2P inbound: refused " + std::string(request.endpoint) + ": " + std::to_string(sameHost) +
                " connections from that IP already (maxinboundperip=" + std::to_string(options.maxInboundPerIp) + ")";
            return decision;
        }
        // Reaching maxPeers leads here too, but only inbound peers can give way: when outbound
        // peers alone fill the table there is no candidate, and the request is refused.
        if ((inboundCount >= options.maxInbound || total >= options.maxPeers) &&
            !MakeRoom(peers, request, options, inboundCount, decision)) {
            return decision;
        }
    }

    if (checkDuplicate) {
        // Unlike the counts above, this also looks at peers being evicted, as their connections
        // are still open.
        for (const AdmissionPeer& other : peers) {
            if (other.open && other.endpoint == request.endpoint) return decision;
        }
    }
    decision.admit = true;
    return decision;
}

int32_t P2PServer::RankEvictionCandidates(const std::vector<EvictionCandidate>& candidates, int64_t nowMs,
                                          const P2POptions& options) {
    std::vector<bool> isProtected(candidates.size(), false);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const EvictionCandidate& c = candidates[i];
        if (nowMs - c.connectedAtMs < options.evictionGraceMs) isProtected[i] = true;
        // A peer that is still catching up keeps its slot while its sync requests are recent,
        // however long it has been connected.
        if (!c.synced && nowMs - c.lastSyncRequestMs < options.evictionGraceMs) isProtected[i] = true;
    }
    // Protects the first `count` of the matching candidates in the given order.
    auto protectFirst = [&](std::vector<size_t> order, auto before, uint64_t count) {
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return before(candidates[a], candidates[b]); });
        // A candidate that is already protected still uses up one of the `count` places, so
        // overlapping groups protect fewer peers than their sum.
        for (size_t k = 0; k < order.size() && k < count; ++k) isProtected[order[k]] = true;
    };
    std::vector<size_t> handshaken, deliverers;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].handshaken) handshaken.push_back(i);
        if (candidates[i].lastBlockMs > 0) deliverers.push_back(i);
    }
    protectFirst(
        handshaken,
        [](const EvictionCandidate& a, const EvictionCandidate& b) { return a.connectedAtMs < b.connectedAtMs; },
        options.protectOldestCount);
    protectFirst(
        deliverers,
        [](const EvictionCandidate& a, const EvictionCandidate& b) { return a.lastBlockMs > b.lastBlockMs; },
        options.protectRecentBlockCount);

    std::map<std::string, uint64_t> hostCounts;
    // Protected peers count too: a host with one protected and one unprotected connection has 2,
    // so the unprotected one goes before a peer that is alone on its host.
    for (const EvictionCandidate& c : candidates) ++hostCounts[c.host];

    // True when `c` is the better victim than `b`.
    auto prefer = [&](const EvictionCandidate& c, const EvictionCandidate& b) {
        const uint64_t nc = hostCounts[c.host], nb = hostCounts[b.host];
        if ((nc >= 2) != (nb >= 2)) return nc >= 2;
        if (nc != nb) return nc > nb;
        // Between equal host counts a synced peer goes first, then the one whose last sync request
        // is oldest, then the newest connection. On a full tie the earlier candidate stays the
        // choice.
        if (c.synced != b.synced) return c.synced;
        if (c.lastSyncRequestMs != b.lastSyncRequestMs) return c.lastSyncRequestMs < b.lastSyncRequestMs;
        if (c.connectedAtMs != b.connectedAtMs) return c.connectedAtMs > b.connectedAtMs;
        return false;
    };
    const EvictionCandidate* choice = nullptr;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (isProtected[i]) continue;
        if (choice == nullptr || prefer(candidates[i], *choice)) choice = &candidates[i];
    }
    return choice == nullptr ? -1 : static_cast<int32_t>(choice->index);
}

}  // namespace tovu
