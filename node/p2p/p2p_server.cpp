/*
 * Runs the peer server's life cycle: it opens the listeners, accepts connections, runs the peer
 * threads and takes everything down again. AcceptLoop passes each inbound socket with a readable
 * address to AddPeer, and PeerThread wraps ReceiveLoop so that an exception ends one peer and not
 * the process. Stop clears running_, wakes blocked threads by shutting their sockets down, joins
 * them and only then closes the descriptors. The table queries count a peer as connected only
 * while its socket is not negative.
 */
#include "node/p2p/p2p_server.h"

#include <cerrno>
#include <exception>
#include <iostream>
#include <system_error>
#include <utility>

#include "core/hash.h"
#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "core/platform/steady_clock.h"
#include "node/chain/chain_state.h"
#include "node/p2p/socket_io.h"

namespace tovu {

namespace {

// After a failed accept other than an interruption: a descriptor shortage would otherwise spin at full speed.
constexpr auto kAcceptFailurePause = std::chrono::milliseconds(100);

}  // namespace

P2PServer::P2PServer(ChainStore& store, ChainState& chain, std::mutex& chainMutex,
                     BlockAcceptedCallback onBlockAccepted, Mempool& mempool, P2POptions options)
    : store_(store),
      chain_(chain),
      chainMutex_(chainMutex),
      onBlockAccepted_(std::move(onBlockAccepted)),
      mempool_(mempool),
      options_(options) {
    ApplyTimerDefaults(options_);
    pool_ = chain_.Verification();
    // From here on pool_ is non-null and merely borrows; ownPool_ holds the fallback, if one was
    // needed.
    if (pool_ == nullptr) {
        ownPool_ = std::make_unique<VerificationPool>(1);
        pool_ = ownPool_.get();
    }
    const ChainParams& params = chain_.Params();
    wireMagic_ = params.wireMagic;
    networkId_ = params.networkId;
    genesisHash_ = params.genesisHash;
    // The sync status measures its start-up graces from here.
    lastPeersNs_ = SteadyNowNs();
}

// The threads use this object's members, and destroying a std::thread that is still joinable would
// terminate the process.
P2PServer::~P2PServer() { Stop(); }

int64_t P2PServer::NowNs() const {
    const int64_t fixed = fixedNowNs_.load();
    return fixed != 0 ? fixed : SteadyNowNs();
}

bool P2PServer::IsRunning() {
    std::lock_guard<std::mutex> state(stateMutex_);
    return running_;
}

void P2PServer::CloseListenSockets() {
    CloseSocket(listenSocket4_);
    CloseSocket(listenSocket6_);
}

bool P2PServer::Start(uint16_t port, int* listenError) {
    int ignored = 0;
    int& error = listenError != nullptr ? *listenError : ignored;
    error = 0;
    std::lock_guard<std::mutex> startStop(startStopMutex_);
    // Held while the threads are created, so an accept loop's first IsRunning call waits until
    // this lock is released.
    std::unique_lock<std::mutex> state(stateMutex_);
    if (running_) return false;
    listenSocket4_ = OpenListenSocket(AF_INET, port);
    if (listenSocket4_ < 0) {
        // Read at once, before another call can overwrite errno.
        error = errno;
        return false;
    }
    // A failure here is not an error: the descriptor stays negative, no second accept thread
    // starts, and the server runs on IPv4 alone.
    listenSocket6_ = OpenListenSocket(AF_INET6, port);
    running_ = true;
    listenPort_ = port;
    try {
        if (options_.probeBack) probeThread_ = std::thread(&P2PServer::ProbeBackWorker, this);
        acceptThread4_ = std::thread(&P2PServer::AcceptLoop, this, listenSocket4_);
        if (listenSocket6_ >= 0) acceptThread6_ = std::thread(&P2PServer::AcceptLoop, this, listenSocket6_);
    } catch (const std::system_error& e) {
        error = e.code().value();
        running_ = false;
        // Shut down only: a thread already started may still be inside accept on these numbers.
        ShutdownSocket(listenSocket4_);
        ShutdownSocket(listenSocket6_);
        // The accept threads take stateMutex_ in IsRunning, so joining them while holding it would
        // deadlock.
        state.unlock();
        probeWake_.notify_all();
        for (std::thread* t : {&probeThread_, &acceptThread4_, &acceptThread6_}) {
            if (t->joinable()) t->join();
        }
        state.lock();
        CloseListenSockets();
        return false;
    }
    return true;
}

void P2PServer::Stop() {
    // Held for the whole call, so Start cannot assign new threads while the old ones are being
    // joined, and a second Stop waits for the first and then finds nothing running.
    std::lock_guard<std::mutex> startStop(startStopMutex_);
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (!running_) return;
        running_ = false;
        // Shutting down wakes a blocked accept; the numbers are closed only once the accept threads have left
        // them, so a number reused by a new socket is never accepted on.
        ShutdownSocket(listenSocket4_);
        ShutdownSocket(listenSocket6_);
    }
    {
        // The worker reads `running` while holding probeMutex; passing through it first means the wake-up cannot
        // fall between its read and its wait.
        std::lock_guard<std::mutex> probe(probeMutex_);
    }
    probeWake_.notify_all();
    // Joined before the peer table is walked, so no accept thread can add another peer behind the
    // walk.
    for (std::thread* t : {&probeThread_, &acceptThread4_, &acceptThread6_}) {
        if (t->joinable()) t->join();
    }
    {
        std::lock_guard<std::mutex> lock(peersMutex_);
        for (const PeerPtr& peer : peers_) {
            const int s = peer->socket.load();
            // Shutting down wakes the peer's blocked receive but keeps the number reserved; it is
            // closed once the thread has ended.
            if (s >= 0) ShutdownSocket(s);
        }
    }
    {
        // peersMutex_ has been released by now, since a peer thread on its way out may call
        // RemovePeer, which changes the table.
        std::lock_guard<std::mutex> lock(peerThreadsMutex_);
        for (PeerThreadEntry& entry : peerThreads_) {
            if (entry.thread.joinable()) entry.thread.join();
        }
        peerThreads_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(peersMutex_);
        for (const PeerPtr& peer : peers_) {
            // The exchange leaves one party to close the socket; -1 here means it was closed
            // already.
            const int s = peer->socket.exchange(-1);
            if (s >= 0) ForgetAndCloseSocket(s);
        }
        peers_.clear();
    }
    std::lock_guard<std::mutex> state(stateMutex_);
    CloseListenSockets();
}

void P2PServer::AcceptLoop(int listenSocket) {
    for (;;) {
        if (!IsRunning()) return;
        sockaddr_storage address{};
        socklen_t length = 0;
        const int s = AcceptConnection(listenSocket, address, length);
        if (s >= 0) {
            NetworkEndpoint remote;
            if (!EndpointFromSockaddr(reinterpret_cast<const sockaddr*>(&address), static_cast<int32_t>(length),
                                      remote)) {
                // Without a readable remote address there is no endpoint to admit, so the socket
                // is closed here. Past this point AddPeer owns it and closes it on refusal, which
                // is why its result can be ignored.
                ShutdownSocket(s);
                ForgetAndCloseSocket(s);
                continue;
            }
            AddPeer(s, remote, true);
            continue;
        }
        if (errno == EINTR) continue;
        // After Stop has shut the listener down accept fails, and this check leaves without the
        // pause.
        if (!IsRunning()) return;
        std::this_thread::sleep_for(kAcceptFailurePause);
    }
}

// Taking the pointer by value keeps the Peer alive until the thread ends, even after it has left
// the table.
void P2PServer::PeerThread(PeerPtr peer, std::shared_ptr<std::atomic<bool>> finished) {
    try {
        ReceiveLoop(peer);
    } catch (const HashFailure& e) {
        std::cerr << std::string("P2P peer disconnected after hash failure: ") + e.what() + "\n";
        RemovePeer(peer);
    } catch (const std::exception& e) {
        std::cerr << std::string("P2P peer disconnected after worker failure: ") + e.what() + "\n";
        RemovePeer(peer);
    } catch (...) {
        std::cerr << "P2P peer disconnected after unknown worker failure\n";
        RemovePeer(peer);
    }
    // Stored last because the reaper joins as soon as it sees true, while holding server mutexes.
    finished->store(true);
}

void P2PServer::ReapFinishedPeerThreads() {
    auto it = peerThreads_.begin();
    while (it != peerThreads_.end()) {
        // A thread that is itself reaping still has its flag at false, so it cannot try to join
        // itself.
        if (it->finished && it->finished->load()) {
            if (it->thread.joinable()) it->thread.join();
            it = peerThreads_.erase(it);
        } else {
            ++it;
        }
    }
}

// With a 30000 ms window, a line printed at 100000 suppresses those at 110000 and 120000; one at
// 145000 is printed with "[2 similar in the last 45 s]" added. The suffix is built before the slot
// restarts, as it needs the old time and count.
bool RateLimitedLine(RateLimitedLogSlot& slot, const std::string& text, int64_t nowMs, int32_t windowMs,
                     std::string& line) {
    if (slot.lastPrintedMs != 0 && nowMs - slot.lastPrintedMs < windowMs) {
        ++slot.suppressed;
        return false;
    }
    line = text;
    if (slot.suppressed > 0) {
        line += " [" + std::to_string(slot.suppressed) + " similar in the last " +
                std::to_string((nowMs - slot.lastPrintedMs) / 1000) + " s]";
    }
    slot.lastPrintedMs = nowMs;
    slot.suppressed = 0;
    return true;
}

void P2PServer::LogRateLimited(RateLimitedLogSlot& slot, const std::string& text) {
    // Guards the slot as well as the output, since several threads may log through the same one.
    std::lock_guard<std::mutex> lock(logMutex_);
    std::string line;
    if (RateLimitedLine(slot, text, SteadyNowMs(), options_.logRepeatWindowMs, line)) std::cout << line + "\n";
}

std::vector<std::string> P2PServer::ConnectedPeerNames() {
    std::vector<std::string> names;
    std::lock_guard<std::mutex> lock(peersMutex_);
    for (const PeerPtr& peer : peers_) {
        if (peer->socket.load() >= 0) names.push_back(peer->endpoint);
    }
    return names;
}

bool P2PServer::IsConnectedTo(const std::string& endpointText) {
    std::lock_guard<std::mutex> lock(peersMutex_);
    for (const PeerPtr& peer : peers_) {
        if (peer->socket.load() >= 0 && peer->endpoint == endpointText) return true;
    }
    return false;
}

bool P2PServer::HasInboundFromHost(const NetworkEndpoint& endpoint) {
    std::lock_guard<std::mutex> lock(peersMutex_);
    for (const PeerPtr& peer : peers_) {
        // The port is left out because an inbound connection normally comes from a temporary
        // source port, not the one its host listens on.
        if (peer->inbound && peer->socket.load() >= 0 && peer->host == endpoint.host) return true;
    }
    return false;
}

}  // namespace tovu
