#include "node/rpc/wallet_methods.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/address.h"
#include "core/block.h"
#include "core/bytes.h"
#include "core/hash.h"
#include "core/transaction.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/mempool.h"
#include "node/rpc/active_block.h"
#include "node/rpc/rpc_reply.h"

namespace tovu {

namespace {

constexpr size_t kCommitmentBytes = 32;

// The 32-byte commitment of "ownershipcommitment"; the error code when there is none.
std::optional<std::string_view> ReadCommitment(const RequestParams& params, Bytes& commitment) {
    std::string hex;
    if (!params.GetString("ownershipcommitment", hex)) return "missing-ownershipcommitment";
    if (!ParseHexBytes(hex, kCommitmentBytes, commitment) || commitment.size() != kCommitmentBytes) {
        return "invalid-ownershipcommitment";
    }
    return std::nullopt;
}

// A page bound counts as given when its quoted name appears anywhere in the request text, even inside another
// value or member; a bound so given must then be a top-level number.
bool ReadPageBound(const RequestParams& params, std::string_view key, uint64_t& value) {
    std::string quoted(1, '"');
    quoted.append(key).push_back('"');
    if (params.Text().find(quoted) == std::string_view::npos) return true;
    return params.GetUnsigned(key, value);
}

// A listed coin; wallets read the members by their exact order. Only "listwalletunspent" says "confirmed": every
// coin the node lists is in a block of the active chain.
std::string CoinObject(const UnspentOutput& coin, bool withConfirmed) {
    JsonObjectBuilder object;
    object.PlainText("txid", FormatHash256Hex(coin.outpoint.txid))
        .Number("vout", coin.outpoint.index)
        .Number("value", coin.coin.output.value)
        .Number("originatingheight", coin.coin.height)
        .Bool("coinbase", coin.coin.coinbase);
    if (withConfirmed) object.Bool("confirmed", true);
    object.Bool("spendable", coin.spendable);
    return object.Finish();
}

std::string CoinArray(const std::vector<UnspentOutput>& coins, bool withConfirmed) {
    std::string array = "[";
    for (const UnspentOutput& coin : coins) {
        if (array.size() > 1) array += ',';
        array += CoinObject(coin, withConfirmed);
    }
    array += ']';
    return array;
}

bool PaysTo(const TxOutput& output, ByteSpan commitment) {
    return output.script.size() == kCommitmentBytes && std::ranges::equal(output.script, commitment);
}

}  // namespace

std::string HandleListWalletUnspent(const NodeContext& node, const RequestParams& params) {
    Bytes commitment;
    if (const auto error = ReadCommitment(params, commitment)) return MakeErrorReply(*error);

    std::vector<UnspentOutput> coins;
    uint64_t height = 0;
    {
        std::lock_guard lock(*node.chainMutex);
        // A coin that a pooled payment already spends cannot pay again before the next block; offering it would
        // make the wallet's next payment a conflict.
        const std::set<OutPoint> pooled =
            node.mempool != nullptr ? node.mempool->SpentOutpoints() : std::set<OutPoint>{};
        if (!node.chain->KeyUnspent(commitment, kWalletCoinListLimit, coins, pooled)) {
            return MakeErrorReply("wallet-utxo-unavailable");
        }
        height = node.chain->TipHeight();
    }
    JsonObjectBuilder object;
    object.Number("height", height).Value("outputs", CoinArray(coins, true));
    return MakeResultReply(object.Finish());
}

std::string HandleGetAddressBalance(const NodeContext& node, const RequestParams& params) {
    std::string address;
    if (!params.GetString("address", address)) return MakeErrorReply("missing-address");
    // The network never changes after start-up, so it is read without the chain mutex.
    OwnershipCommitment commitment{};
    if (!DecodeAddressCommitment(address, node.chain->Params().type, commitment)) {
        return MakeErrorReply("invalid-address");
    }
    bool listCoins = false;
    if (params.Has("listutxos") && !params.GetBool("listutxos", listCoins)) return MakeErrorReply("invalid-listutxos");

    uint64_t balance = 0;
    uint64_t count = 0;
    std::vector<UnspentOutput> coins;
    uint64_t height = 0;
    {
        std::lock_guard lock(*node.chainMutex);
        if (!node.chain->KeyBalance(commitment, balance, count, listCoins ? kWalletCoinListLimit : 0, coins)) {
            return MakeErrorReply("address-balance-unavailable");
        }
        height = node.chain->TipHeight();
    }
    JsonObjectBuilder object;
    object.Text("address", address).Number("balance", balance).Number("utxocount", count).Number("height", height);
    if (listCoins) object.Value("utxos", CoinArray(coins, false));
    return MakeResultReply(object.Finish());
}

std::string HandleScanWalletTransactions(const NodeContext& node, const RequestParams& params) {
    Bytes commitment;
    if (const auto error = ReadCommitment(params, commitment)) return MakeErrorReply(*error);
    uint64_t start = 0;
    if (!ReadPageBound(params, "startheight", start)) return MakeErrorReply("invalid-startheight");
    uint64_t maxBlocks = kMaxScanBlocks;
    if (!ReadPageBound(params, "maxblocks", maxBlocks) || maxBlocks == 0 || maxBlocks > kMaxScanBlocks) {
        return MakeErrorReply("invalid-maxblocks");
    }

    // Decoding and matching wait until the mutex is released.
    ActivePage active;
    if (!ReadActivePage(node, start, maxBlocks, active)) return MakeErrorReply("active-block-unavailable");

    std::string text = "{\"tipheight\":" + std::to_string(active.tipHeight) + ",\"tiphash\":\"" +
                       FormatHash256Hex(active.tipHash) + "\",\"nextheight\":" + std::to_string(active.nextHeight) +
                       ",\"transactions\":[";
    // Outputs paying the commitment seen so far in this page, so that a later spend of one matches even when
    // nothing else about it names the wallet.
    std::set<OutPoint> tracked;
    size_t matched = 0;
    for (const ActivePage::StoredBlock& stored : active.blocks) {
        Block block;
        // Only the canonical encoding of the stored bytes is served: anything else means the store is damaged.
        if (!ByteReader(stored.bytes).ReadBlock(block) || SerializeBlock(block) != stored.bytes) {
            return MakeErrorReply("active-block-unavailable");
        }
        const std::string blockHash = FormatHash256Hex(stored.hash);
        for (size_t position = 0; position < block.transactions.size(); ++position) {
            const Transaction& tx = block.transactions[position];
            bool match = std::ranges::any_of(tx.inputs, [&tracked](const TxInput& in) {
                return tracked.contains(OutPoint{in.prevTxid, in.prevIndex});
            });
            if (!match && !tx.publicKey.empty()) {
                const Hash256 keyHash = ConsensusSha256Checked(tx.publicKey);
                match = std::ranges::equal(keyHash, commitment);
            }
            std::optional<Hash256> txid;
            for (size_t n = 0; n < tx.outputs.size(); ++n) {
                if (!PaysTo(tx.outputs[n], commitment)) continue;
                if (!txid) txid = ComputeTxid(tx);
                tracked.insert(OutPoint{*txid, static_cast<uint32_t>(n)});
                match = true;
            }
            if (!match) continue;
            if (!txid) txid = ComputeTxid(tx);
            if (++matched > kMaxScanTransactions) return MakeErrorReply("scan-result-too-large");

            JsonObjectBuilder entry;
            entry.PlainText("txid", FormatHash256Hex(*txid))
                .PlainText("blockhash", blockHash)
                .Number("height", stored.height)
                .Number("index", position)
                .Bool("coinbase", position == 0)
                .PlainText("hex", FormatHexBytes(SerializeTransaction(tx)));
            const std::string entryText = entry.Finish();
            // The separating comma and the closing "]}" count too: the finished object must stay within bounds.
            const size_t separator = matched > 1 ? 1 : 0;
            if (text.size() + separator + entryText.size() + 2 > kMaxScanResultBytes) {
                return MakeErrorReply("scan-result-too-large");
            }
            if (separator != 0) text += ',';
            text += entryText;
        }
    }
    text += "]}";
    return MakeResultReply(text);
}

}  // namespace tovu
