// Admission of connections as peers: the socket work around the admission decision, self-connection detection
// and removal.
#include <algorithm>
#include <iostream>
#include <system_error>
#include <utility>

#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "core/platform/steady_clock.h"
#include "node/chain/chain_state.h"
#include "node/p2p/admission_decision.h"
#include "node/p2p/p2p_server.h"

namespace tovu {

namespace {

void CloseAdmissionSocket(int socket, P2PServer::Peer& peer) {
    int s = socket;
    CloseSocket(s);
    peer.socket.store(-1);
}

// What admission decides on, read from a peer of the table under the admission locks.
AdmissionPeer AdmissionView(const P2PServer::Peer& peer) {
    AdmissionPeer view;
    view.endpoint = peer.endpoint;
    view.host = peer.host;
    view.inbound = peer.inbound;
    view.open = peer.socket.load() >= 0;
    view.evicting = peer.evicting.load();
    view.handshaken = peer.handshaken.load();
    view.shownHeight = std::max({peer.bestHeight.load(), peer.locatorHeight.load(), peer.helloHeight.load()});
    view.connectedAtMs = peer.connectedAtMs;
    view.lastSyncRequestMs = peer.lastSyncRequestMs.load();
    view.lastBlockMs = peer.lastBlockMs.load();
    return view;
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
    // A request and its answer are one small frame each way; no round trip waits on a delayed acknowledgement.
    SetNoDelay(socket);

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

    std::vector<AdmissionPeer> table;
    table.reserve(peers_.size());
    for (const PeerPtr& other : peers_) table.push_back(AdmissionView(*other));
    const AdmissionDecision decision =
        DecideAdmission(table, {peer->endpoint, peer->host, inbound, localHeight, SteadyNowMs()}, options_);
    if (decision.victim >= 0) {
        // Its own thread then ends and removes it; until then it stays in the table without counting.
        const PeerPtr& victim = peers_[static_cast<size_t>(decision.victim)];
        victim->evicting.store(true);
        ShutdownSocket(victim->socket.load());
        LogRateLimited(evictedLog_, decision.evictedText);
    }
    if (!decision.admit) {
        if (!decision.refusedText.empty()) LogRateLimited(refusedLog_, decision.refusedText);
        CloseAdmissionSocket(socket, *peer);
        return false;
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
    // The peer's header checks end with it: its batch under check is not hashed further and its run lets go of
    // the dataset, which stays for any other run holding it. Only the peer's own thread removes it.
    peer->pendingHeaders.reset();
    peer->headerRun.End();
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
    RecomputeBestHelloHeight();
}

}  // namespace tovu
