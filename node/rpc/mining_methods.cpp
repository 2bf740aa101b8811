/*
 * Turns miner and wallet requests into calls on the chain, its store, the mempool and the network,
 * and builds the JSON replies. A template is assembled from a chain context and a pool selection
 * copied out under one hold of the chain mutex. A submitted block is decoded first, offered to the
 * store under that mutex, then relayed and announced after its release; a raw transaction goes
 * through the pool before it is relayed. Input checks run cheapest first, and the first failure
 * ends the request with its own error code.
 */
#include "node/rpc/mining_methods.h"

#include <iostream>
#include <mutex>
#include <vector>

#include "core/block_hash.h"
#include "core/bytes.h"
#include "core/hash.h"
#include "core/platform/wall_clock.h"
#include "core/transaction.h"
#include "node/chain/block_template.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/mempool.h"
#include "node/chain/next_block_context.h"
#include "node/rpc/node_startup.h"
#include "node/rpc/rpc_reply.h"

namespace tovu {

namespace {

// The largest "block" and "tx" a request may carry, in bytes.
constexpr size_t kMaxSubmittedBytes = kMaxBlockBytes;
constexpr size_t kPayoutCommitmentBytes = 32;

// Built without the result or error wrapper, so that the heights can stand beside the "error"
// member. A "peerheight" of 0 can also mean that no peer height is known.
std::string NodeNotSyncedBody(const SyncStatus& status) {
    JsonObjectBuilder object;
    object.PlainText("error", "node-not-synced")
        .Text("message", status.statusText)
        .Number("height", status.localHeight)
        .Number("peerheight", status.bestPeerHeightKnown ? status.bestPeerHeight : 0);
    return object.Finish();
}

std::string TransactionsArray(const std::vector<TemplateEntry>& entries) {
    std::string array = "[";
    for (const TemplateEntry& entry : entries) {
        // The opening bracket already counts as one character, so the first entry gets no comma.
        if (array.size() > 1) array += ',';
        JsonObjectBuilder object;
        object.PlainText("txid", FormatHash256Hex(entry.txid))
            .PlainText("hex", FormatHexBytes(SerializeTransaction(entry.transaction)))
            .Number("fee", entry.fee)
            .Number("size", entry.size);
        array += object.Finish();
    }
    array += ']';
    return array;
}

}  // namespace

std::string HandleGetBlockTemplate(const NodeContext& node, const RequestParams& params) {
    // The gate comes first: while it is closed the request's parameters do not matter.
    const SyncStatus status = node.network.syncStatus ? node.network.syncStatus() : SyncStatus{};
    if (!status.miningReady) return NodeNotSyncedBody(status);

    std::string payoutText;
    if (!params.GetString("payoutcommitment", payoutText)) return MakeErrorReply("missing-payoutcommitment");
    Bytes payout;
    // The size comparison is what refuses a short commitment: 62 hex digits decode to 31 bytes,
    // not 32.
    if (!ParseHexBytes(payoutText, kPayoutCommitmentBytes, payout) || payout.size() != kPayoutCommitmentBytes) {
        return MakeErrorReply("invalid-payoutcommitment");
    }

    NextBlockContext context;
    std::vector<TemplateEntry> candidates;
    {
        // One hold of the mutex covers both reads, so the transactions are picked against the same
        // tip that the context describes. Released in between, a new block could leave candidates
        // that do not fit the context.
        std::lock_guard lock(*node.chainMutex);
        if (!node.chain->GetNextBlockContext(context)) return MakeErrorReply("chain-snapshot-unavailable");
        if (!node.mempool->SelectTemplateTransactions(*node.chain, candidates)) {
            return MakeErrorReply("mempool-snapshot-unavailable");
        }
    }
    // Assembly works on copies, so it needs no lock.
    BlockTemplate tmpl;
    if (!AssembleBlockTemplate(context, payout, WallClockSeconds(), candidates, tmpl)) {
        return MakeErrorReply("template-unavailable");
    }

    // The single fields repeat what "header" and "block" carry in serialized form, so a miner can
    // work from either. Taking the first transaction as the coinbase relies on a successful
    // assembly having put it there.
    const BlockHeader& header = tmpl.block.header;
    JsonObjectBuilder object;
    object.Number("version", header.version)
        .PlainText("previousblockhash", FormatHash256Hex(header.previousBlockHash))
        .Number("height", tmpl.height)
        .Number("bits", header.bits)
        .Number("curtime", header.time)
        .Number("mintime", tmpl.minTime)
        .Number("coinbasevalue", tmpl.coinbaseValue)
        .Number("fees", tmpl.fees)
        .PlainText("coinbasetxn", FormatHexBytes(SerializeTransaction(tmpl.block.transactions.front())))
        .PlainText("merkleroot", FormatHash256Hex(header.merkleRoot))
        .Number("mergeminingformat", header.mergeMiningFormat)
        .PlainText("mergeminingcommitment", FormatHash256Hex(header.mergeMiningCommitment))
        .Number("nonce", header.nonce)
        .Number("sizelimit", kMaxBlockBytes)
        .Bool("mempoolavailable", true)
        .Value("transactions", TransactionsArray(tmpl.entries))
        .PlainText("header", FormatHexBytes(SerializeBlockHeader(header)))
        .PlainText("block", FormatHexBytes(SerializeBlock(tmpl.block)));
    return MakeResultReply(object.Finish());
}

std::string HandleSubmitBlock(const NodeContext& node, const RequestParams& params,
                              const std::function<void()>& notifyTipChanged) {
    std::string hex;
    if (!params.GetString("block", hex)) return MakeErrorReply("missing-block");
    Bytes bytes;
    if (!ParseHexBytes(hex, kMaxSubmittedBytes, bytes)) return MakeErrorReply("malformed-block-hex");
    Block block;
    if (!ByteReader(bytes).ReadBlock(block)) return MakeErrorReply("malformed-block");
    // Hashed before the lock is taken; the same value serves the tip comparison, the log line and
    // the replies.
    const Hash256 hash = BlockHash(block);

    AcceptBlockResult result;
    // Filled in by the store and read only for the log line of an invalid block.
    ValidationCode refusal = ValidationCode::Valid;
    bool active = false;
    {
        std::lock_guard lock(*node.chainMutex);
        result = node.store->AcceptBlock(*node.chain, *node.mempool, block, WallClockSeconds(), &refusal);
        if (result == AcceptBlockResult::Connected || result == AcceptBlockResult::AlreadyKnown) {
            // Read under the same lock as the acceptance, because another thread could move the
            // tip as soon as the mutex is free. Connected alone does not mean active: a block
            // joined to a side branch leaves the tip hash unequal.
            active = node.chain->TipHash() == hash;
        }
    }
    switch (result) {
        case AcceptBlockResult::Connected:
            break;
        // A resubmitted block is a result, not an error, and returns before the relay and the
        // notification, so neither is repeated. "active" means being the tip itself: a known block
        // with one more block on top of it reports false.
        case AcceptBlockResult::AlreadyKnown: {
            JsonObjectBuilder object;
            object.PlainText("status", "duplicate").PlainText("hash", FormatHash256Hex(hash)).Bool("active", active);
            return MakeResultReply(object.Finish());
        }
        case AcceptBlockResult::MissingParent:
            return MakeErrorReply("unknown-parent");
        case AcceptBlockResult::Invalid:
            // The reply stays one code; the log says which rule, for the miner's operator.
            WriteLine(std::cerr, RefusedBlockLine("submitted", hash, refusal));
            return MakeErrorReply("consensus-invalid");
        // A result without a case of its own also ends here, so it can never be reported as
        // accepted.
        case AcceptBlockResult::PersistFailed:
        default:
            return MakeErrorReply("persistence-failed");
    }

    // Side-branch blocks are relayed too: peers on that branch may need them.
    bool propagated = true;
    // The block is already stored, so an exception from the relay must not turn the reply into a
    // failure. "propagated" says only that no relay call threw, not that a peer has the block.
    try {
        if (node.network.relayBlock) node.network.relayBlock(block);
    } catch (...) {
        propagated = false;
    }
    // Must stay outside the locked scope: a callback that reads the tip under the chain mutex, as
    // RPCServer::NotifyTipChanged does, would deadlock on it.
    if (active && notifyTipChanged) notifyTipChanged();
    JsonObjectBuilder object;
    object.PlainText("status", active ? "accepted" : "side-chain")
        .PlainText("hash", FormatHash256Hex(hash))
        .Bool("active", active)
        .Bool("propagated", propagated);
    return MakeResultReply(object.Finish());
}

std::string HandleSendRawTransaction(const NodeContext& node, const RequestParams& params) {
    std::string hex;
    if (!params.GetString("tx", hex)) return MakeErrorReply("missing-tx");
    Bytes bytes;
    if (!ParseHexBytes(hex, kMaxSubmittedBytes, bytes)) return MakeErrorReply("malformed-transaction-hex");
    Transaction tx;
    uint64_t consumed = 0;
    if (!ByteReader(bytes).ReadTransaction(consumed, tx)) return MakeErrorReply("malformed-transaction");
    // The reader stops at the end of the transaction and reports how far it got: 250 bytes
    // consumed out of 251 submitted is refused here.
    if (consumed != bytes.size()) return MakeErrorReply("trailing-transaction-data");
    // Only the canonical encoding is admitted, so the relayed bytes are the submitted ones.
    if (SerializeTransaction(tx) != bytes) return MakeErrorReply("malformed-transaction");
    const Hash256 txid = ComputeTxid(tx);

    ValidationCode validation = ValidationCode::Valid;
    // No lock is taken here; the pool receives the chain mutex as an argument, unlike the template
    // and submit handlers, which lock it around their calls.
    const MempoolAcceptCode code = node.mempool->AcceptTransaction(tx, *node.chain, *node.chainMutex, &validation);
    if (code != MempoolAcceptCode::Accepted) return MakeErrorReply(MempoolAcceptText(code, validation));
    try {
        if (node.network.relayTransaction) node.network.relayTransaction(tx);
    } catch (...) {
        // The transaction is pooled either way; peers learn of it from a later relay or block.
    }
    JsonObjectBuilder object;
    object.PlainText("status", "accepted").PlainText("txid", FormatHash256Hex(txid)).Number("size", bytes.size());
    return MakeResultReply(object.Finish());
}

// The three rates are fixed numbers, not estimates from the pool's contents; only the cargo
// surcharge comes from the node's settings. At the standard rate of 2, a transaction of 300
// serialized bytes comes to 600 base units, before any surcharge on its encrypted payload.
std::string HandleGetFeeInfo(const NodeContext& node) {
    JsonObjectBuilder rates;
    rates.Number("slow", 1).Number("standard", 2).Number("fast", 4).PlainText("unit", "base_units_per_serialized_byte");
    JsonObjectBuilder object;
    object.Value("base_fee_rates", rates.Finish())
        .Number("cargo_surcharge_per_byte", node.mempool->cargoFeePerByte)
        .PlainText("cargo_fee_basis", "encrypted_payload_bytes")
        .PlainText("policy_type", "relay_miner_policy")
        .Number("min_relay_fee_rate", 0)
        .Number("max_cargo_plaintext_bytes", 512);
    return MakeResultReply(object.Finish());
}

}  // namespace tovu
