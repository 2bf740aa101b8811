// How far the node is from the network: the per-peer list, the node-wide status with the mining gate, the
// progress summary and the periodic "sync:" lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "node/chain/chain_state.h"
#include "node/p2p/p2p_server.h"

namespace tovu {

namespace {

constexpr uint64_t kNearTipBlocks = 10;
// The checks skip a line while the elapsed time is at most this value, so lines are at least 10000
// ms apart.
constexpr int64_t kProgressLogIntervalMs = 9999;

void RaiseTo(uint64_t& value, uint64_t candidate) { value = std::max(value, candidate); }

// Wall-clock time, because it is compared with the times of checkpoints; a steady clock has no
// fixed relation to them.
int64_t UnixNowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Counts open outbound connections whether or not the handshake is done, unlike the peer count in
// GetSyncStatus.
uint64_t P2PServer::OutboundPeerCount() {
    std::lock_guard<std::mutex> lock(peersMutex_);
    return static_cast<uint64_t>(std::count_if(
        peers_.begin(), peers_.end(), [](const PeerPtr& peer) { return !peer->inbound && peer->socket.load() >= 0; }));
}

// Peers still in their handshake are listed too, with handshaken false. A height of 0 can
// therefore also mean that the peer's height is not known yet. peersMutex_ is held throughout, and
// each subverMutex is taken inside it.
std::vector<PeerSyncInfo> P2PServer::GetPeerSyncInfo() {
    const int64_t nowMs = NowMs();
    std::vector<PeerSyncInfo> list;
    std::lock_guard<std::mutex> lock(peersMutex_);
    for (const PeerPtr& peer : peers_) {
        if (peer->socket.load() < 0) continue;
        PeerSyncInfo info;
        info.addr = peer->endpoint;
        info.inbound = peer->inbound;
        info.handshaken = peer->handshaken.load();
        info.startHeight = peer->helloHeight.load();
        info.height = peer->bestHeightKnown.load() ? peer->bestHeight.load() : 0;
        info.lastRecvSeconds = (nowMs - peer->lastReceiveMs.load()) / 1000;
        info.syncStage = peer->downloading.load() ? "blocks" : peer->headerSyncActive.load() ? "headers" : "idle";
        info.headersHeight = peer->newestHeaderHeight.load();
        {
            std::lock_guard<std::mutex> subver(peer->subverMutex);
            info.subver = peer->subver;
        }
        list.push_back(std::move(info));
    }
    return list;
}

// Gathers peer heights and tip confirmations, compares them with our height and decides whether
// mining may go on. The three mutexes are taken one after another, never nested, so the caller
// must hold none of them. The call also changes state: the behind timer, the last time with peers
// and the last confirmation move only when someone calls it, so the grace periods are measured
// between calls.
SyncStatus P2PServer::GetSyncStatus() {
    const int64_t nowNs = NowNs();
    const int64_t nowMs = nowNs / 1000000;
    // One poll interval plus a margin of half of it, at most 10 s. Polling every 8000 ms gives
    // 12000, and every 30000 ms gives 40000, so a slightly late answer does not count as a missing
    // one.
    const int64_t confirmWindowMs =
        int64_t{options_.tipPollIntervalMs} + std::min<int64_t>(10000, options_.tipPollIntervalMs / 2);
    SyncStatus status;
    // The latest confirmation of our tip by a connected peer, and whether it lies within the window.
    int64_t lastConfirmMs = 0;
    bool confirmedRecently = false;
    {
        std::lock_guard<std::mutex> lock(peersMutex_);
        for (const PeerPtr& peer : peers_) {
            if (peer->socket.load() < 0 || !peer->handshaken.load()) continue;
            ++status.peers;
            if (peer->bestHeightKnown.load()) {
                RaiseTo(status.bestPeerHeight, peer->bestHeight.load());
                status.bestPeerHeightKnown = true;
            }
            RaiseTo(status.bestHelloHeight, peer->helloHeight.load());
            const int64_t confirmedMs = peer->bestHeightMs.load();
            if (confirmedMs != 0) {
                lastConfirmMs = std::max(lastConfirmMs, confirmedMs);
                if (nowMs - confirmedMs <= confirmWindowMs) confirmedRecently = true;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        status.localHeight = chain_.TipHeight();
    }
    // Both heights are unsigned, so the subtraction is made only when the peer is ahead; otherwise
    // it would wrap to a huge number.
    const uint64_t behind = status.bestPeerHeightKnown && status.bestPeerHeight > status.localHeight
                                ? status.bestPeerHeight - status.localHeight
                                : 0;
    status.blocksBehind = behind;

    std::lock_guard<std::mutex> lock(syncStatusMutex_);
    // Kept beyond the life of the peer that gave it, for the case below where no peer is
    // connected.
    if (lastConfirmMs != 0) lastTipConfirmMs_ = std::max(lastTipConfirmMs_, lastConfirmMs);
    if (status.peers != 0) {
        hadPeers_ = true;
        lastPeersNs_ = nowNs;
    }
    int64_t behindElapsedNs = 0;
    // The timer runs from the first call that finds us behind until one that does not. It is not
    // restarted when the distance changes, so a node that stays one block behind while the tip
    // moves on still uses up its grace.
    if (behind == 0) {
        behindTimerOn_ = false;
    } else if (!behindTimerOn_) {
        behindTimerOn_ = true;
        behindSinceNs_ = nowNs;
    } else {
        behindElapsedNs = nowNs - behindSinceNs_;
    }

    bool gateOpen = false;
    std::string text;
    // Two blocks behind close the gate at once, while a single block is given behindGraceMs, since
    // a new block normally takes a moment to arrive. With a grace of 20000 ms, one block behind
    // for 15 s leaves the gate to the checks below, and for 21 s closes it.
    if (behind >= 2 || (behind == 1 && behindElapsedNs > int64_t{options_.behindGraceMs} * 1000000)) {
        text = "node is " + std::to_string(behind) + " block(s) behind the network (local " +
               std::to_string(status.localHeight) + ", best peer " + std::to_string(status.bestPeerHeight) + ")";
    } else if (status.peers > 0) {
        status.synced = behind == 0 && status.bestPeerHeightKnown && confirmedRecently;
        if (!miningGateNeedsPeers_) {
            gateOpen = true;
        } else if (!status.bestPeerHeightKnown) {
            // The gate first waits for some peer's height. After that, only a confirmation that
            // has grown older than the window closes it in this branch.
            text = "checking peers for a newer tip";
        } else if (lastConfirmMs == 0 || confirmedRecently) {
            gateOpen = true;
        } else {
            text = "no peer has confirmed our tip for " + std::to_string((nowMs - lastConfirmMs) / 1000) + " s";
        }
        if (gateOpen) {
            if (status.synced) {
                text.clear();
            } else if (behind == 0) {
                text = "confirming tip with peers";
            } else {
                text = "downloading " + std::to_string(behind) + " block(s)";
            }
        }
    } else if (!miningGateNeedsPeers_) {
        gateOpen = true;
        text = "no peers connected";
    } else if (!hadPeers_) {
        text = "waiting for a first peer connection";
    } else {
        const int64_t lastMs = lastTipConfirmMs_;
        // After the last peer has gone, the gate stays open only while two limits both hold: peers
        // were seen within tipConfirmGraceMs, and the last confirmation is still inside the
        // window.
        if (nowNs - lastPeersNs_ > int64_t{options_.tipConfirmGraceMs} * 1000000 || lastMs == 0 ||
            nowMs - lastMs > confirmWindowMs) {
            text = "no peers connected (last tip confirmation " +
                   (lastMs == 0 ? std::string("never") : std::to_string((nowMs - lastMs) / 1000) + " s ago") + ")";
        } else {
            gateOpen = true;
            text = "no peers connected";
        }
    }
    status.miningReady = gateOpen;
    status.statusText = text;

    // Logged on a change only, and under syncStatusMutex_, so that concurrent callers do not
    // report the same change twice.
    if (gateOpen != lastGateOpen_) {
        if (gateOpen) {
            std::cout << "mining gate: OPEN, node synced at height " + std::to_string(status.localHeight) + " with " +
                             std::to_string(status.peers) + " peer(s); mining may resume\n";
        } else {
            std::cout << "mining gate: CLOSED, " + text + "; getblocktemplate refuses until caught up\n";
        }
        lastGateOpen_ = gateOpen;
    }
    return status;
}

// Turns the status into figures for display, raised where needed so that local height <= headers
// verified <= headers total <= target height. GetSyncStatus must run before chainMutex_ is taken
// here, because it locks that non-recursive mutex itself.
SyncProgress P2PServer::GetSyncProgress() {
    SyncProgress progress;
    const SyncStatus status = GetSyncStatus();
    const uint64_t bestHello = std::max(status.bestHelloHeight, bestHelloHeight_.load());
    progress.localHeight = status.localHeight;
    progress.headersVerified = bestHeaderHeight_.load();
    progress.powChecks = pool_->Record().PowCheckCount();
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        uint64_t total = std::max(status.bestPeerHeightKnown ? status.bestPeerHeight : 0, bestHello);
        const std::vector<Checkpoint>& checkpoints = chain_.CheckpointList();
        // When no peer names a height above ours, the total is estimated from the last checkpoint,
        // provided we are still below it and its time lies in the past. That last condition also
        // keeps the unsigned subtraction from wrapping.
        if (status.localHeight >= total && !checkpoints.empty()) {
            const Checkpoint& last = checkpoints.back();
            const int64_t nowSeconds = UnixNowSeconds();
            if (status.localHeight < last.height && last.time != 0 && static_cast<int64_t>(last.time) < nowSeconds) {
                const uint64_t spacing = chain_.Params().targetSpacing != 0 ? chain_.Params().targetSpacing : 1;
                // With a checkpoint at height 100000, a spacing of 60 and 6000 s gone since its
                // time, the estimate is 100000 + 100 = 100100.
                const uint64_t estimate = (static_cast<uint64_t>(nowSeconds) - last.time) / spacing + last.height;
                if (estimate > total) {
                    progress.estimated = true;
                    total = estimate;
                }
            }
        }
        progress.headersTotal = total;
    }
    RaiseTo(progress.headersVerified, progress.localHeight);
    RaiseTo(progress.headersTotal, progress.headersVerified);
    progress.targetHeight = std::max({progress.localHeight, progress.headersTotal, bestHello});

    if (status.synced) {
        progress.stage = "synced";
    } else if (syncCycleStarted_.load() && progress.localHeight <= syncCycleStartHeight_.load() && status.peers > 0) {
        progress.stage = "headers";
    } else if (progress.localHeight < progress.headersTotal || progress.localHeight < progress.headersVerified) {
        progress.stage = "blocks";
    } else {
        progress.stage = "idle";
    }
    return progress;
}

void P2PServer::SetMiningGateNeedsPeers(bool needsPeers) {
    std::lock_guard<std::mutex> lock(syncStatusMutex_);
    miningGateNeedsPeers_ = needsPeers;
}

// The caller holds peersMutex_, as peers_ is walked without locking here. The maximum is computed
// anew rather than raised, so it can fall when a peer leaves or its height is lowered.
void P2PServer::RecomputeBestHelloHeight() {
    uint64_t best = 0;
    for (const PeerPtr& peer : peers_) {
        if (peer->socket.load() >= 0 && peer->handshaken.load()) RaiseTo(best, peer->helloHeight.load());
    }
    bestHelloHeight_.store(best);
}

// Only ever lowers the height. peersMutex_ is taken here, so the caller must not hold it.
void P2PServer::LowerHelloHeight(const PeerPtr& peer, uint64_t height) {
    if (peer->helloHeight.load() <= height) return;
    peer->helloHeight.store(height);
    std::lock_guard<std::mutex> lock(peersMutex_);
    RecomputeBestHelloHeight();
}

// With the best known height at 1000, 990 is near the tip and 989 is not.
bool P2PServer::IsNearTip(uint64_t height) {
    return height + kNearTipBlocks >= std::max({height, bestHelloHeight_.load(), bestHeaderHeight_.load()});
}

// Raises the best header height and now and then logs it. A failed exchange reloads `best`, so the
// loop ends once this height is stored or another thread has stored one at least as high.
// GetSyncProgress takes the peers, chain and status mutexes, so the caller must hold none of them.
void P2PServer::NoteHeaderProgress(uint64_t height) {
    uint64_t best = bestHeaderHeight_.load();
    do {
        if (height <= best) return;
    } while (!bestHeaderHeight_.compare_exchange_weak(best, height));

    const int64_t nowMs = NowMs();
    int64_t lastMs = lastHeaderLogMs_.load();
    // The exchange lets one thread claim the interval; a thread that loses it returns without
    // logging.
    if (nowMs - lastMs <= kProgressLogIntervalMs || !lastHeaderLogMs_.compare_exchange_strong(lastMs, nowMs)) return;
    const SyncProgress progress = GetSyncProgress();
    if (progress.localHeight >= progress.headersTotal) return;
    std::cout << "sync: headers " + std::to_string(progress.headersVerified) + " verified of " +
                     std::to_string(progress.headersTotal) + (progress.estimated ? " (estimated)" : "") + "\n";
    headerProgressLogged_.store(true);
}

// Clearing the flag in the same step that reads it gives one closing line per run of logged header
// progress, and none when no progress line was printed.
void P2PServer::NoteHeaderSyncComplete() {
    if (!headerProgressLogged_.exchange(false)) return;
    const SyncProgress progress = GetSyncProgress();
    std::cout << "sync: headers " + std::to_string(progress.headersVerified) + " verified, header sync complete\n";
}

// Like NoteHeaderProgress, must be called without the peers, chain and status mutexes.
void P2PServer::NoteBlockProgress(uint64_t height) {
    const SyncProgress progress = GetSyncProgress();
    // Stays quiet near the tip. Passing this line also means that targetHeight is above 10, so the
    // percentage below cannot divide by zero.
    if (height + kNearTipBlocks >= progress.targetHeight) return;
    const int64_t nowMs = NowMs();
    int64_t lastMs = lastBlockLogMs_.load();
    if (nowMs - lastMs <= kProgressLogIntervalMs || !lastBlockLogMs_.compare_exchange_strong(lastMs, nowMs)) return;
    const uint64_t previousHeight = lastBlockLogHeight_.exchange(height);

    std::string line = "sync: blocks " + std::to_string(height) + " of " + std::to_string(progress.targetHeight) +
                       " (" + std::to_string(height * 100 / progress.targetHeight) + "%)";
    if (progress.estimated && progress.headersVerified < progress.headersTotal) line += " (estimated)";
    // A successful exchange leaves the previous log time in lastMs. There is no rate without an
    // earlier line, nor when the height has dropped below the last logged one, where the unsigned
    // difference would wrap. For example, 2500 blocks in 10000 ms print as 250.0 blk/s.
    if (lastMs > 0 && lastMs < nowMs && height >= previousHeight) {
        const double rate = static_cast<double>(height - previousHeight) * 1000.0 / static_cast<double>(nowMs - lastMs);
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%.1f", rate);
        line += std::string(", ") + buffer + " blk/s";
    }
    std::cout << line + "\n";
}

}  // namespace tovu
