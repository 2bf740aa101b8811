#pragma once
// An in-process node for the synchronisation benchmarks: a peer server with its own chain store and, when given
// workers, a verification pool, accepting blocks the way the node's callback does.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>

#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_chain.h"
#include "bench/scratch_dir.h"
#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/genesis.h"
#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/mempool.h"
#include "node/chain/verification_pool.h"
#include "node/p2p/p2p_options.h"
#include "node/p2p/p2p_server.h"

namespace bench {

inline tovu::P2POptions NodeOptions() {
    tovu::P2POptions options = tovu::DefaultP2POptions(8, 8);
    options.probeBack = false;
    return options;
}

class Node {
  public:
    // The store lives in `dataDir`, or in a directory of its own that goes with the node when none is given. A
    // pool of `workers` (none for 0) with `fastBackend` hashes long header runs in fast mode, as the node's does.
    Node(const tovu::ChainParams& params, unsigned workers, std::string dataDir = {},
         tovu::RandomXMiningBackend fastBackend = {})
        : verification_(workers, tovu::kNodeHeaderPowCacheCapacity, std::move(fastBackend)),
          chain_(PooledChain(params, workers == 0 ? nullptr : &verification_)),
          server_(
              store_, chain_, chainMutex_,
              [this](const tovu::Block& b, tovu::ByteSpan bytes) {
                  return store_.AcceptBlock(chain_, pool_, b, bytes);
              },
              pool_, NodeOptions()) {
        if (dataDir.empty()) dataDir = dir_.Path() + "/data";
        tovu::Hash256 genesis{};
        tovu::Bytes undo;
        ok_ = store_.Open(dataDir) && chain_.ActiveHashAt(0, genesis) && chain_.BlockUndoBytes(genesis, undo) &&
              store_.PersistGenesis(genesis, tovu::SerializeBlock(tovu::BuildGenesisBlock(params)), undo);
        std::mt19937 rng(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        for (int attempt = 0; ok_ && attempt < 20 && port_ == 0; ++attempt) {
            const uint16_t port = static_cast<uint16_t>(20000 + rng() % 12000);
            if (server_.Start(port)) port_ = port;
        }
        ok_ = ok_ && port_ != 0;
    }

    bool Ok() const { return ok_; }
    uint16_t Port() const { return port_; }
    tovu::P2PServer& Server() { return server_; }

    // The chain, indexed and stored without being checked or connected again.
    bool Serve(const tovu::ChainState& indexed, const std::vector<tovu::Block>& blocks) {
        std::lock_guard<std::mutex> lock(chainMutex_);
        chain_ = indexed;
        for (const tovu::Block& block : blocks) {
            const tovu::Hash256 hash = tovu::BlockHash(block);
            tovu::Bytes undo;
            if (!chain_.BlockUndoBytes(hash, undo) ||
                !store_.WriteBlockUndoTip(hash, tovu::SerializeBlock(block), undo)) {
                return false;
            }
        }
        return true;
    }

    uint64_t TipHeight() {
        std::lock_guard<std::mutex> lock(chainMutex_);
        return chain_.TipHeight();
    }

    bool Dial(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const int s = tovu::OpenTcpSocket(AF_INET);
        if (s < 0) return false;
        if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            int closing = s;
            tovu::CloseSocket(closing);
            return false;
        }
        return server_.AddPeer(s, tovu::NetworkEndpoint{"127.0.0.1", port}, false);
    }

  private:
    static tovu::ChainState PooledChain(const tovu::ChainParams& params, tovu::VerificationPool* pool) {
        tovu::ChainState chain = FreshChain(params);
        chain.UseVerificationPool(pool);
        return chain;
    }

    ScratchDir dir_;
    tovu::VerificationPool verification_;
    tovu::ChainStore store_;
    tovu::ChainState chain_;
    std::mutex chainMutex_;
    tovu::Mempool pool_{tovu::kNodeMempoolLimits};
    tovu::P2PServer server_;
    uint16_t port_ = 0;
    bool ok_ = false;
};

// `fresh` dials `source` to synchronise from it; false after telling the benchmark why not.
inline bool DialOrSkip(benchmark::State& state, Node& fresh, const Node& source) {
    if (!fresh.Ok()) {
        state.SkipWithError("the receiving node did not start");
        return false;
    }
    if (!fresh.Dial(source.Port())) {
        state.SkipWithError("dialling the serving node failed");
        return false;
    }
    return true;
}

}  // namespace bench
