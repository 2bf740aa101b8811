/*
 * Asks the node for fees, heights, outputs and history, and sends it transactions, through lambdas
 * that build a request, call the client and read the reply text. A failed call or an unreadable
 * reply becomes false or a failure value for the hook's caller. The history scan carries a set of
 * owned outputs from page to page, so pages have to be folded in chain order. Broadcasting has a
 * separate uncertain answer, because a transaction that may have reached the node must not be
 * reported as unsent.
 */
#include "agent/ipc/node_hooks_rpc.h"

#include <map>
#include <set>
#include <utility>

#include "agent/ipc/cargo_lookup.h"
#include "client/rpc/json_scan.h"
#include "client/wallet_node_calls.h"
#include "core/hash.h"

namespace tovu {
namespace {

std::string HashHex(const Hash256& h) { return HexEncode(h); }

}  // namespace

bool FoldHistoryScanPage(ByteSpan commitment, const std::vector<WalletScanTransaction>& page, std::set<OutPoint>& owned,
                         std::vector<HistoryChainEntry>& entries) {
    // Order matters: an input counts as spending the wallet only if the output it names was folded
    // earlier, in this page or a former one. Erasing it on the spend keeps the set to outputs not
    // yet spent.
    for (const WalletScanTransaction& scanned : page) {
        const Transaction& tx = scanned.tx;
        bool spendsOwned = false;
        for (const TxInput& in : tx.inputs) {
            if (owned.erase(OutPoint{in.prevTxid, in.prevIndex}) > 0) spendsOwned = true;
        }
        uint64_t received = 0;
        uint64_t paidToOthers = 0;
        bool paysWallet = false;
        for (size_t i = 0; i < tx.outputs.size(); ++i) {
            const TxOutput& out = tx.outputs[i];
            // Sizes are compared first because std::equal reads as many bytes of the commitment as
            // the script has.
            if (out.script.size() == commitment.size() &&
                std::equal(out.script.begin(), out.script.end(), commitment.begin())) {
                owned.insert(OutPoint{scanned.txid, static_cast<uint32_t>(i)});
                received += out.value;
                paysWallet = true;
            } else {
                paidToOthers += out.value;
            }
        }
        bool signedByWallet = false;
        // The commitment is compared with the hash of the signer's public key, which has 32 bytes;
        // a commitment of another length cannot match.
        if (!tx.publicKey.empty() && commitment.size() == 32) {
            const Hash256 owner = ConsensusSha256(tx.publicKey);
            signedByWallet = std::equal(owner.begin(), owner.end(), commitment.begin());
        }
        HistoryChainEntry entry;
        if (signedByWallet) {
            // Outputs of 30 to someone else and 69 back to the wallet give an outgoing entry of
            // 30, with the change left out. If nothing goes to others, the entry is a self
            // transfer with the value of the first output.
            if (paidToOthers > 0) {
                entry.direction = kWalletDirectionOutgoing;
                entry.amount = paidToOthers;
            } else {
                entry.direction = kWalletDirectionSelf;
                entry.amount = tx.outputs.empty() ? 0 : tx.outputs[0].value;
            }
            entry.fee = tx.fee;
        } else if (paysWallet || spendsOwned) {
            // Someone else signed, so the fee is not the wallet's and is recorded as 0. The amount
            // is 0 when the transaction only spends owned outputs and pays nothing back.
            entry.direction = kWalletDirectionIncoming;
            entry.amount = received;
            entry.fee = 0;
        } else {
            continue;
        }
        entry.txid = scanned.txid;
        entry.blockHash = scanned.blockHash;
        entry.height = scanned.height;
        entry.hasCargo = !tx.cargo.kemCiphertext.empty();
        entries.push_back(entry);
        // Checked after the push, so on false the list holds one entry more than the bound.
        if (entries.size() > kHistoryScanMaxEntries) return false;
    }
    return true;
}

NodeFeeInfo ReadFeeInfoReply(std::string_view reply) {
    NodeFeeInfo info;
    // Tested ahead of the general error check, which would otherwise make a node without this
    // method look like a failing one. TxPrepare goes on with a surcharge of 0 for the former and
    // refuses for the latter.
    if (reply.find(R"("error":"method-not-found")") != std::string_view::npos) {
        info.methodMissing = true;
        return info;
    }
    if (ContainsErrorKey(reply)) return info;
    uint64_t surcharge = 0;
    if (JsonFindUnsigned(reply, "cargo_surcharge_per_byte", surcharge)) {
        info.ok = true;
        info.surchargePerByte = surcharge;
    } else {
        // No readable surcharge: the node is taken as one without a cargo fee policy.
        info.methodMissing = true;
    }
    return info;
}

bool IsBareErrorObject(std::string_view reply) {
    constexpr std::string_view kOpening = R"({"error":")";
    if (!reply.starts_with(kOpening)) return false;
    size_t i = kOpening.size();
    while (true) {
        if (i >= reply.size()) return false;
        const auto c = static_cast<unsigned char>(reply[i]);
        if (c < 0x20) return false;
        if (c == '"') break;
        if (c == '\\') {
            if (i + 1 >= reply.size()) return false;
            const char e = reply[i + 1];
            if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                return false;
            i += 2;
            continue;
        }
        ++i;
    }
    ++i;  // the closing quote
    // The brace must follow the quote directly, so {"error":"x","txid":"y"} stops here at the
    // comma.
    if (i >= reply.size() || reply[i] != '}') return false;
    for (++i; i < reply.size(); ++i) {
        const char c = reply[i];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

BroadcastResult ReadBroadcastReply(std::string_view reply, std::string_view txidHex) {
    std::string status;
    std::string txid;
    // Success counts only if the node names the same transaction; a reply with another txid is not
    // taken as accepted.
    if (ParseSendRawTransactionReply(reply, status, txid) && txid == txidHex) return BroadcastResult::Accepted;
    return IsBareErrorObject(reply) ? BroadcastResult::NotBroadcast : BroadcastResult::Uncertain;
}

FeeInfoHook MakeFeeInfoHook(const RPCClient& client) {
    return [&client]() {
        std::string reply;
        if (!client.Call(R"({"method":"getfeeinfo"})", reply)) return NodeFeeInfo{};
        return ReadFeeInfoReply(reply);
    };
}

ChainHeightHook MakeChainHeightHook(const RPCClient& client) {
    return [&client](uint64_t& height) {
        std::string reply;
        if (!client.Call(R"({"method":"getblockchaininfo"})", reply)) return false;
        // Read into a local so that the caller's height is written only on success.
        uint64_t value = 0;
        if (!JsonFindUnsigned(reply, "height", value)) return false;
        height = value;
        return true;
    };
}

CargoLookupHook MakeCargoLookupHook(const RPCClient& client) {
    return [&client](const CargoLookup& lookup, Transaction& tx, std::string& error) {
        uint64_t height = lookup.height;
        std::string reply;
        // Cargo is listed by height, so a lookup by block hash needs one more request to learn the
        // height. A failed call and an unknown block give the same error text.
        if (!lookup.byHeight) {
            if (!client.Call(GetBlockByHashRequest(lookup.blockHash), reply) ||
                !ReadBlockHeightOfGetBlockReply(reply, height)) {
                error = "block not found";
                return false;
            }
        }
        reply.clear();
        if (!client.Call(ListCargoRequest(height), reply) || !FindTransactionHex(reply, lookup.txid, tx)) {
            error = "transaction not found";
            return false;
        }
        return true;
    };
}

ListOutputsHook MakeListOutputsHook(const RPCClient& client, const Bytes& commitment) {
    return [&client, &commitment](std::vector<WalletOutput>& outputs) {
        std::string reply;
        if (!client.Call(MakeListWalletUnspentRequest(commitment), reply)) return false;
        // Parsed apart from the caller's list, which is replaced only once the whole reply has
        // been read.
        std::vector<WalletOutput> parsed;
        WalletBalance sums;
        if (!ParseListWalletUnspentReply(reply, commitment, parsed, sums)) return false;
        outputs.clear();
        for (const WalletOutput& o : parsed) {
            // Only the six facts the agent keeps are passed on.
            WalletOutput kept;
            kept.txid = o.txid;
            kept.vout = o.vout;
            kept.value = o.value;
            kept.ownerCommitment = o.ownerCommitment;
            kept.confirmed = o.confirmed;
            kept.spendable = o.spendable;
            outputs.push_back(std::move(kept));
        }
        return true;
    };
}

HistoryChainInfoHook MakeHistoryChainInfoHook(const RPCClient& client) {
    return [&client](const WalletTransactionRecord& record, HistoryChainInfo& info) {
        const std::string height = std::to_string(record.height);
        std::string reply;
        if (!client.Call(
                R"({"method":"gettransaction","txid":")" + HashHex(record.txid) + R"(","height":)" + height + "}",
                reply)) {
            return false;
        }
        constexpr std::string_view kPresent = R"("cargo":{"present":)";
        // Without this exact text the cargo fields stay as the caller set them; with it, anything
        // but true after it means no cargo.
        const size_t at = reply.find(kPresent);
        if (at != std::string::npos) {
            info.cargoKnown = true;
            info.hasCargo = std::string_view(reply).substr(at + kPresent.size()).starts_with("true");
        }
        std::string block;
        uint64_t time = 0;
        // The time comes from the block in a second request. Its failure does not spoil a known
        // cargo answer, as one of the two facts is enough for success.
        if (client.Call(R"({"method":"getblock","height":)" + height + R"(,"verbosity":1})", block) &&
            JsonFindUnsigned(block, "time", time)) {
            info.timestamp = time;
            info.timestampKnown = true;
        }
        return info.cargoKnown || info.timestampKnown;
    };
}

HistoryChainScanHook MakeHistoryChainScanHook(const RPCClient& client) {
    return [&client](ByteSpan commitment, HistoryChainScan& scan) {
        scan.tipHeight = 0;
        // Swapping with an empty vector also releases the old storage, which clear() would keep.
        std::vector<HistoryChainEntry>().swap(scan.entries);
        std::set<OutPoint> owned;
        // Each run starts at block 0 with an empty set, since a spend is recognised only after its
        // funding output has been seen.
        uint64_t start = 0;
        for (uint64_t page = 0; page < kHistoryScanMaxPages; ++page) {
            std::string reply;
            if (!client.Call(MakeScanWalletTransactionsRequest(commitment, start, kHistoryScanBlocksPerPage), reply))
                return false;
            uint64_t tip = 0;
            uint64_t next = 0;
            std::vector<WalletScanTransaction> transactions;
            if (!ParseScanWalletTransactionsReply(reply, tip, next, transactions)) return false;
            scan.tipHeight = tip;
            if (!FoldHistoryScanPage(commitment, transactions, owned, scan.entries)) return false;
            // A page that does not advance would be asked for again and again, so it fails the
            // scan. With a tip of 250, a next of 100 goes on from block 100, and a next of 251
            // ends the scan with true.
            if (next <= start) return false;
            if (tip < next) return true;
            start = next;
        }
        // Running out of pages is a failure, so true means that the scan passed the tip.
        return false;
    };
}

BroadcastHook MakeBroadcastHook(const RPCClient& client) {
    return [&client](const Transaction& tx) {
        std::string reply;
        const RPCCallStatus status = client.Post(MakeSendRawTransactionRequest(tx), reply);
        // Only this status rules out that the node got the transaction. Other call failures may
        // come after it was sent and stay uncertain.
        if (status == RPCCallStatus::NotSent) return BroadcastResult::NotBroadcast;
        if (status != RPCCallStatus::Ok) return BroadcastResult::Uncertain;
        return ReadBroadcastReply(reply, HexEncode(ComputeTxid(tx)));
    };
}

}  // namespace tovu
