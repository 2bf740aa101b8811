/*
 * Answers lookups of stored blocks and of transactions inside them. Parameters are checked first,
 * so a bad request is refused before the store is read or the chain mutex is taken. The
 * active-chain handlers then turn a height into a hash where needed, copy the block out under the
 * mutex and build the JSON after releasing it. The summary path skips the active-chain test and
 * the decoding, and works from the stored bytes alone.
 */
#include "node/rpc/block_methods.h"

#include <cstdlib>
#include <mutex>

#include "core/hash.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/rpc/active_block.h"
#include "node/rpc/rpc_reply.h"
#include "node/rpc/transaction_json.h"

namespace tovu {

namespace {

// The summary's own hash reading: each two-character pair through strtoul in base 16, so it is more lenient than
// ParseHash256Hex ("+f", " f" and "-0" pass as pairs). A lenient text can only name a hash, never change state.
bool ParseSummaryHash(const std::string& text, Hash256& out) {
    // Two characters per hash byte; this also keeps the indexing below within the text.
    if (text.size() != 2 * out.size()) return false;
    Hash256 parsed{};
    for (size_t i = 0; i < parsed.size(); ++i) {
        const char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
        char* end = nullptr;
        const unsigned long value = std::strtoul(pair, &end, 16);
        // Both characters must be consumed, so "1g" fails because parsing stops after the "1". The
        // range test catches a minus sign: "-1" wraps to the largest unsigned long and is refused.
        if (end != pair + 2 || value > 0xff) return false;
        parsed[i] = static_cast<uint8_t>(value);
    }
    // The caller's hash is written once the whole text has parsed, so a refusal leaves it
    // untouched.
    out = parsed;
    return true;
}

std::string TransactionsJson(NetworkType network, const Block& block) {
    std::string array = "[";
    for (size_t i = 0; i < block.transactions.size(); ++i) {
        if (i > 0) array += ',';
        array += TransactionToJson(network, block.transactions[i], i);
    }
    array += ']';
    return array;
}

}  // namespace

std::string HandleGetBlockSummary(const NodeContext& node, const RequestParams& params) {
    std::string text;
    if (!params.GetString("hash", text)) return MakeErrorReply("missing-hash");
    Hash256 hash{};
    if (!ParseSummaryHash(text, hash)) return MakeErrorReply("invalid-hash");
    Bytes bytes;
    if (!node.store->ReadBlock(hash, bytes)) return MakeErrorReply("block-not-found");
    JsonObjectBuilder object;
    // The hash is formatted from its parsed bytes, so a leniently written request still gets the
    // canonical text back.
    object.PlainText("hash", FormatHash256Hex(hash)).Number("size", bytes.size());
    return MakeResultReply(object.Finish());
}

std::string HandleGetBlock(const NodeContext& node, const RequestParams& params) {
    const bool hasHash = params.Has("hash");
    const bool hasHeight = params.Has("height");
    // A request by height defaults to the decoded view and one by hash to the short one; an
    // explicit verbosity overwrites either default.
    uint64_t verbosity = hasHeight ? 1 : 0;
    if (params.Has("verbosity") && (!params.GetUnsigned("verbosity", verbosity) || verbosity > 2)) {
        return MakeErrorReply("invalid-verbosity");
    }
    if (hasHash && hasHeight) return MakeErrorReply("hash-and-height");
    if (!hasHash && !hasHeight) return MakeErrorReply("missing-hash");

    uint64_t requestedHeight = 0;
    Hash256 hash{};
    if (hasHeight) {
        if (!params.GetUnsigned("height", requestedHeight)) return MakeErrorReply("invalid-height");
    } else {
        std::string text;
        if (!params.GetString("hash", text) || !ParseHash256Hex(text, hash)) return MakeErrorReply("invalid-hash");
    }

    Block block;
    Bytes bytes;
    uint64_t height = 0;
    {
        // Height, bytes and decoded block come from one state of the active chain.
        std::lock_guard lock(*node.chainMutex);
        // A height is first turned into a hash, so both kinds of request share the read below. The
        // mutex stays held between the two steps, otherwise a reorganisation could make the hash
        // inactive before it is read.
        if (hasHeight && !node.chain->ActiveHashAt(requestedHeight, hash)) return MakeErrorReply("block-not-found");
        if (!ReadActiveBlock(node, hash, block, bytes, height)) return MakeErrorReply("block-not-found");
    }

    JsonObjectBuilder object;
    object.PlainText("hash", FormatHash256Hex(hash)).Number("size", bytes.size());
    // Levels build on each other: 0 gives hash and size, 1 adds the header fields and
    // transactions, and 2 adds the raw block as hex on top of those.
    if (verbosity >= 1) {
        const BlockHeader& header = block.header;
        object.Number("height", height)
            .Number("time", header.time)
            .Number("bits", header.bits)
            .Number("nonce", header.nonce)
            .PlainText("merkleroot", FormatHash256Hex(header.merkleRoot))
            .PlainText("previousblockhash", FormatHash256Hex(header.previousBlockHash))
            .Number("txcount", block.transactions.size())
            .Value("txs", TransactionsJson(node.chain->Params().type, block));
    }
    if (verbosity == 2) object.PlainText("hex", FormatHexBytes(bytes));
    return MakeResultReply(object.Finish());
}

// The caller has to name the block by hash or height, since the transaction is found by scanning
// that one block and not through an index.
std::string HandleGetTransaction(const NodeContext& node, const RequestParams& params) {
    std::string text;
    if (!params.GetString("txid", text)) return MakeErrorReply("missing-txid");
    Hash256 txid{};
    if (!ParseHash256Hex(text, txid)) return MakeErrorReply("invalid-txid");
    const bool hasBlockHash = params.Has("blockhash");
    const bool hasHeight = params.Has("height");
    if (hasBlockHash && hasHeight) return MakeErrorReply("blockhash-and-height");
    if (!hasBlockHash && !hasHeight) return MakeErrorReply("missing-blockhash-or-height");

    uint64_t requestedHeight = 0;
    Hash256 hash{};
    if (hasHeight) {
        if (!params.GetUnsigned("height", requestedHeight)) return MakeErrorReply("invalid-height");
    } else if (!params.GetString("blockhash", text) || !ParseHash256Hex(text, hash)) {
        return MakeErrorReply("invalid-blockhash");
    }

    Block block;
    Bytes bytes;
    uint64_t height = 0;
    uint64_t tipHeight = 0;
    {
        std::lock_guard lock(*node.chainMutex);
        // The tip is read under the same lock as the block's height, so it cannot be lower than
        // that height and the confirmation count cannot wrap.
        tipHeight = node.chain->TipHeight();
        if (hasHeight && !node.chain->ActiveHashAt(requestedHeight, hash)) return MakeErrorReply("block-not-found");
        if (!ReadActiveBlock(node, hash, block, bytes, height)) return MakeErrorReply("block-not-found");
    }

    for (size_t i = 0; i < block.transactions.size(); ++i) {
        // Txids are recomputed from the decoded transactions while scanning, and the first match
        // ends the search.
        if (ComputeTxid(block.transactions[i]) != txid) continue;
        std::string json = TransactionToJson(node.chain->Params().type, block.transactions[i], i);
        // The block's members follow the transaction's own, inside the same object.
        json.pop_back();
        // The tip block itself counts as one confirmation: with the tip at 105, a transaction at
        // height 100 has 105 - 100 + 1 = 6.
        json += ",\"blockhash\":\"" + FormatHash256Hex(hash) + "\",\"height\":" + std::to_string(height) +
                ",\"confirmations\":" + std::to_string(tipHeight - height + 1) + "}";
        return MakeResultReply(json);
    }
    // Reached when the block was found and decoded but holds no such transaction, which the caller
    // can tell apart from block-not-found.
    return MakeErrorReply("transaction-not-found");
}

}  // namespace tovu
