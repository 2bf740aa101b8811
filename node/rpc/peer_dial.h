#pragma once
// Dialling a configured peer at start-up: the peer server admits connected sockets but does not dial by itself
// yet, so the node resolves the endpoint, connects and hands the socket over.
#include "node/p2p/network_endpoint.h"

namespace tovu {

class P2PServer;

// Tries the first eight resolved addresses in order, each with a 3-second connect deadline, and hands the
// first connection the server admits to it as an outbound peer. True when the endpoint is connected, also when
// it already was.
bool DialPeer(P2PServer& server, const NetworkEndpoint& endpoint);

}  // namespace tovu
