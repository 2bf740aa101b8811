// The address book's rules that the handshake and the addr messages apply.
#include "node/p2p/p2p_server.h"

namespace tovu {

bool P2PServer::IsAcceptableAddress(const NetworkEndpoint& endpoint) const {
    if (endpoint.port == 0) return false;
    if (!options_.allowPrivateAddresses) return endpoint.IsRoutable();
    const AddressClass c = endpoint.Classify();
    return c != AddressClass::NotNumeric && c != AddressClass::NoPort;
}

}  // namespace tovu
