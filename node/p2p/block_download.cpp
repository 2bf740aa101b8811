// Fetching the blocks a peer's headers or inv listed, in getdata batches accepted strictly in request order;
// serving getblocks and getdata from the active chain and the chain store; and the bounded map of blocks that
// wait for their parent.
#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "core/block_hash.h"
#include "core/bytes.h"
#include "core/platform/steady_clock.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/p2p/block_locator.h"
#include "node/p2p/block_payloads.h"
#include "node/p2p/frame_header.h"
#include "node/p2p/p2p_server.h"

namespace tovu {

namespace {

constexpr size_t kMaxWaitingBlocks = 128;
constexpr uint64_t kBlocksCountBytes = 4;
constexpr uint64_t kBlockSizeFieldBytes = 4;

}  // namespace

bool P2PServer::SendGetBlocks(const PeerPtr& peer, const Hash256& stop) {
    if (!peer || peer->invExpected || !peer->inFlight.empty()) return false;
    BlockLocator locator;
    Bytes payload;
    if (!WriteOurLocator(stop, locator, payload)) return false;
    peer->invExpected = true;
    peer->sentLocator = locator.hashes;
    peer->sentStop = stop;
    const int64_t now = SteadyNowNs();
    peer->lastRequestNs = now;
    peer->lastTipPollNs = now;
    if (!SendMessage(peer, kCommandGetBlocks, payload, false)) {
        peer->invExpected = false;
        peer->sentLocator.clear();
        peer->sentStop = Hash256{};
        return false;
    }
    return true;
}

bool P2PServer::HandleGetBlocks(const PeerPtr& peer, ByteSpan payload) {
    BlockLocator locator;
    if (!ReadLocator(payload, locator)) return false;
    NoteLocatorHeight(peer, locator);
    return SendInv(peer, locator);
}

bool P2PServer::SendInv(const PeerPtr& peer, const BlockLocator& locator) {
    BlockInv inv;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        if (!LocatorEndsWith(locator, genesisHash_) || !FindForkPoint(chain_, locator, inv)) return false;
    }
    Bytes payload;
    if (!WriteInv(inv, payload)) return false;
    return SendMessage(peer, kCommandInv, payload, false);
}

bool P2PServer::HandleInv(const PeerPtr& peer, ByteSpan payload) {
    BlockInv inv;
    if (!ReadInv(payload, inv)) return false;
    const BlockLocator sent{peer->sentLocator, peer->sentStop};
    const int32_t kind = ClassifyInv(sent, inv, peer->lastInvEnd);
    if (kind == kInvRefused) return false;
    peer->invExpected = false;
    if (kind == kInvRepeated) {
        if (!ClaimFlag(false, peer->invRepeatUsed)) return false;
    } else if (kind == kInvNew) {
        peer->lastInvEnd = inv.hashes.back();
    }
    peer->sentLocator.clear();
    peer->sentStop = Hash256{};
    peer->downloadList = std::move(inv.hashes);
    peer->downloadCursor = 0;
    peer->blockSinceInv = false;
    peer->invMore = inv.more != 0;
    if (peer->downloadList.empty()) return true;
    return RequestBlocks(peer);
}

void P2PServer::FillDownloadBatch(Peer& peer, std::vector<Hash256>& batch) {
    std::lock_guard<std::mutex> lock(chainMutex_);
    while (peer.downloadCursor < peer.downloadList.size() && batch.size() < kMaxGetDataHashes) {
        const Hash256& hash = peer.downloadList[peer.downloadCursor++];
        if (!chain_.IsKnown(hash)) batch.push_back(hash);
    }
}

bool P2PServer::SendGetData(const PeerPtr& peer, const std::vector<Hash256>& batch) {
    Bytes payload;
    if (!WriteGetData(batch, payload)) return false;
    const size_t before = peer->inFlight.size();
    peer->inFlight.insert(peer->inFlight.end(), batch.begin(), batch.end());
    peer->downloading.store(true);
    peer->lastRequestNs = SteadyNowNs();
    if (!SendMessage(peer, kCommandGetData, payload, false)) {
        peer->inFlight.resize(before);
        return false;
    }
    return true;
}

bool P2PServer::RequestBlocks(const PeerPtr& peer) {
    if (!peer || !peer->inFlight.empty()) return false;
    std::vector<Hash256> batch;
    for (;;) {
        // A headers batch under check feeds the list as its headers pass; with nothing else to fetch, its next
        // headers are waited for. A getheaders it made due goes out before the getdata.
        if (!AdvanceHeaders(peer, peer->downloadCursor >= peer->downloadList.size())) return false;
        FillDownloadBatch(*peer, batch);
        if (!batch.empty() || !peer->pendingHeaders) break;
    }
    if (!batch.empty()) return SendGetData(peer, batch);

    const Hash256 last = peer->downloadList.empty() ? Hash256{} : peer->downloadList.back();
    peer->downloadList.clear();
    peer->downloadCursor = 0;
    const bool more = peer->invMore;
    const bool progressed = peer->blockSinceInv;
    peer->invMore = false;
    peer->blockSinceInv = false;
    if (more) {
        // One continuation without a connected block in between is allowed; progress resets the allowance.
        if (!ClaimFlag(progressed, peer->invRepeatUsed)) return false;
        return last != Hash256{} && SendGetBlocks(peer, last);
    }
    // Polling the tip at once pays only after blocks were fetched; after an answer that brought nothing new it
    // would start the same exchange again without end.
    const bool fetched = peer->downloading.exchange(false);
    peer->invRepeatUsed = 0;
    if (fetched) peer->lastTipPollNs = 0;
    return true;
}

bool P2PServer::HandleGetData(const PeerPtr& peer, ByteSpan payload) {
    std::vector<Hash256> hashes;
    if (!ReadGetData(payload, hashes)) return false;
    return SendBlocks(peer, hashes);
}

bool P2PServer::SendBlocks(const PeerPtr& peer, const std::vector<Hash256>& hashes) {
    if (!peer || hashes.empty() || hashes.size() > kMaxGetDataHashes) return false;
    // The stored bytes go out as they are: they are the serialisation of the block they parse to.
    auto sendBatch = [&](const std::vector<Bytes>& batch) {
        Bytes payload;
        return WriteBlocks(batch, payload) && SendMessage(peer, kCommandBlocks, payload, false);
    };
    std::vector<Bytes> batch;
    uint64_t total = kBlocksCountBytes;
    for (const Hash256& hash : hashes) {
        Bytes bytes;
        if (!store_.ReadBlock(hash, bytes) || bytes.size() > kMaxBlockBytes) return false;
        // Answers are split rather than refused when they would pass the largest blocks payload.
        if (!batch.empty() && total + bytes.size() > kMaxBlocksPayloadBytes - kBlockSizeFieldBytes) {
            if (!sendBatch(batch)) return false;
            batch.clear();
            total = kBlocksCountBytes;
        }
        Block block;
        if (!ByteReader(bytes).ReadBlock(block) || BlockHash(block) != hash) return false;
        total += kBlockSizeFieldBytes + bytes.size();
        batch.push_back(std::move(bytes));
    }
    return sendBatch(batch);
}

bool P2PServer::AcceptReceivedBlock(const Block& block, ByteSpan serialized, const Hash256& hash,
                                    BlockAcceptance& out) {
    std::lock_guard<std::mutex> lock(chainMutex_);
    if (!onBlockAccepted_) return false;
    out.result = onBlockAccepted_(block, serialized);
    out.becameTip = chain_.TipHash() == hash;
    out.tipHeight = chain_.TipHeight();
    return true;
}

void P2PServer::NotePeerBlockConnected(const PeerPtr& peer, const Block& block, const Hash256& hash,
                                       const BlockAcceptance& acceptance) {
    NotePeerHasBlock(peer, hash);
    NoteBlockProgress(acceptance.tipHeight);
    peer->lastBlockMs.store(SteadyNowMs());
    if (acceptance.becameTip) RelayBlock(block, peer);
    ConnectWaitingChildren(hash);
}

void P2PServer::RestartSyncFromLocator(const PeerPtr& peer) {
    if (peer->headersExpected || peer->invExpected) return;
    if (!SendGetHeaders(peer, Hash256{})) SendGetBlocks(peer, Hash256{});
}

bool P2PServer::HandleBlocks(const PeerPtr& peer, ByteSpan payload) {
    std::vector<Block> blocks;
    std::vector<ByteSpan> serialized;
    if (!ReadBlocks(payload, blocks, serialized)) return false;
    if (!peer->abandonedInFlight.empty()) return DropAbandonedBlocks(peer, blocks);
    const size_t current = peer->inFlight.size();
    if (blocks.size() > current) return false;
    // The next batch is asked for before these blocks are accepted, so that its round trip overlaps their
    // acceptance; should one of them end the connection, the request just goes unanswered.
    const bool completes = blocks.size() == current;
    const bool aheadSent = !completes || RequestBlocksAhead(peer);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& block = blocks[i];
        const Hash256 hash = BlockHash(block);
        if (hash != peer->inFlight[i]) return false;
        BlockAcceptance acceptance;
        if (!AcceptReceivedBlock(block, serialized[i], hash, acceptance)) return false;
        switch (acceptance.result) {
            case AcceptBlockResult::Connected:
                peer->blockSinceInv = true;
                peer->lastRequestNs = SteadyNowNs();
                NotePeerBlockConnected(peer, block, hash, acceptance);
                break;
            case AcceptBlockResult::AlreadyKnown:
                break;
            case AcceptBlockResult::MissingParent:
                // The batch under check is abandoned: one with a failed header refuses the peer as on arrival,
                // the rest of any other is not hashed.
                if (HeaderBatchRefused(*peer)) return false;
                BufferWaitingBlock(block);
                // The peer still owes the rest of a split answer and the getdata sent ahead, before anything
                // asked from now on.
                peer->abandonedInFlight.assign(peer->inFlight.begin() + static_cast<std::ptrdiff_t>(blocks.size()),
                                               peer->inFlight.end());
                peer->inFlight.clear();
                peer->pendingHeaders.reset();
                peer->headerRun.End();
                peer->headersDue = false;
                peer->downloadList.clear();
                peer->invMore = false;
                peer->blockSinceInv = false;
                peer->downloadCursor = 0;
                peer->lastHeaderHash = Hash256{};
                RestartSyncFromLocator(peer);
                return true;
            default:
                return false;
        }
    }
    peer->inFlight.erase(peer->inFlight.begin(), peer->inFlight.begin() + static_cast<std::ptrdiff_t>(blocks.size()));
    if (!aheadSent) return false;
    if (peer->inFlight.empty()) return RequestBlocks(peer);
    // The getdata sent ahead is now the one in flight, waited for from here as if sent now.
    if (completes) peer->lastRequestNs = SteadyNowNs();
    return true;
}

bool P2PServer::RequestBlocksAhead(const PeerPtr& peer) {
    // A header found failing here is left to the regular request after these blocks, which refuses the peer as
    // before.
    if (!AdvanceHeaders(peer, false)) return true;
    // A due getheaders goes first: it waits for nothing to be in flight.
    if (HeadersRequestDue(*peer)) return true;
    std::vector<Hash256> batch;
    FillDownloadBatch(*peer, batch);
    if (batch.empty()) return true;
    return SendGetData(peer, batch);
}

bool P2PServer::DropAbandonedBlocks(const PeerPtr& peer, const std::vector<Block>& blocks) {
    std::vector<Hash256>& abandoned = peer->abandonedInFlight;
    if (blocks.size() > abandoned.size()) return false;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (BlockHash(blocks[i]) != abandoned[i]) return false;
    }
    abandoned.erase(abandoned.begin(), abandoned.begin() + static_cast<std::ptrdiff_t>(blocks.size()));
    return true;
}

void P2PServer::BufferWaitingBlock(const Block& block) {
    const Hash256 hash = BlockHash(block);
    std::lock_guard<std::mutex> lock(waitingBlocksMutex_);
    if (waitingBlocks_.contains(hash)) return;
    if (waitingBlocks_.size() >= kMaxWaitingBlocks) waitingBlocks_.erase(waitingBlocks_.begin());
    waitingBlocks_.emplace(hash, block);
}

void P2PServer::ConnectWaitingChildren(const Hash256& parent) {
    std::vector<Block> children;
    {
        std::lock_guard<std::mutex> lock(waitingBlocksMutex_);
        for (auto it = waitingBlocks_.begin(); it != waitingBlocks_.end();) {
            if (it->second.header.previousBlockHash == parent) {
                children.push_back(std::move(it->second));
                it = waitingBlocks_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Block& child : children) {
        const Hash256 hash = BlockHash(child);
        BlockAcceptance acceptance;
        if (!AcceptReceivedBlock(child, {}, hash, acceptance)) return;
        if (acceptance.result == AcceptBlockResult::Connected) {
            if (acceptance.becameTip) RelayBlock(child, nullptr);
            ConnectWaitingChildren(hash);
        } else if (acceptance.result == AcceptBlockResult::MissingParent) {
            BufferWaitingBlock(child);
        }
    }
}

}  // namespace tovu
