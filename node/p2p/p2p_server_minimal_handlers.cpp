// Sync progress, address book and probe-back steps that the handshake, the synchronisation and the address
// messages call, in their least form: progress raises the header height without printing, and addresses are
// not kept. Each keeps a connection alive and consistent until its full behaviour replaces it.
#include <chrono>

#include "node/p2p/p2p_server.h"

namespace tovu {

void P2PServer::NoteHeaderProgress(uint64_t height) {
    uint64_t best = bestHeaderHeight_.load();
    while (height > best && !bestHeaderHeight_.compare_exchange_weak(best, height)) {
    }
}

void P2PServer::NoteBlockProgress(uint64_t) {}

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
