#pragma once
// Peer servers that store and serve real blocks, for synchronisation and relay tests: a node with a chain store
// in a temporary directory whose block callback accepts into store, chain state and mempool as the node's does;
// blocks mined with real proof of work but indexed on the mining side without connecting them; and a peer record
// driven directly from the test over one end of a loopback pair.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/block.h"
#include "core/block_hash.h"
#include "core/chain_params.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/mempool.h"
#include "node/chain/verification_pool.h"
#include "node/p2p/block_payloads.h"
#include "node/p2p/hash_list_payloads.h"
#include "node/p2p/p2p_server.h"
#include "tests/node/p2p/fake_chain.h"
#include "tests/node/p2p/p2p_server_fixture.h"
#include "tests/support/light_grinder.h"
#include "tests/support/loopback.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/regtest_store.h"
#include "tests/support/temp_dir.h"

namespace tovu::test {

// How a node's verification pool of four workers is set up; by default as the node sets it up, but without fast
// mode.
struct PoolSettings {
    uint64_t recordCapacity = kNodeHeaderPowCacheCapacity;
    RandomXMiningBackend fastBackend;
    uint64_t fastModeMinHeaders = kFastModeMinHeaders;
};

// Checks through a verification pool of its own, as the node does.
class StoredNode {
  public:
    explicit StoredNode(P2POptions options = TestOptions(), std::vector<Checkpoint> checkpoints = {})
        : StoredNode(NewRegtestChain(std::move(checkpoints)), options) {}
    // `chain` holds its genesis block only.
    explicit StoredNode(ChainState chain, P2POptions options = TestOptions(), PoolSettings pool = {})
        : verification_(4, pool.recordCapacity, std::move(pool.fastBackend), pool.fastModeMinHeaders),
          chain_(Pooled(std::move(chain), verification_)),
          server_(
              store_, chain_, chainMutex_,
              [this](const Block& block, ByteSpan serialized) {
                  return store_.AcceptBlock(chain_, mempool_, block, serialized);
              },
              mempool_, options) {
        OpenWithGenesis(store_, dataDir_, chain_);
    }

    bool Start() { return StartOnFreePort(server_, port_); }

    P2PServer& Server() { return server_; }
    VerificationPool& Verification() { return verification_; }
    ChainStore& Store() { return store_; }
    Mempool& Pool() { return mempool_; }
    // Read once the node is quiet.
    const ChainState& Chain() const { return chain_; }
    const std::string& DataDir() const { return dataDir_; }
    uint16_t Port() const { return port_; }

    // Through the block callback, under the chain mutex, as a peer's block would be.
    AcceptBlockResult Accept(const Block& block) {
        std::lock_guard<std::mutex> lock(chainMutex_);
        return store_.AcceptBlock(chain_, mempool_, block);
    }
    // Indexes mined blocks on the tip without connecting them and stores them, so that the node serves them
    // without paying for their proof of work; it can then serve but not build on them.
    void Serve(const std::vector<Block>& blocks) {
        std::lock_guard<std::mutex> lock(chainMutex_);
        for (const Block& block : blocks) {
            const Hash256 hash = BlockHash(block);
            IndexWithoutChecks(chain_, block.header, hash, true);
            Bytes undo;
            ASSERT_TRUE(chain_.BlockUndoBytes(hash, undo));
            ASSERT_TRUE(store_.WriteBlockUndoTip(hash, SerializeBlock(block), undo));
        }
    }

    Hash256 TipHash() {
        std::lock_guard<std::mutex> lock(chainMutex_);
        return chain_.TipHash();
    }
    uint64_t TipHeight() {
        std::lock_guard<std::mutex> lock(chainMutex_);
        return chain_.TipHeight();
    }
    // Handshaken peers with an open socket.
    size_t HandshakenPeerCount() {
        size_t n = 0;
        for (const P2PServer::PeerPtr& peer : P2PServerTestAccess::Peers(server_)) {
            n += peer->socket.load() >= 0 && peer->handshaken.load() ? 1 : 0;
        }
        return n;
    }

  private:
    static ChainState Pooled(ChainState chain, VerificationPool& pool) {
        chain.UseVerificationPool(&pool);
        return chain;
    }

    TempDir dir_;
    std::string dataDir_ = dir_.Sub("data");
    VerificationPool verification_;
    ChainStore store_;
    ChainState chain_;
    std::mutex chainMutex_;
    Mempool mempool_{kNodeMempoolLimits};
    P2PServer server_;
    uint16_t port_ = 0;
};

// `from` dials the server listening on `port` on 127.0.0.1.
inline bool DialLoopback(P2PServer& from, uint16_t port) {
    UniqueSocket socket = ConnectToLoopbackPort(port);
    return socket.IsOpen() && from.AddPeer(socket.Release(), NetworkEndpoint{"127.0.0.1", port}, false);
}

// `count` coinbase-only blocks on the tip of `scratch`, each mined (on the grinder's threads when one is given)
// and then indexed there without connecting it.
inline std::vector<Block> MineOnTip(ChainState& scratch, uint64_t count, LightGrinder* grinder = nullptr,
                                    uint8_t payout = 0xb0, uint32_t coinbaseOutputs = 1) {
    std::vector<Block> blocks;
    for (uint64_t i = 0; i < count; ++i) {
        Block block = AssembleBlock(scratch, scratch.TipHash(),
                                    {.payoutScript = BurnScript(payout), .coinbaseOutputs = coinbaseOutputs});
        const bool mined = grinder != nullptr ? grinder->Grind(block.header) : GrindNonce(block.header);
        EXPECT_TRUE(mined) << "no nonce at height " << scratch.TipHeight() + 1;
        IndexWithoutChecks(scratch, block.header, BlockHash(block), true);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// Blocks at heights 1, 2 and 3 of one regression-test chain, mined once per test program.
inline const std::vector<Block>& ThreeBlocks() {
    static const std::vector<Block> blocks = [] {
        ChainState scratch = NewRegtestChain();
        return MineOnTip(scratch, 3);
    }();
    return blocks;
}

// A headers answer listing the blocks' headers.
inline Bytes HeadersPayload(const std::vector<Block>& blocks, bool more = false) {
    std::vector<BlockHeader> headers;
    for (const Block& block : blocks) headers.push_back(block.header);
    Bytes payload;
    EXPECT_TRUE(WriteHeaders(headers, more, payload));
    return payload;
}

// The hashes of the next getdata the peer receives; empty when none comes.
inline std::vector<Hash256> RequestedBlocks(RawPeer& peer) {
    Bytes payload;
    std::vector<Hash256> hashes;
    if (peer.ReadCommand("getdata", payload)) {
        EXPECT_TRUE(ReadGetData(payload, hashes));
    }
    return hashes;
}

// A peer record that no thread reads for: the test calls the handlers itself and reads what they send at the
// other end of the pair.
class DirectPeer {
  public:
    // Frames are read with the wire magic of `network`.
    explicit DirectPeer(NetworkType network = NetworkType::Regtest)
        : pair_(ConnectLoopbackPair()),
          peer_(std::make_shared<P2PServer::Peer>()),
          magic_(ParamsForNetwork(network).wireMagic) {
        peer_->socket.store(pair_.server.Get());
        peer_->endpoint = "127.0.0.1:1";
        peer_->handshaken.store(true);
    }
    // The pair owns the socket.
    ~DirectPeer() { peer_->socket.store(-1); }
    DirectPeer(const DirectPeer&) = delete;
    DirectPeer& operator=(const DirectPeer&) = delete;

    const P2PServer::PeerPtr& Peer() const { return peer_; }

    // The next frame the server sent, within `timeoutMs`.
    bool ReadFrame(FrameHeader& header, Bytes& payload, int32_t timeoutMs = 5000) {
        Bytes raw(kFrameHeaderBytes);
        if (!ReceiveExact(pair_.client.Get(), raw, timeoutMs, timeoutMs)) return false;
        if (!ReadFrameHeader(raw, magic_, header)) return false;
        payload.assign(header.payloadLength, 0);
        return payload.empty() || ReceiveExact(pair_.client.Get(), payload, timeoutMs, timeoutMs);
    }
    // The command of the next frame, empty when nothing arrives within `timeoutMs`.
    std::string NextCommand(Bytes& payload, int32_t timeoutMs = 5000) {
        FrameHeader header;
        return ReadFrame(header, payload, timeoutMs) ? header.command : std::string();
    }

  private:
    LoopbackPair pair_;
    P2PServer::PeerPtr peer_;
    uint32_t magic_;
};

}  // namespace tovu::test
