#pragma once
// A node context on a regression-test chain for driving the node's RPC methods in process: a chain store in a
// temporary folder holding the chain's genesis block, the chain state, its mutex, a mempool, and a network
// whose gate, texts and relays the test controls. Requests go through an RPC server's dispatcher with the
// node's methods installed; the server listens only when a test starts it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/block.h"
#include "core/bytes.h"
#include "core/transaction.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/mempool.h"
#include "node/rpc/node_context.h"
#include "node/rpc/node_methods.h"
#include "node/rpc/rpc_reply.h"
#include "node/rpc/rpc_server.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/regtest_store.h"
#include "tests/support/reply_members.h"
#include "tests/support/temp_dir.h"

namespace tovu::test {

// The peer side as a test sets it; the relays, registrations and dials record what they were given.
struct ScriptedNetwork {
    uint64_t connected = 0;
    SyncStatus status{.miningReady = true, .statusText = "no peers connected"};
    SyncProgress progress;
    std::vector<PeerSyncInfo> peers;
    // Calls of syncProgress so far.
    int progressReads = 0;
    bool nearTip = true;
    bool relayThrows = false;
    bool connectSucceeds = false;
    std::vector<Block> relayedBlocks;
    std::vector<Transaction> relayedTransactions;
    std::vector<NetworkEndpoint> manualPeers;
    std::vector<NetworkEndpoint> dialled;

    NodeNetwork Network() {
        NodeNetwork network;
        network.connectedPeerCount = [this] { return connected; };
        network.syncStatus = [this] { return status; };
        network.syncProgress = [this] {
            ++progressReads;
            return progress;
        };
        network.peerSyncInfo = [this] { return peers; };
        network.isNearTip = [this](uint64_t) { return nearTip; };
        network.relayBlock = [this](const Block& block) {
            if (relayThrows) throw std::runtime_error("relay failed");
            relayedBlocks.push_back(block);
        };
        network.relayTransaction = [this](const Transaction& tx) {
            if (relayThrows) throw std::runtime_error("relay failed");
            relayedTransactions.push_back(tx);
        };
        network.addManualPeer = [this](const NetworkEndpoint& endpoint) { manualPeers.push_back(endpoint); };
        network.connect = [this](const NetworkEndpoint& endpoint) {
            dialled.push_back(endpoint);
            return connectSucceeds;
        };
        return network;
    }
};

class RegtestNode {
  public:
    // `chain` must hold its genesis block; only that block is stored.
    explicit RegtestNode(ChainState chain = NewRegtestChain()) : chain_(std::move(chain)) {
        OpenWithGenesis(store_, dir_.Sub("chain"), chain_);
        context_.store = &store_;
        context_.chain = &chain_;
        context_.chainMutex = &chainMutex_;
        context_.mempool = &mempool_;
        context_.network = network_.Network();
        InstallNodeMethods(server_, context_);
    }

    // The reply body of one request text, as the dispatcher answers it.
    std::string Call(const std::string& request) { return server_.Dispatch(request); }
    std::string Call(const std::string& method, const std::string& members) {
        return Call("{\"method\":\"" + method + "\"" + (members.empty() ? "" : "," + members) + "}");
    }

    ChainState& Chain() { return chain_; }
    ChainStore& Store() { return store_; }
    Mempool& Pool() { return mempool_; }
    std::mutex& ChainMutex() { return chainMutex_; }
    ScriptedNetwork& Network() { return network_; }
    NodeContext& Context() { return context_; }
    RPCServer& Server() { return server_; }

  private:
    TempDir dir_;
    ChainStore store_;
    ChainState chain_;
    std::mutex chainMutex_;
    Mempool mempool_{kNodeMempoolLimits};
    ScriptedNetwork network_;
    NodeContext context_;
    RPCServer server_{MakeTipServices(context_), RPCServerOptions{}};
};

inline std::string HexMember(const std::string& key, ByteSpan bytes) {
    return "\"" + key + "\":\"" + FormatHexBytes(bytes) + "\"";
}

}  // namespace tovu::test
