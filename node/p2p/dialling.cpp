// Dialling: the back-off of addresses that drop us before the handshake, the dial itself, and the maintenance
// tick that keeps manual peers and a few known addresses connected.
#include <algorithm>
#include <iostream>

#include "core/platform/socket_registry.h"
#include "node/p2p/p2p_server.h"
#include "node/p2p/socket_io.h"

namespace tovu {

namespace {

constexpr size_t kMaxDialledAddresses = 8;
constexpr uint64_t kMaintenanceOutboundCap = 4;
constexpr int kMaxAttemptsPerTick = 4;
// 900 seconds in nanoseconds, matching the NowNs clock it is added to; the back-off times are in
// milliseconds.
constexpr int64_t kDialSpacingNs = 900LL * 1000000000;
constexpr size_t kMaxDialAttemptEntries = 4096;

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

// Counts only connections we dialled that ended before any message arrived and were not to
// ourselves. Each such drop lengthens the wait that Maintain honours through IsBackoffExpired.
void P2PServer::NotePreHandshakeDrop(const PeerPtr& peer) {
    if (peer->inbound || peer->handshaken.load() || peer->receivedMessage.load() || peer->selfConnection.load()) {
        return;
    }
    if (!IsRunning()) return;
    // A manual peer dialled by name is looked up under that name, so its entry is kept under both texts.
    const std::vector<std::string> texts = DialledTexts(*peer);
    uint32_t failures = 0;
    int64_t delayMs = options_.dialBackoffBaseMs;
    {
        std::lock_guard<std::mutex> lock(backoffMutex_);
        for (const std::string& text : texts) {
            const auto it = backoff_.find(text);
            if (it != backoff_.end()) failures = std::max(failures, it->second.failures);
        }
        // The wait doubles once per earlier failure. With a base of 1000 ms and a cap of 5000 ms,
        // successive drops wait 1000, 2000, 4000 and then 5000 ms. Stopping at the cap also keeps
        // a large failure count from overflowing the delay.
        for (uint32_t i = 0; i < failures && delayMs < options_.dialBackoffCapMs; ++i) delayMs *= 2;
        delayMs = std::min<int64_t>(delayMs, options_.dialBackoffCapMs);
        const Backoff entry{failures + 1, NowMs() + delayMs};
        for (const std::string& text : texts) backoff_[text] = entry;
    }
    std::string line = "P2P: " + peer->endpoint + " dropped us before the handshake (it may be full); retrying in " +
                       std::to_string((delayMs + 999) / 1000) + " s";
    if (failures > 0) line += " (attempt " + std::to_string(failures + 1) + ")";
    std::cout << line + "\n";
}

// An address without an entry counts as expired. Dial does not ask this itself, so Connect goes
// ahead even during a back-off.
bool P2PServer::IsBackoffExpired(const std::string& endpointText) {
    std::lock_guard<std::mutex> lock(backoffMutex_);
    const auto it = backoff_.find(endpointText);
    return it == backoff_.end() || NowMs() >= it->second.retryAtMs;
}

// True means the endpoint is connected, also when it already was; `connectedNew` tells the two
// apart, and Maintain counts only new connections.
bool P2PServer::Dial(const NetworkEndpoint& endpoint, bool& connectedNew) {
    connectedNew = false;
    if (!IsRunning()) return false;
    std::vector<ResolvedAddress> addresses;
    if (!endpoint.Resolve(addresses)) return false;
    return DialAddresses(addresses, endpoint.ToString(), connectedNew);
}

bool P2PServer::DialAddresses(const std::vector<ResolvedAddress>& resolved, const std::string& dialledAs,
                              bool& connectedNew) {
    connectedNew = false;
    const std::vector<ResolvedAddress> addresses(resolved.begin(),
                                                 resolved.begin() + std::min(resolved.size(), kMaxDialledAddresses));
    // All addresses are checked before the first is dialled, so a name that resolves to several
    // does not gain a second connection while one of them is in use.
    for (const ResolvedAddress& address : addresses) {
        if (IsConnectedTo(address.endpoint.ToString())) return true;
    }
    for (const ResolvedAddress& address : addresses) {
        int s = ConnectNewSocket(address.family, reinterpret_cast<const sockaddr*>(&address.address),
                                 static_cast<socklen_t>(address.addressLength));
        if (s < 0) continue;
        // Another thread may have dialled the same address meanwhile.
        if (IsConnectedTo(address.endpoint.ToString())) {
            // The socket has not been handed to AddPeer yet, so it has to be closed here.
            CloseSocket(s);
            return true;
        }
        // A refusal by AddPeer is not final: the loop goes on to the next address.
        if (AddPeer(s, address.endpoint, false, dialledAs)) {
            connectedNew = true;
            return true;
        }
    }
    return false;
}

bool P2PServer::Connect(const NetworkEndpoint& endpoint) {
    bool connectedNew = false;
    return Dial(endpoint, connectedNew);
}

// Runs in two passes: manual peers first, whatever the outbound count, then known addresses until
// the target is met. Returns how many new connections both made.
uint64_t P2PServer::Maintain() {
    std::vector<NetworkEndpoint> manual;
    std::vector<std::string> self;
    {
        // Copies are taken so that the mutex is not held while dialling, which can block. A self
        // endpoint noted during this tick takes effect at the next.
        std::lock_guard<std::mutex> lock(manualMutex_);
        manual = manualPeers_;
        self = selfEndpoints_;
    }
    uint64_t added = 0;
    for (const NetworkEndpoint& endpoint : manual) {
        const std::string text = endpoint.ToString();
        if (Contains(self, text) || !IsBackoffExpired(text)) continue;
        bool connectedNew = false;
        if (Dial(endpoint, connectedNew) && connectedNew) ++added;
    }

    // An outboundTarget of 8 still gives 4 here, while a target of 2 stays 2.
    const uint64_t target = std::min(options_.outboundTarget, kMaintenanceOutboundCap);
    if (OutboundPeerCount() >= target) return added;
    const int64_t nowNs = NowNs();
    int attempts = 0;
    for (const NetworkEndpoint& endpoint : AddressesForDialling()) {
        if (OutboundPeerCount() >= target) break;
        const std::string text = endpoint.ToString();
        // Manual peers had their turn above, and a host that already connected to us is not
        // dialled back.
        if (Contains(self, text) || std::find(manual.begin(), manual.end(), endpoint) != manual.end() ||
            IsConnectedTo(text) || HasInboundFromHost(endpoint)) {
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(manualMutex_);
            const auto it = dialAttempts_.find(text);
            if (it != dialAttempts_.end() && nowNs < it->second) continue;
        }
        if (!IsBackoffExpired(text)) continue;
        // Only addresses that passed every filter use up an attempt, whether or not the dial
        // succeeds, so skipped ones cannot exhaust the tick's limit of 4.
        ++attempts;
        bool connectedNew = false;
        if (Dial(endpoint, connectedNew)) {
            if (connectedNew) ++added;
        } else {
            std::lock_guard<std::mutex> lock(manualMutex_);
            // Clearing the whole table bounds its memory; the price is that addresses which failed
            // recently may be dialled again before their 900 seconds are over.
            if (dialAttempts_.size() > kMaxDialAttemptEntries) dialAttempts_.clear();
            dialAttempts_[text] = nowNs + kDialSpacingNs;
        }
        if (attempts >= kMaxAttemptsPerTick) break;
    }
    return added;
}

}  // namespace tovu
