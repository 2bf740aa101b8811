// ChainStore::AcceptBlock: plan, activation, one write transaction, then the mempool.
#include <exception>
#include <utility>
#include <vector>

#include "core/block_hash.h"
#include "core/bytes.h"
#include "node/chain/block_connection.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/mempool.h"
#include "node/chain/undo_record.h"

namespace tovu {

AcceptBlockResult ChainStore::AcceptBlock(ChainState& chain, Mempool& mempool, const Block& block, uint64_t now,
                                          ValidationCode* refusal) {
    return AcceptBlockImpl(chain, &mempool, block, now, refusal);
}

// Passing no time makes PlanBlockConnection use the wall clock for the limit on future block
// times.
AcceptBlockResult ChainStore::AcceptBlock(ChainState& chain, Mempool& mempool, const Block& block) {
    return AcceptBlockImpl(chain, &mempool, block, std::nullopt);
}

// With a null mempool the branch blocks are not read back, even when the tip moves.
AcceptBlockResult ChainStore::AcceptBlock(ChainState& chain, const Block& block, uint64_t now) {
    return AcceptBlockImpl(chain, nullptr, block, now);
}

// The serialized bytes must encode this same block: they are written under its hash and not
// compared with it here. Empty bytes make AcceptBlockImpl serialize the block itself.
AcceptBlockResult ChainStore::AcceptBlock(ChainState& chain, Mempool& mempool, const Block& block, ByteSpan serialized,
                                          std::optional<uint64_t> now, ValidationCode* refusal) {
    return AcceptBlockImpl(chain, &mempool, block, now, refusal, serialized);
}

// Hashes the decoded block again, so a record that decodes to a different block is refused. On
// failure out is left untouched.
bool ChainStore::ReadStoredBlock(const Hash256& hash, Block& out) const {
    Bytes bytes;
    if (!ReadBlock(hash, bytes)) return false;
    Block parsed;
    if (!ByteReader(bytes).ReadBlock(parsed) || BlockHash(parsed) != hash) return false;
    out = std::move(parsed);
    return true;
}

AcceptBlockResult ChainStore::AcceptBlockImpl(ChainState& chain, Mempool* mempool, const Block& block,
                                              std::optional<uint64_t> now, ValidationCode* refusal,
                                              ByteSpan serialized) {
    ValidationCode ignored = ValidationCode::Valid;
    ValidationCode& refusedBy = refusal != nullptr ? *refusal : ignored;
    // Reset first, so a caller's old code cannot survive. It stays Valid for each result but
    // Invalid, and also for an Invalid caused by empty block bytes or a failed undo record.
    refusedBy = ValidationCode::Valid;
    const Hash256 hash = BlockHash(block);
    if (chain.IsKnown(hash)) return AcceptBlockResult::AlreadyKnown;

    BlockConnectionPlan plan;
    switch (const ValidationCode code = chain.PlanBlockConnection(block, now, plan)) {
        case ValidationCode::Valid:
            break;
        case ValidationCode::AlreadyKnown:
            return AcceptBlockResult::AlreadyKnown;
        case ValidationCode::NoChainContext:
            return AcceptBlockResult::MissingParent;
        default:
            refusedBy = code;
            return AcceptBlockResult::Invalid;
    }

    // The mempool needs the blocks of both branches, and the abandoned ones can only be read before anything
    // changes. Failing to read them is no reason to refuse the block: the pool is emptied instead.
    const bool updateMempool = mempool != nullptr && plan.tipChanged;
    std::vector<Block> disconnected;
    std::vector<Block> connected;
    bool collected = false;
    if (updateMempool) {
        try {
            // The block just above the fork point first, the old tip last.
            collected = true;
            for (auto it = plan.disconnect.rbegin(); collected && it != plan.disconnect.rend(); ++it) {
                collected = ReadStoredBlock(*it, disconnected.emplace_back());
            }
            for (auto it = plan.connect.begin(); collected && it != plan.connect.end(); ++it) {
                collected = ReadStoredBlock(*it, connected.emplace_back());
            }
            // The new block is not stored yet and is not in plan.connect, so it is added from the
            // argument, last because it is the new tip.
            if (collected) connected.push_back(block);
        } catch (const std::exception&) {
            collected = false;
        }
        if (!collected) {
            disconnected.clear();
            connected.clear();
        }
    }

    // Must live as long as blockBytes, which may point into it.
    Bytes ownBytes;
    if (serialized.empty()) ownBytes = SerializeBlock(block);
    const ByteSpan blockBytes = serialized.empty() ? ByteSpan(ownBytes) : serialized;
    Bytes undoBytes;
    // Both encodings are made before activation, so a failure here returns with nothing to roll
    // back.
    if (blockBytes.empty() || !WriteUndoRecord(plan.entry.undo, undoBytes)) return AcceptBlockResult::Invalid;
    if (!chain.Activate(plan)) {
        refusedBy = ValidationCode::NoChainContext;
        return AcceptBlockResult::Invalid;
    }
    // Memory is already ahead of storage at this point. The plan still holds its views, which
    // RollbackIndexEntry needs if the write fails, so they are discarded only after success.
    const bool written =
        plan.tipChanged ? WriteBlockUndoTip(hash, blockBytes, undoBytes) : WriteBlockUndo(hash, blockBytes, undoBytes);
    if (!written) {
        chain.RollbackIndexEntry(plan);
        return AcceptBlockResult::PersistFailed;
    }
    plan.DiscardViews();

    // The pool is touched last, so a failed write leaves it as it was.
    if (updateMempool) {
        if (!collected) {
            mempool->Clear();
        } else if (disconnected.empty()) {
            // Without abandoned blocks the pool only has to drop what the connected ones settle;
            // if that reports failure, the pool is emptied.
            if (!mempool->RemoveForBlock(connected)) mempool->Clear();
        } else {
            mempool->UpdateAfterBlock(chain, disconnected, connected);
        }
    }
    return AcceptBlockResult::Connected;
}

}  // namespace tovu
