// Header-first synchronisation in both directions (getheaders answered from the active chain; headers checked
// for linkage and checkpoints, their proof of work hashed on the verification pool, and queued for download as
// they pass) and the liveness check that drops dead, stalled and stuck peers and sends the tip poll of an idle one.
#include <algorithm>
#include <cstddef>
#include <iostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/block_hash.h"
#include "core/platform/steady_clock.h"
#include "node/chain/chain_state.h"
#include "node/p2p/block_locator.h"
#include "node/p2p/block_payloads.h"
#include "node/p2p/frame_header.h"
#include "node/p2p/p2p_server.h"

namespace tovu {

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;
// A headers answer carries at most this many headers.
constexpr size_t kMaxHeadersSent = kMaxHeadersPerMessage;
// A batch as long as our own answers (the locator's fork point and the hashes after it): one that counts towards
// fast mode.
constexpr size_t kFullHeadersBatch = kMaxInvHashes;

// The wait allowed for a headers answer when nothing else is outstanding: two thirds of the tip-poll interval,
// at least a second, never above the general request limit.
int64_t HeadersOnlyLimitMs(const P2POptions& options) {
    const int64_t shortened = std::max<int64_t>(1000, 2 * static_cast<int64_t>(options.tipPollIntervalMs) / 3);
    return std::min<int64_t>(options.syncRequestTimeoutMs, shortened);
}

}  // namespace

uint64_t P2PServer::LocalHeight() {
    std::lock_guard<std::mutex> lock(chainMutex_);
    return chain_.TipHeight();
}

bool P2PServer::WriteOurLocator(const Hash256& stop, BlockLocator& locator, Bytes& payload) {
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        if (!BuildLocator(chain_, locator.hashes)) return false;
    }
    locator.stopHash = stop;
    return WriteLocator(locator, payload);
}

bool P2PServer::SendGetHeaders(const PeerPtr& peer, const Hash256& stop) {
    if (!peer || peer->headersExpected || !peer->inFlight.empty()) return false;
    BlockLocator locator;
    Bytes payload;
    if (!WriteOurLocator(stop, locator, payload)) return false;
    peer->headersExpected = true;
    peer->sentHeadersLocator = std::move(locator);
    if (stop == Hash256{}) NoteSyncCycleStart();
    const int64_t now = SteadyNowNs();
    peer->lastRequestNs = now;
    peer->lastTipPollNs = now;
    if (!SendMessage(peer, kCommandGetHeaders, payload, false)) {
        peer->headersExpected = false;
        return false;
    }
    return true;
}

void P2PServer::NoteSyncCycleStart() {
    syncCycleStartHeight_.store(LocalHeight());
    syncCycleStarted_.store(true);
}

bool P2PServer::HandleGetHeaders(const PeerPtr& peer, ByteSpan payload) {
    BlockLocator locator;
    if (!ReadLocator(payload, locator)) return false;
    NoteLocatorHeight(peer, locator);
    NoteSyncRequestIfBehind(peer);
    return SendHeaders(peer, locator);
}

void P2PServer::NoteLocatorHeight(const PeerPtr& peer, const BlockLocator& locator) {
    uint64_t height = 0;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        uint64_t found = 0;
        if (chain_.IndexHeightOf(locator.stopHash, found)) height = found;
        if (!locator.hashes.empty() && chain_.IndexHeightOf(locator.hashes.front(), found)) {
            height = std::max(height, found);
        }
    }
    uint64_t current = peer->locatorHeight.load();
    while (height > current && !peer->locatorHeight.compare_exchange_weak(current, height)) {
    }
}

void P2PServer::NoteSyncRequestIfBehind(const PeerPtr& peer) {
    if (peer->locatorHeight.load() + 1 < LocalHeight()) peer->lastSyncRequestMs.store(SteadyNowMs());
}

bool P2PServer::IsPeerBehind(const PeerPtr& peer) {
    const uint64_t announced = peer->handshaken.load() ? peer->helloHeight.load() : 0;
    return std::max(announced, peer->locatorHeight.load()) + 1 < LocalHeight();
}

bool P2PServer::SendHeaders(const PeerPtr& peer, const BlockLocator& locator) {
    BlockInv inv;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        if (!LocatorEndsWith(locator, genesisHash_) || !FindForkPoint(chain_, locator, inv)) return false;
    }
    std::vector<BlockHeader> headers;
    bool more = inv.more != 0;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        for (const Hash256& hash : inv.hashes) {
            if (headers.size() == kMaxHeadersSent) {
                more = true;
                break;
            }
            BlockHeader header;
            if (!chain_.HeaderStatus(hash, header)) return false;
            headers.push_back(header);
        }
    }
    Bytes payload;
    if (!WriteHeaders(headers, more, payload)) return false;
    return SendMessage(peer, kCommandHeaders, payload, false);
}

bool P2PServer::HandleHeaders(const PeerPtr& peer, ByteSpan payload) {
    std::vector<BlockHeader> headers;
    bool more = false;
    if (!ReadHeaders(payload, headers, more)) return false;
    peer->headersExpected = false;
    // A batch still under check is settled first, so that this one links to it. A continuation is asked for only
    // once a batch is decided; a tip poll may have gone out before.
    while (peer->pendingHeaders) {
        if (!AdvanceHeaders(peer, true)) return false;
    }

    uint64_t localHeight = 0;
    bool linked = false;
    uint64_t base = 0;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        localHeight = chain_.TipHeight();
        if (!headers.empty()) {
            const Hash256& parent = headers.front().previousBlockHash;
            if (chain_.IndexHeightOf(parent, base)) {
                linked = true;
            } else if (peer->lastHeaderHash != Hash256{} && peer->lastHeaderHash == parent) {
                linked = true;
                base = peer->lastHeaderHeight;
            }
        }
    }

    std::vector<Hash256> hashes;
    hashes.reserve(headers.size());
    for (const BlockHeader& header : headers) hashes.push_back(BlockHash(header));
    if (linked) {
        std::lock_guard<std::mutex> lock(chainMutex_);
        // Before any proof of work is computed: a batch off a checkpoint costs nothing to refuse.
        if (chain_.HeadersConflictWithCheckpoints(base, hashes)) return false;
    }

    // A broken link refuses the batch before any of it is hashed or fetched: its outcome is the refusal whatever
    // the work of the headers before the break.
    for (size_t i = 0; i + 1 < headers.size(); ++i) {
        if (headers[i + 1].previousBlockHash != hashes[i]) return false;
    }
    // Indexed blocks are never fetched again: queueing them would let a peer that answers every getheaders with
    // headers we hold, and "more", grow the download list without end at no proof-of-work cost.
    auto batch = std::make_unique<PendingHeaderBatch>();
    batch->fetch.assign(headers.size(), 1);
    std::vector<uint8_t> known(headers.size(), kHeaderUnknown);
    if (linked) {
        std::lock_guard<std::mutex> lock(chainMutex_);
        const std::vector<Checkpoint>& checkpoints = chain_.CheckpointList();
        for (size_t i = 0; i < headers.size(); ++i) {
            const Hash256& hash = hashes[i];
            const uint64_t height = base + i + 1;
            if (chain_.IsKnown(hash)) {
                known[i] = kHeaderIndexed;
                batch->fetch[i] = 0;
            } else if (std::any_of(checkpoints.begin(), checkpoints.end(),
                                   [&](const Checkpoint& c) { return c.height == height && c.hash == hash; })) {
                known[i] = kHeaderVouched;
            }
        }
        if (more && !headers.empty() &&
            std::all_of(batch->fetch.begin(), batch->fetch.end(), [](uint8_t f) { return f == 0; })) {
            batch->walksLocatorGap = WalksLocatorGap(peer->sentHeadersLocator, headers.front().previousBlockHash, base,
                                                     base + headers.size());
        }
    }
    if (linked && !headers.empty()) peer->headerSyncActive.store(true);
    // Only a linked batch continues the peer's run; fast mode goes by what the run's batches passed, never by the
    // height the peer names.
    batch->run = pool_->StartHeaders(headers, hashes, known, linked ? &peer->headerRun : nullptr);
    batch->hashes = std::move(hashes);
    batch->linked = linked;
    batch->base = base;
    batch->more = more;
    batch->localHeight = localHeight;
    peer->pendingHeaders = std::move(batch);
    // Blocks whose headers passed are fetched while the rest of the batch is hashed.
    const bool nothingToFetch = peer->inFlight.empty() && peer->downloadCursor >= peer->downloadList.size();
    if (!AdvanceHeaders(peer, nothingToFetch)) return false;
    // A header found failing while the first blocks are asked for ends the connection here too.
    if (peer->inFlight.empty()) return RequestBlocks(peer);
    return true;
}

bool P2PServer::HeaderBatchRefused(const Peer& peer) {
    return peer.pendingHeaders && peer.pendingHeaders->run->Failed();
}

bool P2PServer::HeadersRequestDue(const Peer& peer) const {
    const uint64_t listed =
        peer.downloadList.size() - std::min<uint64_t>(peer.downloadCursor, peer.downloadList.size());
    return peer.headersDue && !peer.headersExpected && listed <= pool_->Record().Capacity() / 2;
}

bool P2PServer::AdvanceHeaders(const PeerPtr& peer, bool mayWait) {
    if (PendingHeaderBatch* batch = peer->pendingHeaders.get()) {
        HeaderCheckRun& run = *batch->run;
        const size_t passed =
            mayWait ? run.WaitForPassed(std::min(batch->queued + kMaxGetDataHashes, run.Count())) : run.Passed();
        // The batch is refused whichever header fails, as a check on arrival refused it; the batch stays pending,
        // so that the receive loop ends the connection too should a caller go on.
        if (run.Failed()) return false;
        // An unlinked batch is queued too: its first block comes back without a parent and restarts the sync.
        for (; batch->queued < passed; ++batch->queued) {
            if (batch->fetch[batch->queued] != 0) peer->downloadList.push_back(batch->hashes[batch->queued]);
        }
        if (!run.Decided()) return true;
        // A header may have failed after the look above, and its batch is decided with that failure.
        if (run.Failed()) return false;
        const std::unique_ptr<PendingHeaderBatch> done = std::move(peer->pendingHeaders);
        FinishHeaderBatch(peer, *done);
    }
    if (peer->inFlight.empty() && HeadersRequestDue(*peer)) {
        peer->headersDue = false;
        return SendGetHeaders(peer, peer->headersDueFrom);
    }
    return true;
}

void P2PServer::FinishHeaderBatch(const PeerPtr& peer, const PendingHeaderBatch& batch) {
    const std::vector<Hash256>& hashes = batch.hashes;
    if (hashes.empty() && !batch.more) {
        // The peer has nothing beyond our locator.
        if (!peer->bestHeightKnown.load() || batch.localHeight < peer->bestHeight.load()) {
            peer->bestHeight.store(batch.localHeight);
        }
        peer->bestHeightKnown.store(true);
        peer->bestHeightMs.store(SteadyNowMs());
        peer->headerSyncActive.store(false);
    }
    if (batch.linked && !hashes.empty()) {
        peer->headerRun.NoteBatchPassed(*batch.run, hashes.size() >= kFullHeadersBatch);
        peer->headerSyncActive.store(true);
        const uint64_t top = batch.base + hashes.size();
        NoteHeaderProgress(top);
        peer->lastHeaderHash = hashes.back();
        peer->lastHeaderHeight = top;
        peer->newestHeaderHeight.store(top);
        if (!peer->bestHeightKnown.load() || peer->bestHeight.load() < top) peer->bestHeight.store(top);
        peer->bestHeightKnown.store(true);
    }
    // Where the peer's chain is shown to end, its hello height counts no higher. An empty answer shows nothing
    // above our tip, whatever its flag says.
    if (hashes.empty()) {
        LowerHelloHeight(peer, batch.localHeight);
    } else if (batch.linked && !batch.more) {
        LowerHelloHeight(peer, batch.base + hashes.size());
    }
    const bool broughtNew = std::any_of(batch.fetch.begin(), batch.fetch.end(), [](uint8_t f) { return f != 0; });
    peer->tipPollFrom = Hash256{};
    if (batch.more && !hashes.empty()) {
        if (broughtNew || batch.walksLocatorGap) {
            peer->headersDue = true;
            peer->headersDueFrom = hashes.back();
            // Headers we all hold end the run as an empty answer does, so that no peer keeps its run, and the
            // dataset, with them; this peer's run only, the dataset stays for any other that holds it.
            if (!broughtNew) peer->headerRun.End();
            return;
        }
        // Other headers we all hold are asked after only at the regular interval: asked again at once, a peer could
        // answer so for ever. That tip poll (a download that ended meanwhile asked for one at once) goes on after
        // them, so a chain that leaves ours where our locator cannot tell is still followed.
        peer->tipPollFrom = hashes.back();
        peer->lastTipPollNs = SteadyNowNs();
    }
    // This peer's run only: the dataset stays for any other run that holds it.
    peer->headerRun.End();
    if (!(hashes.empty() && batch.more)) peer->headerSyncActive.store(false);
    if (!batch.more) NoteHeaderSyncComplete();
}

bool P2PServer::WalksLocatorGap(const BlockLocator& sent, const Hash256& parent, uint64_t base, uint64_t top) {
    // A walk goes on from where its last batch ended, a new cycle from a locator hash: no answer can be repeated to
    // keep it going.
    const bool fromAsked = sent.stopHash != Hash256{}
                               ? parent == sent.stopHash
                               : std::find(sent.hashes.begin(), sent.hashes.end(), parent) != sent.hashes.end();
    if (!fromAsked) return false;
    // The peer answers from the newest locator hash its chain holds, so it lacks the next one above: its chain
    // leaves ours below that one, and the walk ends there, after at most the gap's length over a batch's.
    uint64_t ceiling = UINT64_MAX;
    for (const Hash256& hash : sent.hashes) {
        uint64_t height = 0;
        if (chain_.IndexHeightOf(hash, height) && height > base) ceiling = std::min(ceiling, height);
    }
    return top < ceiling;
}

void P2PServer::NotePeerHasBlock(const PeerPtr& peer, const Hash256& hash) {
    uint64_t height = 0;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        if (!chain_.IndexHeightOf(hash, height)) return;
    }
    if (!peer->bestHeightKnown.load() || peer->bestHeight.load() < height) peer->bestHeight.store(height);
    peer->bestHeightKnown.store(true);
}

bool P2PServer::CheckPeerAhead(const PeerPtr& peer, int64_t nowNs) {
    const uint64_t local = LocalHeight();
    const uint64_t best = peer->bestHeight.load();
    if (local >= best) {
        peer->aheadTimerOn = false;
        return true;
    }
    if (!peer->aheadTimerOn || peer->aheadLocalHeight < local) {
        peer->aheadTimerOn = true;
        peer->aheadSinceNs = nowNs;
        peer->aheadLocalHeight = local;
        return true;
    }
    const int64_t stuckNs = nowNs - peer->aheadSinceNs;
    if (stuckNs > static_cast<int64_t>(options_.peerAheadLimitMs) * kNsPerMs) {
        std::cout << "P2P peer " + peer->endpoint + ": has height " + std::to_string(best) + " but we stayed at " +
                         std::to_string(local) + " for " + std::to_string(stuckNs / kNsPerSecond) +
                         " s; dropping it so the link is rebuilt\n";
        return false;
    }
    return true;
}

bool P2PServer::CheckPeerLiveness(const PeerPtr& peer) {
    if (!peer || peer->socket.load() < 0) return false;
    if (!peer->handshaken.load()) return true;
    if (HeaderBatchRefused(*peer)) return false;

    const int64_t silentMs = SteadyNowMs() - peer->lastReceiveMs.load();
    if (silentMs > options_.deadLinkMs) {
        std::cout << "P2P peer " + peer->endpoint + ": nothing received for " + std::to_string(silentMs / 1000) +
                         " s despite tip polls; link is dead, disconnecting\n";
        return false;
    }

    const int64_t nowNs = SteadyNowNs();
    const bool waiting = peer->invExpected || peer->headersExpected;
    int64_t limitMs = options_.syncRequestTimeoutMs;
    if (waiting && peer->headersExpected && !peer->invExpected && peer->inFlight.empty() && !IsPeerBehind(peer)) {
        limitMs = HeadersOnlyLimitMs(options_);
    }
    if (waiting || !peer->inFlight.empty()) {
        const int64_t pendingNs = nowNs - peer->lastRequestNs;
        if (pendingNs > limitMs * kNsPerMs) {
            std::cout << "P2P peer " + peer->endpoint + ": sync request unanswered for " +
                             std::to_string(pendingNs / kNsPerSecond) + " s; disconnecting (stalled peer)\n";
            return false;
        }
        return !peer->bestHeightKnown.load() || CheckPeerAhead(peer, nowNs);
    }

    if (peer->bestHeightKnown.load() && !CheckPeerAhead(peer, nowNs)) return false;
    if (!peer->downloadList.empty() && peer->downloadCursor < peer->downloadList.size()) {
        return RequestBlocks(peer) || (peer->socket.load() >= 0 && !HeaderBatchRefused(*peer));
    }
    if (nowNs - peer->lastTipPollNs < static_cast<int64_t>(options_.tipPollIntervalMs) * kNsPerMs) return true;
    peer->downloadList.clear();
    peer->invMore = false;
    peer->downloadCursor = 0;
    peer->lastHeaderHash = Hash256{};
    return SendGetHeaders(peer, std::exchange(peer->tipPollFrom, Hash256{}));
}

}  // namespace tovu
