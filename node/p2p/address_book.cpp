// The address book: tried and known addresses, manual peers, and the rules by which addresses enter it.
#include <algorithm>

#include "node/p2p/p2p_server.h"

namespace tovu {

namespace {

constexpr size_t kMaxAddresses = 1024;
constexpr int64_t kAddrIntervalMs = 10000;

bool ListHas(const std::vector<NetworkEndpoint>& list, const NetworkEndpoint& endpoint) {
    return std::find(list.begin(), list.end(), endpoint) != list.end();
}

}  // namespace

bool P2PServer::IsAcceptableAddress(const NetworkEndpoint& endpoint) const {
    if (endpoint.port == 0) return false;
    if (!options_.allowPrivateAddresses) return endpoint.IsRoutable();
    const AddressClass c = endpoint.Classify();
    return c != AddressClass::NotNumeric && c != AddressClass::NoPort;
}

void P2PServer::AppendAddress(std::vector<NetworkEndpoint>& list, const NetworkEndpoint& endpoint) {
    if (ListHas(list, endpoint)) return;
    if (list.size() >= kMaxAddresses) list.erase(list.begin());
    list.push_back(endpoint);
}

void P2PServer::AddKnownAddress(const NetworkEndpoint& endpoint) {
    if (!IsAcceptableAddress(endpoint)) return;
    std::lock_guard<std::mutex> lock(addressMutex_);
    if (ListHas(triedAddresses_, endpoint)) return;
    AppendAddress(knownAddresses_, endpoint);
}

void P2PServer::AddTriedAddress(const NetworkEndpoint& endpoint) {
    AppendAddress(triedAddresses_, endpoint);
    const auto known = std::find(knownAddresses_.begin(), knownAddresses_.end(), endpoint);
    if (known != knownAddresses_.end()) knownAddresses_.erase(known);
}

void P2PServer::NoteTriedAddress(const NetworkEndpoint& endpoint) {
    std::lock_guard<std::mutex> lock(addressMutex_);
    if (!endpoint.host.empty() && endpoint.port != 0) AddTriedAddress(endpoint);
}

void P2PServer::AddManualPeer(const NetworkEndpoint& endpoint) {
    if (endpoint.host.empty() || endpoint.port == 0) return;
    {
        std::lock_guard<std::mutex> lock(manualMutex_);
        if (ListHas(manualPeers_, endpoint)) return;
        manualPeers_.push_back(endpoint);
    }
    NoteTriedAddress(endpoint);
}

std::vector<NetworkEndpoint> P2PServer::AddressesForDialling() {
    std::lock_guard<std::mutex> lock(addressMutex_);
    std::vector<NetworkEndpoint> addresses = triedAddresses_;
    addresses.insert(addresses.end(), knownAddresses_.begin(), knownAddresses_.end());
    return addresses;
}

bool P2PServer::CheckAddrRate(const PeerPtr& peer) {
    const int64_t nowMs = NowMs();
    if (peer->lastAddrMs != 0 && nowMs - peer->lastAddrMs < kAddrIntervalMs) return false;
    peer->lastAddrMs = nowMs;
    return true;
}

}  // namespace tovu
