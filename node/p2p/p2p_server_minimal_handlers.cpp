// Synchronisation, block download, relay, address book and probe-back steps that the receive loop and the
// handshake call, in their least form: requests are not sent, received messages are accepted and ignored, and
// addresses are not kept. Each keeps a connection alive and consistent until its full behaviour replaces it.
#include <chrono>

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

void P2PServer::AddKnownAddress(const NetworkEndpoint&) {}

void P2PServer::NoteTriedAddress(const NetworkEndpoint&) {}

bool P2PServer::CheckAddrRate(const PeerPtr&) { return false; }

void P2PServer::NotePreHandshakeDrop(const PeerPtr&) {}

void P2PServer::QueueProbeBack(const PeerPtr&) {}

void P2PServer::ProbeBackWorker() {
    std::unique_lock<std::mutex> lock(probeMutex_);
    for (;;) {
        {
            std::lock_guard<std::mutex> state(stateMutex_);
            if (!running_) return;
        }
        probeWake_.wait_for(lock, std::chrono::seconds(1));
    }
}

}  // namespace tovu
