// A peer thread's life: our hello, then framed messages read, checked and dispatched, with the liveness check
// between them; the framed send every other part uses; and the handshake and address handlers.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <optional>
#include <random>
#include <string>

#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "core/platform/steady_clock.h"
#include "node/chain/chain_state.h"
#include "node/p2p/addr_payload.h"
#include "node/p2p/frame_header.h"
#include "node/p2p/handshake_payloads.h"
#include "node/p2p/p2p_server.h"
#include "node/p2p/socket_io.h"

namespace tovu {

namespace {

// A handshaken peer is waited for in slices of this length, with a liveness check after each silent one.
constexpr int64_t kWaitSliceMs = 1000;
// WaitForFrame polls in steps of this length, so a shutdown or a refused header batch is noticed
// well before the slice ends.
constexpr int64_t kPollStepMs = 100;
constexpr auto kRelaySendLockWait = std::chrono::seconds(2);
// Addresses sent in one addr message (a receiver accepts up to 32).
constexpr size_t kAddrSendCount = 4;

// What a command needs before its handler runs.
enum class Precondition {
    None,
    Handshaken,
    HeadersExpected,
    InvExpected,
    Mempool,
    InFlight,
    // Before the handshake the message is dropped, not refused.
    HandshakenOrIgnore,
};

// One generator per thread, since peer threads shuffle at the same time and a shared generator
// would need a lock.
std::mt19937& AddrShuffleGenerator() {
    thread_local std::mt19937 generator(std::random_device{}());
    return generator;
}

}  // namespace

// Waits for the first bytes of a frame without reading them. Lost means the connection is gone,
// EndConnection that we choose to drop the peer, and CheckedAlive that a slice passed in silence
// but the peer may stay; the caller then comes back for another slice.
P2PServer::FrameWait P2PServer::WaitForFrame(const PeerPtr& peer) {
    int64_t sliceStartMs = SteadyNowMs();
    for (;;) {
        const int s = peer->socket.load();
        if (s < 0 || IsSocketShutDown(s)) return FrameWait::Lost;
        // Seen within a poll step of the check that found it, not only once the peer answers or stalls.
        if (HeaderBatchRefused(*peer)) return FrameWait::EndConnection;
        const int64_t leftMs = kWaitSliceMs - (SteadyNowMs() - sliceStartMs);
        if (leftMs <= 0) {
            return CheckPeerLiveness(peer) ? FrameWait::CheckedAlive : FrameWait::EndConnection;
        }
        pollfd descriptor{s, POLLIN, 0};
        const int r = PollOnce(descriptor, static_cast<int>(std::min(kPollStepMs, leftMs)));
        if (r < 0) {
            if (errno != EINTR) return FrameWait::Lost;
            sliceStartMs = SteadyNowMs();
            continue;
        }
        if (r == 0) continue;
        if (descriptor.revents & (POLLERR | POLLNVAL)) return FrameWait::Lost;
        return FrameWait::Data;
    }
}

// Runs on the peer's own thread until the connection ends, and is the place where the peer is
// removed: other threads only shut the socket down and leave the rest to this loop. A failed hello
// skips the loop but not the clean-up. `lost` separates a broken connection from one we end
// ourselves, and affects nothing but the log line.
void P2PServer::ReceiveLoop(const PeerPtr& peer) {
    bool lost = false;
    if (SendHello(peer)) {
        for (;;) {
            if (!IsRunning()) break;
            const int s = peer->socket.load();
            if (s < 0) {
                lost = true;
                break;
            }
            Bytes header(kFrameHeaderBytes);
            std::optional<int64_t> deadlineNs;
            bool received;
            if (peer->handshaken.load()) {
                const FrameWait wait = WaitForFrame(peer);
                if (wait == FrameWait::Lost) {
                    lost = true;
                    break;
                }
                if (wait == FrameWait::EndConnection) break;
                if (wait == FrameWait::CheckedAlive) continue;
                received = ReceiveExact(s, header, options_.frameReceiveTimeoutMs, options_.frameReceiveTimeoutMs);
            } else {
                // Before the handshake a whole frame must arrive within the header time-out.
                deadlineNs = SteadyNowNs() + static_cast<int64_t>(options_.frameHeaderTimeoutMs) * 1000000;
                received =
                    ReceiveExact(s, header, options_.frameHeaderTimeoutMs, options_.frameReceiveTimeoutMs, deadlineNs);
            }
            FrameHeader frame;
            if (!received || !ReadFrameHeader(header, wireMagic_, frame)) {
                lost = true;
                break;
            }
            Bytes payload(frame.payloadLength);
            // With a deadline set, the payload shares what the header left of it. After the
            // handshake the deadline is empty and the payload gets time limits of its own.
            if (!payload.empty() &&
                !ReceiveExact(s, payload, options_.frameReceiveTimeoutMs, options_.frameReceiveTimeoutMs, deadlineNs)) {
                lost = true;
                break;
            }
            // Stored only once a whole frame is in, so a peer that sends part of a frame does not
            // count as heard from.
            peer->lastReceiveMs.store(SteadyNowMs());
            if (!HandleMessage(peer, frame.command, payload)) break;
            // A busy peer may never leave a silent slice in WaitForFrame, so liveness is checked
            // after each message as well.
            if (!CheckPeerLiveness(peer)) break;
        }
    }
    if (lost && !peer->inbound && peer->handshaken.load() && IsRunning()) {
        std::cout << "P2P peer " + peer->endpoint + ": connection lost; it will be re-dialled\n";
    }
    NotePreHandshakeDrop(peer);
    RemovePeer(peer);
}

// Builds the frame before taking sendMutex, which is held for the whole write so that frames from
// different threads cannot interleave on the stream. False means that the message was not sent in
// full; only a failed write also shuts the socket down.
bool P2PServer::SendMessage(const PeerPtr& peer, std::string_view command, ByteSpan payload, bool timedLock) {
    if (!peer || peer->socket.load() < 0) return false;
    Bytes frame;
    if (!WriteFrame(wireMagic_, command, payload, frame)) return false;
    std::unique_lock<std::timed_mutex> send(peer->sendMutex, std::defer_lock);
    if (timedLock) {
        // Giving up here leaves the connection alone: another thread holds the lock, possibly in
        // the middle of a frame, and nothing of ours has been written.
        if (!send.try_lock_until(std::chrono::system_clock::now() + kRelaySendLockWait)) return false;
    } else {
        send.lock();
    }
    // Read again because the socket may have been closed while this thread waited for the lock.
    const int s = peer->socket.load();
    if (s < 0) return false;
    if (SendAll(s, frame)) return true;
    if (IsRunning() && peer->handshaken.load()) {
        std::cerr << "P2P peer " + peer->endpoint + ": send of '" + std::string(command) +
                         "' failed or timed out; disconnecting\n";
    }
    // A failed write may have left part of a frame on the stream, after which the peer could no
    // longer find the next header. The shutdown also makes the peer's receive loop see the
    // connection as lost and remove it.
    ShutdownSocket(s);
    return false;
}

// The payload is built under chainMutex_ but sent after its release, so a slow peer does not hold
// up the chain.
bool P2PServer::SendHello(const PeerPtr& peer) {
    Bytes hello;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        hello = WriteHelloPayload(chain_);
    }
    const bool sent = SendMessage(peer, kCommandHello, hello, false);
    if (sent) peer->helloSent.store(true);
    return sent;
}

// Looks the command up in the route table, tests its precondition and runs the handler. False
// makes ReceiveLoop end the connection, so a message sent out of turn costs the peer its
// connection, just as a malformed one does when its handler returns false.
bool P2PServer::HandleMessage(const PeerPtr& peer, std::string_view command, ByteSpan payload) {
    using Handler = bool (P2PServer::*)(const PeerPtr&, ByteSpan);
    struct Route {
        std::string_view command;
        Precondition precondition;
        Handler handler;
    };
    static constexpr Route kRoutes[] = {
        {kCommandHello, Precondition::None, &P2PServer::HandleHello},
        {kCommandGetHeaders, Precondition::Handshaken, &P2PServer::HandleGetHeaders},
        {kCommandHeaders, Precondition::HeadersExpected, &P2PServer::HandleHeaders},
        {kCommandGetAddr, Precondition::Handshaken, &P2PServer::HandleGetAddr},
        {kCommandAddr, Precondition::Handshaken, &P2PServer::HandleAddr},
        {kCommandGetBlocks, Precondition::Handshaken, &P2PServer::HandleGetBlocks},
        {kCommandInv, Precondition::InvExpected, &P2PServer::HandleInv},
        {kCommandGetData, Precondition::Handshaken, &P2PServer::HandleGetData},
        {kCommandTxInv, Precondition::Mempool, &P2PServer::HandleTxInv},
        {kCommandGetTx, Precondition::Mempool, &P2PServer::HandleGetTx},
        {kCommandTx, Precondition::Mempool, &P2PServer::HandleTx},
        {kCommandBlocks, Precondition::InFlight, &P2PServer::HandleBlocks},
        {kCommandBlock, Precondition::Handshaken, &P2PServer::HandleBlock},
        {kCommandSubver, Precondition::HandshakenOrIgnore, &P2PServer::HandleSubver},
    };

    peer->receivedMessage.store(true);
    if (command == kCommandGetBlocks || command == kCommandGetData) peer->lastSyncRequestMs.store(SteadyNowMs());
    const auto route =
        std::find_if(std::begin(kRoutes), std::end(kRoutes), [&](const Route& r) { return r.command == command; });
    // An unknown command is ignored and the connection kept, so a peer may send messages this node
    // has no route for.
    if (route == std::end(kRoutes)) return true;

    const bool handshaken = peer->handshaken.load();
    bool met = true;
    switch (route->precondition) {
        case Precondition::None:
            break;
        case Precondition::Handshaken:
            met = handshaken;
            break;
        case Precondition::HeadersExpected:
            met = handshaken && peer->headersExpected;
            break;
        case Precondition::InvExpected:
            met = handshaken && peer->invExpected;
            break;
        case Precondition::Mempool:
            // The server always has its mempool.
            met = handshaken;
            break;
        case Precondition::InFlight:
            // A reply to an abandoned request may still be on its way, so it must not count as
            // unrequested.
            met = handshaken && (!peer->inFlight.empty() || !peer->abandonedInFlight.empty());
            break;
        case Precondition::HandshakenOrIgnore:
            if (!handshaken) return true;
            break;
    }
    if (!met) return false;
    return (this->*(route->handler))(peer, payload);
}

// Checks that the peer speaks our protocol on our chain, records its height and then opens the
// conversation: a sync if the tips differ, then addr, getaddr and subver. A hello may arrive more
// than once, so the steps meant to happen once are guarded by flags on the peer.
bool P2PServer::HandleHello(const PeerPtr& peer, ByteSpan payload) {
    HelloPayload hello;
    if (!ReadHelloPayload(payload, hello) || hello.version != kProtocolVersion) return false;
    Hash256 localTip;
    uint64_t localHeight = 0;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        if (hello.networkId != networkId_ || hello.genesisHash != genesisHash_) return false;
        localTip = chain_.TipHash();
        localHeight = chain_.TipHeight();
    }
    // Set before the recount below, which skips peers that are not handshaken. The old value tells
    // a first hello from a repeated one, so the probe or the outbound bookkeeping happens once per
    // connection.
    const bool wasHandshaken = peer->handshaken.exchange(true);
    const bool sameTip = hello.tipHash == localTip;
    // A chain that ends at our tip is as high as ours, whatever height the hello names with it.
    peer->helloHeight.store(sameTip ? std::min(hello.tipHeight, localHeight) : hello.tipHeight);
    {
        std::lock_guard<std::mutex> lock(peersMutex_);
        RecomputeBestHelloHeight();
    }
    if (!wasHandshaken) {
        if (peer->inbound) {
            QueueProbeBack(peer);
        } else {
            CompleteOutboundHandshake(peer);
        }
    }
    if (sameTip) {
        // Our tip fixes the height; a height announced with it is unchecked and could hold the mining gate
        // closed or get the peer dropped as one that stays ahead.
        peer->bestHeight.store(localHeight);
        // Stored after the height, because readers test this flag first and then load bestHeight.
        peer->bestHeightKnown.store(true);
        peer->bestHeightMs.store(SteadyNowMs());
    }
    if (!peer->helloSent.load() && !SendHello(peer)) return false;
    // A sync starts only when none is under way with this peer, so a repeated hello does not begin
    // a second one over the first.
    if (!sameTip && !peer->invExpected && !peer->headersExpected && peer->inFlight.empty() &&
        peer->downloadList.empty()) {
        // Headers are asked for first; getblocks is the fallback when that request is not made.
        if (!SendGetHeaders(peer, Hash256{})) SendGetBlocks(peer, Hash256{});
    }
    SendAddr(peer);
    if (!peer->getaddrSent.exchange(true) && !SendMessage(peer, kCommandGetAddr, {}, false)) return false;
    if (peer->subverSent.exchange(true)) return true;
    const std::string_view subver = OurSubversion();
    return SendMessage(peer, kCommandSubver, ByteSpan(reinterpret_cast<const uint8_t*>(subver.data()), subver.size()),
                       false);
}

// Clears the dial back-off under each text the peer was dialled by, then records the endpoint as
// tried. That needs no probe, unlike for an inbound peer, because we have just reached this very
// host and port.
void P2PServer::CompleteOutboundHandshake(const PeerPtr& peer) {
    {
        std::lock_guard<std::mutex> lock(backoffMutex_);
        for (const std::string& text : DialledTexts(*peer)) backoff_.erase(text);
    }
    std::cout << "connected to " + peer->endpoint + " (handshake done, peer height " +
                     std::to_string(peer->helloHeight.load()) + ")\n";
    NetworkEndpoint endpoint;
    if (NetworkEndpoint::Parse(peer->endpoint, endpoint) && IsAcceptableAddress(endpoint)) {
        NoteTriedAddress(endpoint);
    }
}

// The first valid text is kept and later ones are ignored. An invalid text is dropped without
// ending the connection, since nothing but the peer list shows it here.
bool P2PServer::HandleSubver(const PeerPtr& peer, ByteSpan payload) {
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (IsValidSubversion(text)) {
        std::lock_guard<std::mutex> lock(peer->subverMutex);
        if (peer->subver.empty()) peer->subver = text;
    }
    return true;
}

bool P2PServer::HandleGetAddr(const PeerPtr& peer, ByteSpan) { return SendAddr(peer); }

// Sends a random few of the tried addresses. They are copied under addressMutex_, then shuffled
// and sent without it; shuffling before the cut gives each acceptable address the same chance,
// where a plain cut would favour the front of the container.
bool P2PServer::SendAddr(const PeerPtr& peer) {
    if (!peer) return false;
    std::vector<NetworkEndpoint> chosen;
    {
        std::lock_guard<std::mutex> lock(addressMutex_);
        for (const NetworkEndpoint& endpoint : triedAddresses_) {
            if (IsAcceptableAddress(endpoint)) chosen.push_back(endpoint);
        }
    }
    std::shuffle(chosen.begin(), chosen.end(), AddrShuffleGenerator());
    if (chosen.size() > kAddrSendCount) chosen.resize(kAddrSendCount);
    Bytes payload;
    if (!WriteAddrPayload(chosen, payload)) return false;
    return SendMessage(peer, kCommandAddr, payload, false);
}

bool P2PServer::HandleAddr(const PeerPtr& peer, ByteSpan payload) {
    std::vector<NetworkEndpoint> endpoints;
    if (!ReadAddrPayload(payload, endpoints)) return false;
    // The payload is parsed before the rate is checked, so a malformed message ends the connection
    // even when over the rate, while a well-formed one over the rate is only discarded.
    if (!CheckAddrRate(peer)) return true;
    for (const NetworkEndpoint& endpoint : endpoints) AddKnownAddress(endpoint);
    return true;
}

}  // namespace tovu
