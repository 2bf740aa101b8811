// Probe-back: an inbound peer's host is dialled at our probe port and greeted; a node of our network and chain
// that answers becomes a tried address, so it is dialled and relayed like any other good address.
#include <algorithm>
#include <chrono>
#include <iostream>

#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "core/platform/steady_clock.h"
#include "node/chain/chain_state.h"
#include "node/p2p/frame_header.h"
#include "node/p2p/handshake_payloads.h"
#include "node/p2p/p2p_server.h"
#include "node/p2p/socket_io.h"

namespace tovu {

namespace {

constexpr size_t kMaxProbeQueue = 64;
constexpr size_t kMaxProbeMemory = 4096;
constexpr int kMaxProbeMessages = 8;
constexpr int64_t kMaxWorkerWaitMs = 1000;

}  // namespace

uint16_t P2PServer::ProbePort() const { return options_.probePort != 0 ? options_.probePort : listenPort_; }

// Queues the host of a newly handshaken inbound peer for ProbeBackWorker. An inbound connection
// shows only the port the peer dialled from, so the host is paired with ProbePort() instead.
// Refusals are silent: an unacceptable address, one of our own endpoints, a host probed lately or
// already queued, and a full queue all just end the call.
void P2PServer::QueueProbeBack(const PeerPtr& peer) {
    if (!options_.probeBack) return;
    const NetworkEndpoint endpoint{peer->host, ProbePort()};
    if (!IsAcceptableAddress(endpoint)) return;
    // On loopback our own listening port leads back to this node; with a different probe port,
    // another node on the same machine can still be probed.
    if (endpoint.port == listenPort_ && endpoint.Classify() == AddressClass::Loopback) return;
    {
        std::lock_guard<std::mutex> lock(manualMutex_);
        if (std::find(selfEndpoints_.begin(), selfEndpoints_.end(), endpoint.ToString()) != selfEndpoints_.end()) {
            return;
        }
    }
    std::lock_guard<std::mutex> lock(probeMutex_);
    const int64_t nowMs = NowMs();
    const auto remembered = probeMemory_.find(peer->host);
    // The time runs from the start of the last probe, whatever its result. With probeMemoryMs at
    // 600000, a host probed at 1000000 is refused until 1600000.
    if (remembered != probeMemory_.end() && nowMs - remembered->second < options_.probeMemoryMs) return;
    if (std::find(probeQueue_.begin(), probeQueue_.end(), peer->host) != probeQueue_.end()) return;
    if (probeQueue_.size() >= kMaxProbeQueue) return;
    probeQueue_.push_back(peer->host);
    probeWake_.notify_one();
}

// Takes hosts one at a time until running_ is false. Every wait is followed by continue, so
// running_, the queue and the interval are examined afresh after a wake-up, be it real, spurious
// or a time-out. The mutex is released during a probe, which may block, so that peer threads can
// go on queuing hosts.
void P2PServer::ProbeBackWorker() {
    std::unique_lock<std::mutex> lock(probeMutex_);
    for (;;) {
        {
            std::lock_guard<std::mutex> state(stateMutex_);
            if (!running_) return;
        }
        if (probeQueue_.empty()) {
            probeWake_.wait_for(lock, std::chrono::milliseconds(kMaxWorkerWaitMs));
            continue;
        }
        const int64_t nowMs = NowMs();
        if (lastProbeMs_ != 0) {
            // With an interval of 5000 ms and a probe begun at 20000, a look at 22500 finds 2500
            // ms left and waits at most 1000 of them before looking again.
            const int64_t remainingMs = lastProbeMs_ + options_.probeIntervalMs - nowMs;
            if (remainingMs > 0) {
                probeWake_.wait_for(lock, std::chrono::milliseconds(std::min(remainingMs, kMaxWorkerWaitMs)));
                continue;
            }
        }
        const std::string host = probeQueue_.front();
        probeQueue_.pop_front();
        // Both marks are set before the lock is dropped, so a host offered again during its own
        // probe already meets the memory check.
        lastProbeMs_ = nowMs;
        probeMemory_[host] = nowMs;
        if (probeMemory_.size() > kMaxProbeMemory) {
            std::erase_if(probeMemory_,
                          [&](const auto& entry) { return nowMs - entry.second >= options_.probeMemoryMs; });
        }
        const uint16_t port = ProbePort();
        lock.unlock();
        if (ProbeBack(host, port)) {
            {
                std::lock_guard<std::mutex> addresses(addressMutex_);
                if (!host.empty() && port != 0) AddTriedAddress(NetworkEndpoint{host, port});
            }
            std::cout << "probe-back: " + host + ":" + std::to_string(port) +
                             " answers on our chain; added to tried addresses\n";
        }
        lock.lock();
    }
}

// The connection serves this one exchange and never joins the peer list.
bool P2PServer::ProbeBack(const std::string& host, uint16_t port) {
    std::vector<ResolvedAddress> addresses;
    if (!NetworkEndpoint{host, port}.Resolve(addresses)) return false;
    UniqueSocket socket;
    for (const ResolvedAddress& address : addresses) {
        socket.Reset(ConnectNewSocket(address.family, reinterpret_cast<const sockaddr*>(&address.address),
                                      static_cast<socklen_t>(address.addressLength)));
        if (socket.IsOpen()) break;
    }
    if (!socket.IsOpen()) return false;

    Bytes hello;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        hello = WriteHelloPayload(chain_);
    }
    Bytes request;
    if (!WriteFrame(wireMagic_, kCommandHello, hello, request)) return false;
    // One deadline is shared by the reads below, so a host that trickles frames does not get a
    // fresh time-out with each of them.
    const int64_t deadlineNs = SteadyNowNs() + options_.probeTimeoutMs * int64_t{1000000};
    if (!SendAll(socket.Get(), request)) return false;

    for (int message = 0; message < kMaxProbeMessages; ++message) {
        if (SteadyNowNs() >= deadlineNs) return false;
        Bytes raw(kFrameHeaderBytes);
        FrameHeader frame;
        if (!ReceiveExact(socket.Get(), raw, options_.probeTimeoutMs, options_.probeTimeoutMs, deadlineNs) ||
            !ReadFrameHeader(raw, wireMagic_, frame)) {
            return false;
        }
        Bytes payload(frame.payloadLength);
        if (!payload.empty() &&
            !ReceiveExact(socket.Get(), payload, options_.probeTimeoutMs, options_.probeTimeoutMs, deadlineNs)) {
            return false;
        }
        // Other messages are read whole before being skipped, which keeps the stream aligned on
        // the next header; the first hello decides the result.
        if (frame.command != kCommandHello) continue;
        HelloPayload theirs;
        return ReadHelloPayload(payload, theirs) && theirs.version == kProtocolVersion &&
               theirs.networkId == networkId_ && theirs.genesisHash == genesisHash_;
    }
    return false;
}

}  // namespace tovu
