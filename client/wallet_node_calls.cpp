/*
 * Builds the JSON request bodies the wallet sends to its node and turns the node's text replies
 * into typed records. The list readers check a reply's size and look for an error key, cut it into
 * flat objects that start with a txid, check each object in full and collect it in a local list.
 * That list reaches the caller only after the last object has passed, so a bad entry in the middle
 * leaves the caller's list as it was. The page fetch at the end joins request, call and reader,
 * and adds the checks that let a scan loop come to an end.
 */
#include "client/wallet_node_calls.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "client/rpc/hex_text.h"
#include "client/rpc/json_scan.h"
#include "client/rpc/rpc_client.h"
#include "core/amount.h"
#include "core/bytes.h"
#include "core/decimal_text.h"
#include "core/hash.h"

namespace tovu {

namespace {

constexpr char kGetFeeInfoRequest[] = "{\"method\":\"getfeeinfo\"}";
constexpr int32_t kFeeInfoTimeoutMs = 5000;
constexpr size_t kCommitmentBytes = 32;
constexpr size_t kMaxTextValue = 4096;
constexpr size_t kMaxOutputObjectSpan = 4096;
// The longest transaction hex plus room for the other members of a scanned transaction.
constexpr size_t kMaxTransactionHex = 4194304;
constexpr size_t kMaxScanObjectSpan = 4195328;
// Objects are recognised by these exact characters, so txid has to be the first member and no
// space may stand around it.
constexpr std::string_view kObjectStart = "{\"txid\":";

// The next flat object starting {"txid": at or after `pos`: its text from { through the first }. `found` is false
// when there is none; the result is false when the object has no } within `maxSpan` bytes of its {.
bool NextTxidObject(std::string_view reply, size_t pos, size_t maxSpan, bool& found, std::string_view& object) {
    const size_t open = reply.find(kObjectStart, pos);
    found = open != std::string_view::npos;
    if (!found) return true;
    // The first closing brace ends the object, so a member that held an object of its own would
    // cut the text short. The span is counted from brace to brace, so an object of maxSpan + 1
    // characters still passes.
    const size_t close = reply.find('}', open);
    if (close == std::string_view::npos || close - open > maxSpan) return false;
    object = reply.substr(open, close - open + 1);
    return true;
}

// Offset just after `object`, a view into `reply`.
size_t After(std::string_view reply, std::string_view object) {
    // The pointer difference is valid only because `object` shares the buffer of `reply`; a view
    // into a copied string would give a meaningless offset.
    return static_cast<size_t>(object.data() - reply.data()) + object.size();
}

// `out` is written only once the whole text has decoded to exactly its size, so a failure leaves
// it untouched. The bytes keep the order in which they were decoded.
bool ReadHashText(std::string_view object, std::string_view key, Hash256& out) {
    std::string text;
    Bytes bytes;
    if (!JsonFindString(object, key, text, kMaxTextValue) || !DecodeHexFixed(text, out.size(), bytes)) return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

// On failure `out` may be partly filled, because members are stored as they are read; the caller
// drops the record in that case.
bool ReadOutput(std::string_view object, ByteSpan commitment, uint64_t tipHeight, WalletOutput& out) {
    uint64_t vout = 0;
    // The index is read as 64 bits and bounded before it is narrowed below. Without the bound,
    // 4294967296 would turn into output 0 and name a different coin.
    if (!ReadHashText(object, "txid", out.txid) || !JsonFindUnsigned(object, "vout", vout) || vout > UINT32_MAX ||
        !JsonFindUnsigned(object, "value", out.value) || out.value > MAX_MONEY ||
        !JsonFindUnsigned(object, "originatingheight", out.originatingHeight) ||
        !JsonFindBool(object, "coinbase", out.coinbase) || !JsonFindBool(object, "confirmed", out.confirmed) ||
        !JsonFindBool(object, "spendable", out.spendable)) {
        return false;
    }
    out.vout = static_cast<uint32_t>(vout);
    out.ownerCommitment.assign(commitment.begin(), commitment.end());
    // The block that holds the output counts as the first confirmation: with the tip at 100, an
    // output from height 100 has 1 and one from height 98 has 3. An origin above the tip, such as
    // 101, gives 0, where the bare subtraction would wrap to a huge number.
    out.confirmations = out.confirmed && tipHeight >= out.originatingHeight ? tipHeight - out.originatingHeight + 1 : 0;
    return true;
}

bool ReadScanTransaction(std::string_view object, WalletScanTransaction& out) {
    std::string hex;
    Bytes bytes;
    if (!ReadHashText(object, "txid", out.txid) || !ReadHashText(object, "blockhash", out.blockHash) ||
        !JsonFindString(object, "hex", hex, kMaxTransactionHex) || !JsonFindUnsigned(object, "height", out.height) ||
        !JsonFindUnsigned(object, "index", out.index) || !HexDecode(hex, bytes)) {
        return false;
    }
    uint64_t pos = 0;
    // Bytes left over after the transaction make the entry invalid, even when the part before them
    // reads well.
    if (!ByteReader(bytes).ReadTransaction(pos, out.tx) || pos != bytes.size()) return false;
    // Only the canonical encoding of the very transaction the txid names is taken.
    return SerializeTransaction(out.tx) == bytes && ComputeTxid(out.tx) == out.txid;
}

}  // namespace

// The result starts out as Failed, so each early return that sets no status reports a failure,
// including a call that brought no reply.
FeeInfoReply RequestFeeInfo(const std::string& host, uint16_t port) {
    FeeInfoReply result;
    const RPCClient client(host, port, kFeeInfoTimeoutMs);
    std::string reply;
    if (!client.Call(kGetFeeInfoRequest, reply)) return result;
    // This test has to come before the general error check: the reply to an unknown method carries
    // an error key itself and would otherwise count as Failed instead of as a node without a
    // policy.
    if (reply.find("\"error\":\"method-not-found\"") != std::string::npos) {
        result.status = FeeInfoStatus::NoFeePolicy;
        return result;
    }
    if (ContainsErrorKey(reply)) return result;
    constexpr std::string_view kSurcharge = "\"cargo_surcharge_per_byte\":";
    const size_t at = reply.find(kSurcharge);
    // A missing key puts `pos` at the end of the reply, so one test below covers both a missing
    // key and a value that is no number, such as null. Both mean that no surcharge is due.
    size_t pos = at == std::string::npos ? reply.size() : at + kSurcharge.size();
    if (pos >= reply.size() || reply[pos] < '0' || reply[pos] > '9') {
        result.status = FeeInfoStatus::NoFeePolicy;
        return result;
    }
    uint64_t value = 0;
    // A value that starts with a digit but cannot be read stays Failed, so it is not mistaken for
    // a node that charges nothing.
    if (!ReadDecimalDigits(reply, pos, value)) return result;
    result.status = FeeInfoStatus::Ok;
    result.cargoSurchargePerByte = value;
    return result;
}

std::string MakeListWalletUnspentRequest(ByteSpan commitment) {
    return "{\"method\":\"listwalletunspent\",\"ownershipcommitment\":\"" + BytesToHex(commitment) + "\"}";
}

bool ParseListWalletUnspentReply(std::string_view reply, ByteSpan commitment, std::vector<WalletOutput>& outputs,
                                 WalletBalance& balance) {
    if (reply.size() > kMaxUnspentReplyBytes || commitment.size() != kCommitmentBytes || ContainsErrorKey(reply)) {
        return false;
    }
    uint64_t tipHeight = 0;
    // The tip is needed before the outputs, since their confirmations are counted from it.
    if (!JsonFindUnsigned(reply, "height", tipHeight)) return false;
    constexpr std::string_view kOutputs = "\"outputs\":[";
    const size_t start = reply.find(kOutputs);
    if (start == std::string_view::npos) return false;

    std::vector<WalletOutput> collected;
    WalletBalance sums;
    // Objects are looked for up to the end of the reply, not only of the array.
    for (size_t pos = start + kOutputs.size(); pos < reply.size();) {
        bool found = false;
        std::string_view object;
        if (!NextTxidObject(reply, pos, kMaxOutputObjectSpan, found, object)) return false;
        if (!found) break;
        // Exactly kMaxUnspentOutputs entries are accepted. One more refuses the whole reply,
        // because a shortened list would give sums that are too low.
        if (collected.size() == kMaxUnspentOutputs) return false;
        WalletOutput output;
        if (!ReadOutput(object, commitment, tipHeight, output)) return false;
        // Unconfirmed outputs are listed but enter neither sum, whatever their spendable flag
        // says. Confirmed coins of 500 (spendable) and 300 (not spendable) with an unconfirmed 200
        // give confirmed 800 and spendable 500.
        if (output.confirmed) {
            if (!AddMoney(sums.confirmed, output.value)) return false;
            if (output.spendable && !AddMoney(sums.spendable, output.value)) return false;
        }
        collected.push_back(std::move(output));
        pos = After(reply, object);
    }
    // The caller's list is replaced, not added to.
    outputs = std::move(collected);
    balance = sums;
    return true;
}

std::string MakeSendRawTransactionRequest(const Transaction& tx) {
    return "{\"method\":\"sendrawtransaction\",\"tx\":\"" + BytesToHex(SerializeTransaction(tx)) + "\"}";
}

bool ParseSendRawTransactionReply(std::string_view reply, std::string& status, std::string& txid) {
    if (reply.size() > kMaxSendReplyBytes || ContainsErrorKey(reply)) return false;
    if (!JsonFindString(reply, "status", status, kMaxTextValue) || status != "accepted") return false;
    if (!JsonFindString(reply, "txid", txid, kMaxTextValue)) return false;
    Bytes bytes;
    // The decoded bytes are dropped; decoding serves only to test the form of the txid.
    return DecodeHexFixed(txid, 32, bytes);
}

// A reply that came through but holds neither an error nor a proper acceptance counts as possibly
// landed, just like a missing valid reply. A request that was never sent gives false.
bool SendMayHaveLanded(RPCCallStatus call, std::string_view reply) {
    return call == RPCCallStatus::NoValidReply || (call == RPCCallStatus::Ok && !ContainsErrorKey(reply));
}

std::string MakeScanWalletTransactionsRequest(ByteSpan commitment, uint64_t startHeight, uint64_t maxBlocks) {
    return "{\"method\":\"scanwallettransactions\",\"ownershipcommitment\":\"" + BytesToHex(commitment) +
           "\",\"startheight\":" + std::to_string(startHeight) + ",\"maxblocks\":" + std::to_string(maxBlocks) + "}";
}

// For the page check, a tip of 100 allows a next height of up to 101 and refuses 102. The
// comparison subtracts instead of testing against tipHeight + 1, which would wrap to 0 at the
// largest tip.
bool ParseScanWalletTransactionsReply(std::string_view reply, uint64_t& tipHeight, uint64_t& nextHeight,
                                      std::vector<WalletScanTransaction>& transactions) {
    if (reply.size() > kMaxScanReplyBytes || ContainsErrorKey(reply)) return false;
    if (!JsonFindUnsigned(reply, "tipheight", tipHeight) || !JsonFindUnsigned(reply, "nextheight", nextHeight)) {
        return false;
    }
    const size_t start = reply.find("\"transactions\":[");
    if (start == std::string_view::npos) return false;
    // A page never reaches past the block after the tip.
    if (nextHeight > tipHeight && nextHeight - tipHeight > 1) return false;

    std::vector<WalletScanTransaction> collected;
    for (size_t pos = start; pos < reply.size();) {
        bool found = false;
        std::string_view object;
        if (!NextTxidObject(reply, pos, kMaxScanObjectSpan, found, object)) return false;
        if (!found) break;
        // A page with more entries than the limit is refused, not cut off, since dropped entries
        // would be missing from the history without notice.
        if (collected.size() == kMaxScanPageTransactions) return false;
        WalletScanTransaction entry;
        if (!ReadScanTransaction(object, entry)) return false;
        collected.push_back(std::move(entry));
        pos = After(reply, object);
    }
    transactions = std::move(collected);
    return true;
}

ScanPageStatus FetchScanPage(const RPCClient& client, ByteSpan commitment, uint64_t start, uint64_t maxBlocks,
                             uint64_t& tipHeight, uint64_t& nextHeight, std::vector<WalletScanTransaction>& page) {
    std::string reply;
    if (!client.Call(MakeScanWalletTransactionsRequest(commitment, start, maxBlocks), reply))
        return ScanPageStatus::CallFailed;
    // The reader would refuse an error reply too, but only as Malformed; testing here first gives
    // it its own status.
    if (ContainsErrorKey(reply)) return ScanPageStatus::ErrorReply;
    if (!ParseScanWalletTransactionsReply(reply, tipHeight, nextHeight, page)) return ScanPageStatus::Malformed;
    if (tipHeight > kMaxScanTipHeight) return ScanPageStatus::TipInvalid;
    // Together with the reader's check, Ok means start < nextHeight <= tipHeight + 1. A page
    // without transactions is therefore fine as long as the height moves on, while a repeated
    // height would make the caller ask for the same page for ever.
    if (nextHeight <= start) return ScanPageStatus::NoProgress;
    return ScanPageStatus::Ok;
}

}  // namespace tovu
