/*
 * Resolves an endpoint and connects to its addresses in turn until the server admits one as an
 * outbound peer.
 */
#include "node/rpc/peer_dial.h"

#include <algorithm>
#include <vector>

#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "node/p2p/p2p_server.h"
#include "node/p2p/socket_io.h"

namespace tovu {

namespace {
// At 3 seconds for each connect, eight addresses keep the connecting part of a call to about 24
// seconds.
constexpr size_t kMaxDialAddresses = 8;
}  // namespace

bool DialPeer(P2PServer& server, const NetworkEndpoint& endpoint) {
    std::vector<ResolvedAddress> addresses;
    if (!endpoint.Resolve(addresses)) return false;
    addresses.resize(std::min(addresses.size(), kMaxDialAddresses));
    // All addresses are checked before any is dialled, so a host already connected through its
    // second address is not dialled on its first.
    for (const ResolvedAddress& address : addresses) {
        if (server.IsConnectedTo(address.endpoint.ToString())) return true;
    }
    for (const ResolvedAddress& address : addresses) {
        int socket = OpenTcpSocket(address.family);
        if (socket < 0) continue;
        if (!ConnectWithTimeout(socket, reinterpret_cast<const sockaddr*>(&address.address),
                                static_cast<socklen_t>(address.addressLength))) {
            ShutdownSocket(socket);
            ForgetAndCloseSocket(socket);
            continue;
        }
        // The peer may have connected while this dial was waiting.
        if (server.IsConnectedTo(address.endpoint.ToString())) {
            CloseSocket(socket);
            return true;
        }
        // A refused admission has closed the socket.
        if (server.AddPeer(socket, address.endpoint, false)) return true;
    }
    return false;
}

}  // namespace tovu
