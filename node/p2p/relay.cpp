// Spreading new tips and pooled transactions: a block that became the tip is pushed whole to the other peers,
// a transaction (newly admitted, or put back into the pool by a reorganisation) is announced by txid and sent
// only on request; per-peer memories keep either from being sent to the same peer twice.
#include <algorithm>
#include <vector>

#include "core/block_hash.h"
#include "core/bytes.h"
#include "core/hash.h"
#include "core/platform/steady_clock.h"
#include "node/chain/mempool.h"
#include "node/p2p/frame_header.h"
#include "node/p2p/p2p_server.h"

namespace tovu {

namespace {

constexpr size_t kMaxBlocksSentMemory = 256;

// A refusal that depends on this node alone (its pool's limits, fee rate and contents, or a tip that may be
// behind the sender's) says nothing against the peer that relayed the transaction.
bool RefusalBlamesSender(MempoolAcceptCode result, ValidationCode code, const Transaction& tx) {
    switch (result) {
        case MempoolAcceptCode::Coinbase:
            return true;
        case MempoolAcceptCode::Invalid:
            if (code == ValidationCode::MissingInput) return tx.inputs.empty();
            return code != ValidationCode::ImmatureCoinbase && code != ValidationCode::NoChainContext;
        default:
            return false;
    }
}

}  // namespace

std::vector<P2PServer::PeerPtr> P2PServer::RelayTargets(const PeerPtr& source) {
    std::vector<PeerPtr> targets;
    std::lock_guard<std::mutex> lock(peersMutex_);
    for (const PeerPtr& peer : peers_) {
        if (peer != source && peer->socket.load() >= 0 && peer->handshaken.load()) targets.push_back(peer);
    }
    return targets;
}

void P2PServer::RelayBlock(const Block& block, const PeerPtr& source) {
    for (const PeerPtr& peer : RelayTargets(source)) SendBlockToPeer(peer, block);
    // A tip reached by a reorganisation may have put payments of the abandoned branch back into the pool; the
    // source of the block is told of them too, since it may never have had them.
    for (const Transaction& tx : mempool_.TakeReadmittedTransactions()) RelayTransaction(tx, nullptr);
}

void P2PServer::RelayBlockFromRpc(const Block& block) { RelayBlock(block, nullptr); }

bool P2PServer::SendBlockToPeer(const PeerPtr& peer, const Block& block) {
    if (!peer) return false;
    const Hash256 hash = BlockHash(block);
    {
        std::lock_guard<std::mutex> lock(peer->txMutex);
        const auto& sent = peer->blocksSentToPeer;
        if (std::find(sent.begin(), sent.end(), hash) != sent.end()) return true;
    }
    const Bytes bytes = SerializeBlock(block);
    if (bytes.empty() || bytes.size() > kMaxBlockBytes) return false;
    if (!SendMessage(peer, kCommandBlock, bytes, true)) return false;
    std::lock_guard<std::mutex> lock(peer->txMutex);
    auto& sent = peer->blocksSentToPeer;
    if (std::find(sent.begin(), sent.end(), hash) == sent.end()) {
        if (sent.size() >= kMaxBlocksSentMemory) sent.pop_front();
        sent.push_back(hash);
    }
    return true;
}

bool P2PServer::HandleBlock(const PeerPtr& peer, ByteSpan payload) {
    if (payload.empty() || payload.size() > kMaxBlockBytes) return false;
    Block block;
    if (!ByteReader(payload).ReadBlock(block)) return false;
    const Hash256 hash = BlockHash(block);
    BlockAcceptance acceptance;
    if (!AcceptReceivedBlock(block, payload, hash, acceptance)) return false;
    switch (acceptance.result) {
        case AcceptBlockResult::Connected:
            NotePeerBlockConnected(peer, block, hash, acceptance);
            return true;
        case AcceptBlockResult::AlreadyKnown:
            NotePeerHasBlock(peer, hash);
            return true;
        case AcceptBlockResult::MissingParent:
            BufferWaitingBlock(block);
            RestartSyncFromLocator(peer);
            return true;
        default:
            return false;
    }
}

void P2PServer::RelayTransaction(const Transaction& tx, const PeerPtr& source) {
    const Bytes bytes = SerializeTransaction(tx);
    if (bytes.empty() || bytes.size() > kMaxTxPayloadBytes) return;
    const Hash256 txid = ComputeTxid(tx);
    for (const PeerPtr& peer : RelayTargets(source)) SendTxInvToPeer(peer, txid);
}

void P2PServer::RelayTransactionFromRpc(const Transaction& tx) { RelayTransaction(tx, nullptr); }

bool P2PServer::SendTxInvToPeer(const PeerPtr& peer, const Hash256& txid) {
    if (!peer) return false;
    {
        std::lock_guard<std::mutex> lock(peer->txMutex);
        if (!RememberHash(peer->txAnnouncedToPeer, txid)) return true;
    }
    Bytes payload;
    if (!WriteTxInv(std::vector<Hash256>{txid}, payload)) return false;
    return SendMessage(peer, kCommandTxInv, payload, true);
}

bool P2PServer::HandleTxInv(const PeerPtr& peer, ByteSpan payload) {
    std::vector<Hash256> txids;
    if (!ReadTxInv(payload, txids)) return false;
    std::vector<Hash256> batch;
    for (const Hash256& txid : txids) {
        {
            std::lock_guard<std::mutex> lock(peer->txMutex);
            if (!RememberHash(peer->txAnnouncedByPeer, txid)) continue;
        }
        if (mempool_.Contains(txid)) continue;
        {
            std::lock_guard<std::mutex> lock(peer->txMutex);
            // A full request list is never trimmed: each entry is a transaction still owed to us.
            if (peer->txRequested.size() >= kMaxRecentHashes) continue;
            if (RememberHash(peer->txRequested, txid)) batch.push_back(txid);
        }
        if (batch.size() == kMaxGetTxHashes) break;
    }
    if (batch.empty()) return true;
    Bytes request;
    if (!WriteGetTx(batch, request)) return false;
    return SendMessage(peer, kCommandGetTx, request, false);
}

bool P2PServer::HandleGetTx(const PeerPtr& peer, ByteSpan payload) {
    std::vector<Hash256> txids;
    if (!ReadGetTx(payload, txids)) return false;
    return SendTransactions(peer, txids);
}

bool P2PServer::SendTransactions(const PeerPtr& peer, const std::vector<Hash256>& txids) {
    if (!peer) return false;
    for (const Hash256& txid : txids) {
        MempoolEntry entry;
        if (!mempool_.Get(txid, entry)) continue;
        const Bytes bytes = SerializeTransaction(entry.transaction);
        if (bytes.empty() || bytes.size() > kMaxTxPayloadBytes || ComputeTxid(entry.transaction) != txid) continue;
        if (!SendMessage(peer, kCommandTx, bytes, false)) return false;
    }
    return true;
}

bool P2PServer::HandleTx(const PeerPtr& peer, ByteSpan payload) {
    if (payload.empty() || payload.size() > kMaxTxPayloadBytes) return false;
    const ByteReader reader(payload);
    uint64_t pos = 0;
    Transaction tx;
    if (!reader.ReadTransaction(pos, tx) || pos != reader.Size()) return false;
    const Bytes canonical = SerializeTransaction(tx);
    if (!std::equal(canonical.begin(), canonical.end(), payload.begin(), payload.end())) return false;
    const Hash256 txid = ComputeTxid(tx);
    {
        std::lock_guard<std::mutex> lock(peer->txMutex);
        auto& requested = peer->txRequested;
        const auto it = std::find(requested.begin(), requested.end(), txid);
        if (it == requested.end()) return false;
        requested.erase(it);
    }
    ValidationCode code = ValidationCode::Valid;
    const MempoolAcceptCode result = mempool_.AcceptTransaction(tx, chain_, chainMutex_, &code);
    if (result == MempoolAcceptCode::Accepted) RelayTransaction(tx, peer);
    return !RefusalBlamesSender(result, code, tx);
}

}  // namespace tovu
