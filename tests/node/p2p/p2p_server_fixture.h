#pragma once
// Peer servers on regression-test chains over loopback, raw TCP peers that speak frames by hand from any
// 127.0.0.0/8 source address, and a look into a server's tables.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/chain_params.h"
#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "core/platform/steady_clock.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/mempool.h"
#include "node/p2p/frame_header.h"
#include "node/p2p/handshake_payloads.h"
#include "node/p2p/p2p_server.h"
#include "node/p2p/socket_io.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/raw_peer.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/wait.h"

namespace tovu {

struct P2PServerTestAccess {
    static std::vector<P2PServer::PeerPtr> Peers(P2PServer& server) {
        std::lock_guard<std::mutex> lock(server.peersMutex_);
        return server.peers_;
    }
    static size_t PeerThreadCount(P2PServer& server) {
        std::lock_guard<std::mutex> lock(server.peerThreadsMutex_);
        return server.peerThreads_.size();
    }
    static size_t FinishedPeerThreadCount(P2PServer& server) {
        std::lock_guard<std::mutex> lock(server.peerThreadsMutex_);
        size_t n = 0;
        for (const auto& entry : server.peerThreads_) n += entry.finished->load() ? 1 : 0;
        return n;
    }
    static std::vector<std::string> SelfEndpoints(P2PServer& server) {
        std::lock_guard<std::mutex> lock(server.manualMutex_);
        return server.selfEndpoints_;
    }
    static void AddAddresses(P2PServer& server, const std::vector<NetworkEndpoint>& tried,
                             const std::vector<NetworkEndpoint>& known) {
        std::lock_guard<std::mutex> lock(server.addressMutex_);
        server.triedAddresses_.insert(server.triedAddresses_.end(), tried.begin(), tried.end());
        server.knownAddresses_.insert(server.knownAddresses_.end(), known.begin(), known.end());
    }
    static const P2POptions& Options(const P2PServer& server) { return server.options_; }
    static int ListenSocket6(P2PServer& server) {
        std::lock_guard<std::mutex> lock(server.stateMutex_);
        return server.listenSocket6_;
    }
    static uint64_t BestHelloHeight(const P2PServer& server) { return server.bestHelloHeight_.load(); }

    // Freezes the clock of the address book, dialling, probe-back and the sync status (0: the steady clock).
    static void SetNowNs(P2PServer& server, int64_t nowNs) { server.fixedNowNs_.store(nowNs); }

    // Address book and dialling.
    static std::vector<NetworkEndpoint> TriedAddresses(P2PServer& server) {
        std::lock_guard<std::mutex> lock(server.addressMutex_);
        return server.triedAddresses_;
    }
    static std::vector<NetworkEndpoint> KnownAddresses(P2PServer& server) {
        std::lock_guard<std::mutex> lock(server.addressMutex_);
        return server.knownAddresses_;
    }
    static std::vector<NetworkEndpoint> ManualPeers(P2PServer& server) {
        std::lock_guard<std::mutex> lock(server.manualMutex_);
        return server.manualPeers_;
    }
    static std::map<std::string, int64_t> DialAttempts(P2PServer& server) {
        std::lock_guard<std::mutex> lock(server.manualMutex_);
        return server.dialAttempts_;
    }
    // Endpoint text -> {failures, retryAtMs}.
    static std::map<std::string, std::pair<uint32_t, int64_t>> Backoff(P2PServer& server) {
        std::lock_guard<std::mutex> lock(server.backoffMutex_);
        std::map<std::string, std::pair<uint32_t, int64_t>> copy;
        for (const auto& [text, entry] : server.backoff_) copy[text] = {entry.failures, entry.retryAtMs};
        return copy;
    }
    static void AppendAddress(std::vector<NetworkEndpoint>& list, const NetworkEndpoint& endpoint) {
        P2PServer::AppendAddress(list, endpoint);
    }
    static void AddKnownAddress(P2PServer& server, const NetworkEndpoint& endpoint) {
        server.AddKnownAddress(endpoint);
    }
    static bool Dial(P2PServer& server, const NetworkEndpoint& endpoint, bool& connectedNew) {
        return server.Dial(endpoint, connectedNew);
    }
    static bool DialAddresses(P2PServer& server, const std::vector<ResolvedAddress>& addresses, bool& connectedNew) {
        return server.DialAddresses(addresses, {}, connectedNew);
    }

    // Probe-back.
    static bool ProbeBack(P2PServer& server, const std::string& host, uint16_t port) {
        return server.ProbeBack(host, port);
    }
    // As the hello handler does for an inbound peer from `host`.
    static void QueueProbeBack(P2PServer& server, const std::string& host) {
        auto peer = std::make_shared<P2PServer::Peer>();
        peer->host = host;
        peer->inbound = true;
        server.QueueProbeBack(peer);
    }
    static std::deque<std::string> ProbeQueue(P2PServer& server) {
        std::lock_guard<std::mutex> lock(server.probeMutex_);
        return server.probeQueue_;
    }
    static std::vector<std::string> ProbedHosts(P2PServer& server) {
        std::lock_guard<std::mutex> lock(server.probeMutex_);
        std::vector<std::string> hosts;
        for (const auto& entry : server.probeMemory_) hosts.push_back(entry.first);
        return hosts;
    }
    static void RememberProbe(P2PServer& server, const std::string& host, int64_t atMs) {
        std::lock_guard<std::mutex> lock(server.probeMutex_);
        server.probeMemory_[host] = atMs;
    }
    static void NoteSelfEndpoint(P2PServer& server, const std::string& text) { server.NoteSelfEndpoint({text}); }
    // The port a stopped server would probe by default.
    static void SetListenPort(P2PServer& server, uint16_t port) { server.listenPort_ = port; }
    static bool HasProbeThread(P2PServer& server) { return server.probeThread_.joinable(); }

    // Synchronisation state that header sync and block download keep.
    static void SetBestHelloHeight(P2PServer& server, uint64_t height) { server.bestHelloHeight_.store(height); }
    static void SetBestHeaderHeight(P2PServer& server, uint64_t height) { server.bestHeaderHeight_.store(height); }
    static void StartSyncCycle(P2PServer& server, uint64_t localHeight) {
        server.syncCycleStartHeight_.store(localHeight);
        server.syncCycleStarted_.store(true);
    }
    static void NoteHeaderProgress(P2PServer& server, uint64_t height) { server.NoteHeaderProgress(height); }
    static void NoteBlockProgress(P2PServer& server, uint64_t height) { server.NoteBlockProgress(height); }
    static void NoteHeaderSyncComplete(P2PServer& server) { server.NoteHeaderSyncComplete(); }
    static uint64_t PowCheckCount(const P2PServer& server) { return server.pool_->Record().PowCheckCount(); }
    static bool RecordHolds(const P2PServer& server, const Hash256& hash) {
        return server.pool_->Record().Contains(hash);
    }
    static std::vector<Hash256> WaitingBlockHashes(P2PServer& server) {
        std::lock_guard<std::mutex> lock(server.waitingBlocksMutex_);
        std::vector<Hash256> hashes;
        for (const auto& entry : server.waitingBlocks_) hashes.push_back(entry.first);
        return hashes;
    }
    // A message through the dispatcher, with its preconditions, as the peer's thread would handle it.
    static bool Dispatch(P2PServer& server, const P2PServer::PeerPtr& peer, std::string_view command,
                         ByteSpan payload) {
        return server.HandleMessage(peer, command, payload);
    }
    static bool SendGetBlocks(P2PServer& server, const P2PServer::PeerPtr& peer, const Hash256& stop) {
        return server.SendGetBlocks(peer, stop);
    }
    static bool SendBlocks(P2PServer& server, const P2PServer::PeerPtr& peer, const std::vector<Hash256>& hashes) {
        return server.SendBlocks(peer, hashes);
    }
    static void BufferWaitingBlock(P2PServer& server, const Block& block) { server.BufferWaitingBlock(block); }
};

namespace test {

// Options for tests: no probe-back worker, everything else at the defaults unless a test says otherwise.
inline P2POptions TestOptions() {
    P2POptions options = DefaultP2POptions(8, 8);
    options.probeBack = false;
    return options;
}

// The regression-test chain at its genesis block, built once per test program.
inline const ChainState& GenesisChain() {
    static const ChainState chain = NewRegtestChain();
    return chain;
}

// Starts `server` on a free port, stored in `port`; false when no port could be had.
inline bool StartOnFreePort(P2PServer& server, uint16_t& port) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const uint16_t candidate = FreeLoopbackPort();
        if (server.Start(candidate)) {
            port = candidate;
            return true;
        }
    }
    return false;
}

// One node's worth of server: a regression-test chain at its genesis block, an unopened store, the chain mutex
// and the pool.
class TestNode {
  public:
    explicit TestNode(P2POptions options = TestOptions(), ChainState chain = GenesisChain())
        : chain_(std::move(chain)), server_(store_, chain_, chainMutex_, {}, mempool_, options) {}

    bool Start() { return StartOnFreePort(server_, port_); }

    P2PServer& Server() { return server_; }
    ChainState& Chain() { return chain_; }
    std::mutex& ChainMutex() { return chainMutex_; }
    Mempool& Pool() { return mempool_; }
    uint16_t Port() const { return port_; }
    std::vector<P2PServer::PeerPtr> Peers() { return P2PServerTestAccess::Peers(server_); }
    // Peers with an open socket.
    size_t OpenPeerCount() { return server_.ConnectedPeerNames().size(); }

  private:
    ChainStore store_;
    ChainState chain_;
    std::mutex chainMutex_;
    Mempool mempool_{kNodeMempoolLimits};
    P2PServer server_;
    uint16_t port_ = 0;
};

// The hello of a regression-test node at its genesis block.
inline HelloPayload GenesisHello() {
    const ChainParams& params = RegtestParams();
    return HelloPayload{kProtocolVersion, params.networkId, params.genesisHash, params.genesisHash, 0};
}

// The hello of a regression-test node at this tip.
inline HelloPayload TipHello(const Hash256& tip, uint64_t height) {
    HelloPayload hello = GenesisHello();
    hello.tipHash = tip;
    hello.tipHeight = height;
    return hello;
}

inline std::vector<std::string> ShakeHands(RawPeer& peer) { return ShakeHands(peer, GenesisHello()); }

// A TCP port on `ip` that refuses connections at once: bound, never listening, and held for the test.
struct RefusingPort {
    explicit RefusingPort(const char* ip = "127.0.0.1") : held(HoldRefusingLoopbackPort(ip)), endpoint{ip, held.port} {}
    RefusingLoopbackPort held;
    NetworkEndpoint endpoint;
};

// A listener whose thread accepts connections one after another and hands each, with its 0-based number, to
// `serve`; the connection is closed when `serve` returns. Listens on 127.0.0.1, or with `anyAddress` on every
// IPv4 address (so 127.0.0.2 and the like reach it too). Frames carry `magic`, the regression-test network's by
// default.
class ScriptedRemote {
  public:
    explicit ScriptedRemote(std::function<void(RawPeer&, int)> serve, bool anyAddress = false,
                            uint32_t magic = RegtestParams().wireMagic)
        : serve_(std::move(serve)), magic_(magic) {
        if (anyAddress) {
            listener_.Reset(OpenListenSocket(AF_INET, 0));
        } else {
            LoopbackListener l = ListenOnLoopback();
            listener_ = std::move(l.socket);
        }
        sockaddr_storage bound{};
        socklen_t length = 0;
        EXPECT_TRUE(LocalAddress(listener_.Get(), bound, length));
        port_ = ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedRemote() {
        stop_.store(true);
        thread_.join();
    }
    ScriptedRemote(const ScriptedRemote&) = delete;
    ScriptedRemote& operator=(const ScriptedRemote&) = delete;

    uint16_t Port() const { return port_; }
    int Accepted() const { return accepted_.load(); }
    // Steady milliseconds of each accept, in order.
    std::vector<int64_t> AcceptTimesMs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return acceptTimesMs_;
    }

  private:
    void Run() {
        while (!stop_.load()) {
            pollfd descriptor{listener_.Get(), POLLIN, 0};
            if (PollOnce(descriptor, 20) <= 0) continue;
            sockaddr_storage remote{};
            socklen_t length = 0;
            UniqueSocket s(AcceptConnection(listener_.Get(), remote, length));
            if (!s.IsOpen()) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                acceptTimesMs_.push_back(SteadyNowMs());
            }
            const int index = accepted_.fetch_add(1);
            RawPeer peer = RawPeer::Adopt(std::move(s), magic_);
            serve_(peer, index);
        }
    }

    std::function<void(RawPeer&, int)> serve_;
    uint32_t magic_;
    UniqueSocket listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::vector<int64_t> acceptTimesMs_;
    std::thread thread_;
};

}  // namespace test
}  // namespace tovu
