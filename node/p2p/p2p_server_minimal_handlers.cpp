// Synchronisation, block download and relay steps that the receive loop and the handshake call, in their least
// form: requests are not sent and received messages are accepted and ignored. Each keeps a connection alive and
// consistent until its full behaviour replaces it.
#include "node/p2p/p2p_server.h"

namespace tovu {

bool P2PServer::CheckPeerLiveness(const PeerPtr& peer) { return peer && peer->socket.load() >= 0; }

bool P2PServer::SendGetHeaders(const PeerPtr&, const Hash256&) { return false; }

bool P2PServer::HandleGetHeaders(const PeerPtr&, ByteSpan) { return true; }

bool P2PServer::HandleHeaders(const PeerPtr&, ByteSpan) { return true; }

bool P2PServer::SendGetBlocks(const PeerPtr&, const Hash256&) { return false; }

bool P2PServer::HandleGetBlocks(const PeerPtr&, ByteSpan) { return true; }

bool P2PServer::HandleInv(const PeerPtr&, ByteSpan) { return true; }

bool P2PServer::HandleGetData(const PeerPtr&, ByteSpan) { return true; }

bool P2PServer::HandleBlocks(const PeerPtr&, ByteSpan) { return true; }

bool P2PServer::HandleBlock(const PeerPtr&, ByteSpan) { return true; }

bool P2PServer::HandleTxInv(const PeerPtr&, ByteSpan) { return true; }

bool P2PServer::HandleGetTx(const PeerPtr&, ByteSpan) { return true; }

bool P2PServer::HandleTx(const PeerPtr&, ByteSpan) { return true; }

// The header proof-of-work cache counts its computations; until it exists there are none.
uint64_t P2PServer::HeaderPowCheckCount() { return 0; }

}  // namespace tovu
