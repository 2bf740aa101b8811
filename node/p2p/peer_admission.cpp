// Admission of connections as peers: the limits, self-connection detection, inbound eviction and removal.
#include <algorithm>
#include <iostream>
#include <map>
#include <system_error>
#include <utility>

#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "core/platform/steady_clock.h"
#include "node/chain/chain_state.h"
#include "node/p2p/p2p_server.h"

namespace tovu {

namespace {

void CloseAdmissionSocket(int socket, P2PServer::Peer& peer) {
    int s = socket;
    CloseSocket(s);
    peer.socket.store(-1);
}

}  // namespace

std::vector<std::string> P2PServer::DialledTexts(const Peer& peer) {
    std::vector<std::string> texts = {peer.endpoint};
    if (!peer.dialledAs.empty() && peer.dialledAs != peer.endpoint) texts.push_back(peer.dialledAs);
    return texts;
}

void P2PServer::NoteSelfEndpoint(const std::vector<std::string>& selfTexts) {
    {
        std::lock_guard<std::mutex> lock(manualMutex_);
        selfEndpoints_.insert(selfEndpoints_.end(), selfTexts.begin(), selfTexts.end());
    }
    std::cout << "P2P: " + selfTexts.front() + " is this node itself; not dialling it again\n";
}

bool P2PServer::AddPeer(int socket, const NetworkEndpoint& endpoint, bool inbound, const std::string& dialledAs) {
    if (socket < 0) return false;
    auto peer = std::make_shared<Peer>();
    peer->socket.store(socket);
    peer->sendTimeoutMs = options_.sendTimeoutMs;
    peer->endpoint = endpoint.ToString();
    peer->host = endpoint.host;
    peer->inbound = inbound;
    if (!inbound) peer->dialledAs = dialledAs;
    const int64_t nowMs = SteadyNowMs();
    peer->lastReceiveMs.store(nowMs);
    peer->connectedAtMs = nowMs;
    peer->lastSyncRequestMs.store(nowMs);

    uint64_t localHeight = 0;
    if (inbound) {
        std::lock_guard<std::mutex> lock(chainMutex_);
        localHeight = chain_.TipHeight();
    }
    peer->lastTipPollNs = SteadyNowNs();
    // Failures only leave errno; the connection works without them.
    SetSendTimeoutMs(socket, peer->sendTimeoutMs);
    SetKeepAlive(socket);

    if (!inbound) {
        sockaddr_storage local{};
        socklen_t length = sizeof(local);
        NetworkEndpoint localEndpoint;
        if (LocalAddress(socket, local, length) && EndpointFromSockaddr(reinterpret_cast<const sockaddr*>(&local),
                                                                        static_cast<int32_t>(length), localEndpoint)) {
            peer->localEndpoint = localEndpoint.ToString();
        }
    }

    std::unique_lock<std::mutex> state(stateMutex_);
    if (!running_) {
        CloseAdmissionSocket(socket, *peer);
        return false;
    }
    std::unique_lock<std::mutex> peersLock(peersMutex_);
    std::unique_lock<std::mutex> threadsLock(peerThreadsMutex_);
    ReapFinishedPeerThreads();

    // Both ends of a connection to ourselves are admitted one after the other under these locks, so the second
    // always finds the first in the table.
    std::vector<std::string> selfTexts;
    if (!inbound) {
        if (!peer->localEndpoint.empty()) {
            for (const PeerPtr& other : peers_) {
                const int s = other->socket.load();
                if (other->inbound && s >= 0 && other->endpoint == peer->localEndpoint) {
                    ShutdownSocket(s);
                    selfTexts = DialledTexts(*peer);
                }
            }
        }
    } else {
        DetectSelfConnection(peer->endpoint, selfTexts);
    }
    if (!selfTexts.empty()) {
        CloseAdmissionSocket(socket, *peer);
        threadsLock.unlock();
        peersLock.unlock();
        state.unlock();
        NoteSelfEndpoint(selfTexts);
        return false;
    }

    uint64_t total = 0, outboundCount = 0, inboundCount = 0, sameHost = 0;
    for (const PeerPtr& other : peers_) {
        if (other->socket.load() < 0 || other->evicting.load()) continue;
        ++total;
        if (!other->inbound) {
            ++outboundCount;
        } else {
            ++inboundCount;
            if (other->host == peer->host) ++sameHost;
        }
    }

    bool checkDuplicate = true;
    if (!inbound) {
        const bool admit = peers_.empty() ? options_.maxPeers > 0
                                          : total < options_.maxPeers && outboundCount + 1 <= options_.outboundTarget;
        if (!admit) {
            CloseAdmissionSocket(socket, *peer);
            return false;
        }
        checkDuplicate = !peers_.empty();
    } else {
        if (sameHost >= options_.maxInboundPerIp) {
            LogRateLimited(refusedLog_, "P2P inbound: refused " + peer->endpoint + ": " + std::to_string(sameHost) +
                                            " connections from that IP already (maxinboundperip=" +
                                            std::to_string(options_.maxInboundPerIp) + ")");
            CloseAdmissionSocket(socket, *peer);
            return false;
        }
        if (inboundCount >= options_.maxInbound || total >= options_.maxPeers) {
            const int64_t now = SteadyNowMs();
            std::vector<EvictionCandidate> candidates;
            std::vector<PeerPtr> candidatePeers;
            for (const PeerPtr& other : peers_) {
                if (other->socket.load() < 0 || other->evicting.load() || !other->inbound) continue;
                EvictionCandidate c;
                c.index = static_cast<int64_t>(candidates.size());
                c.host = other->host;
                c.handshaken = other->handshaken.load();
                const uint64_t shown =
                    std::max({other->bestHeight.load(), other->locatorHeight.load(), other->helloHeight.load()});
                c.synced = c.handshaken && shown + 1 >= localHeight;
                c.connectedAtMs = other->connectedAtMs;
                c.lastSyncRequestMs = other->lastSyncRequestMs.load();
                c.lastBlockMs = other->lastBlockMs.load();
                candidates.push_back(std::move(c));
                candidatePeers.push_back(other);
            }
            const int32_t choice = RankEvictionCandidates(candidates, now, options_);
            if (choice < 0) {
                LogRateLimited(refusedLog_, "P2P inbound: refused " + peer->endpoint + ": all " +
                                                std::to_string(inboundCount) +
                                                " inbound slots are busy with protected peers (maxinbound=" +
                                                std::to_string(options_.maxInbound) + ")");
                CloseAdmissionSocket(socket, *peer);
                return false;
            }
            const EvictionCandidate& victim = candidates[static_cast<size_t>(choice)];
            const PeerPtr& victimPeer = candidatePeers[static_cast<size_t>(choice)];
            const auto sameHostCount = std::count_if(candidates.begin(), candidates.end(),
                                                     [&](const EvictionCandidate& c) { return c.host == victim.host; });
            std::string description;
            if (sameHostCount >= 2) {
                description = "one of " + std::to_string(sameHostCount) + " connections from its IP";
            } else {
                const std::string idle = std::to_string(std::max<int64_t>(0, now - victim.lastSyncRequestMs) / 1000);
                description = (victim.synced ? "synced, idle " : "idle ") + idle + " s";
            }
            victimPeer->evicting.store(true);
            ShutdownSocket(victimPeer->socket.load());
            LogRateLimited(evictedLog_, "P2P inbound: slots full (" + std::to_string(inboundCount) + "/" +
                                            std::to_string(options_.maxInbound) + "); evicted " + victimPeer->endpoint +
                                            " (" + description + ") to admit " + peer->endpoint);
        }
    }

    if (checkDuplicate) {
        for (const PeerPtr& other : peers_) {
            if (other->socket.load() >= 0 && other->endpoint == peer->endpoint) {
                CloseAdmissionSocket(socket, *peer);
                return false;
            }
        }
    }

    peers_.push_back(peer);
    peerThreads_.emplace_back();
    PeerThreadEntry& entry = peerThreads_.back();
    entry.finished = std::make_shared<std::atomic<bool>>(false);
    try {
        entry.thread = std::thread(&P2PServer::PeerThread, this, peer, entry.finished);
    } catch (const std::system_error&) {
        peerThreads_.pop_back();
        peers_.pop_back();
        CloseAdmissionSocket(socket, *peer);
        return false;
    }
    return true;
}

int32_t P2PServer::RankEvictionCandidates(const std::vector<EvictionCandidate>& candidates, int64_t nowMs,
                                          const P2POptions& options) {
    std::vector<bool> isProtected(candidates.size(), false);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const EvictionCandidate& c = candidates[i];
        if (nowMs - c.connectedAtMs < options.evictionGraceMs) isProtected[i] = true;
        if (!c.synced && nowMs - c.lastSyncRequestMs < options.evictionGraceMs) isProtected[i] = true;
    }
    // Protects the first `count` of the matching candidates in the given order.
    auto protectFirst = [&](std::vector<size_t> order, auto before, uint64_t count) {
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return before(candidates[a], candidates[b]); });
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
    for (const EvictionCandidate& c : candidates) ++hostCounts[c.host];

    // True when `c` is the better victim than `b`.
    auto prefer = [&](const EvictionCandidate& c, const EvictionCandidate& b) {
        const uint64_t nc = hostCounts[c.host], nb = hostCounts[b.host];
        if ((nc >= 2) != (nb >= 2)) return nc >= 2;
        if (nc != nb) return nc > nb;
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

bool P2PServer::DetectSelfConnection(const std::string& endpointText, std::vector<std::string>& selfTexts) {
    for (const PeerPtr& peer : peers_) {
        const int s = peer->socket.load();
        if (!peer->inbound && s >= 0 && !peer->localEndpoint.empty() && peer->localEndpoint == endpointText) {
            selfTexts = DialledTexts(*peer);
            peer->selfConnection.store(true);
            ShutdownSocket(s);
            return true;
        }
    }
    return false;
}

void P2PServer::RemovePeer(const PeerPtr& peer) noexcept {
    // A long header run ends with the peer that sent it: no dataset is kept for a peer that is gone.
    if (peer->headerSyncActive.load()) pool_->EndHeaderRun();
    // Only this call and Stop close a peer's socket, and Stop only after every peer thread has ended, so the
    // number is still ours here. Shutting it down first wakes a relay blocked in a send.
    const int current = peer->socket.load();
    if (current >= 0) ShutdownSocket(current);
    // Closed under the send mutex and the table lock: a sender or an evicting admission that read the number
    // under either never shuts down a number the platform has handed out again.
    std::lock_guard<std::timed_mutex> send(peer->sendMutex);
    std::lock_guard<std::mutex> lock(peersMutex_);
    const int s = peer->socket.exchange(-1);
    if (s >= 0) ForgetAndCloseSocket(s);
    std::erase(peers_, peer);
}

}  // namespace tovu
