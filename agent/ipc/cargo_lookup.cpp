/*
 * Builds the JSON requests for looking up a transaction at the node and reads transactions out of
 * hex text. The replies are scanned as plain text, not parsed into a tree. Both hex readers end in
 * DecodeWholeTransaction, which accepts bytes only when one transaction uses them all, and they
 * leave the caller's transaction unchanged on failure.
 */
#include "agent/ipc/cargo_lookup.h"

#include "client/rpc/json_scan.h"
#include "core/bytes.h"

namespace tovu {
namespace {

bool DecodeWholeTransaction(ByteSpan bytes, Transaction& tx) {
    if (bytes.empty()) return false;
    ByteReader reader(bytes);
    uint64_t pos = 0;
    Transaction parsed;
    if (!reader.ReadTransaction(pos, parsed) || pos != bytes.size()) return false;
    tx = std::move(parsed);
    return true;
}

}  // namespace

// The hash is put between the quotes without escaping, so it must be checked as hex beforehand.
std::string GetBlockByHashRequest(std::string_view blockHash) {
    return R"({"method":"getblock","hash":")" + std::string(blockHash) + R"(","verbosity":1})";
}

std::string ListCargoRequest(uint64_t height) {
    return R"({"method":"listcargo","startheight":)" + std::to_string(height) + R"(,"maxblocks":1,"includehex":true})";
}

bool ReadBlockHeightOfGetBlockReply(std::string_view reply, uint64_t& height) {
    if (reply.size() <= 6 || ContainsErrorKey(reply)) return false;
    return JsonFindUnsigned(reply, "height", height);
}

bool FindTransactionHex(std::string_view reply, std::string_view txid, Transaction& tx) {
    const std::string entry = "\"txid\":\"" + std::string(txid) + "\"";
    const size_t match = reply.find(entry);
    if (match == std::string_view::npos) return false;
    // The next "txid" key marks where this entry ends. With the entry at 100 and the next at 500,
    // a "hex" key at 520 belongs to another transaction and is refused; one at 180 is accepted,
    // and its digits start at 187.
    const size_t nextTxid = reply.find("\"txid\":\"", match + entry.size());
    constexpr std::string_view kHexKey = "\"hex\":\"";
    const size_t hexKey = reply.find(kHexKey, match);
    if (hexKey == std::string_view::npos || (nextTxid != std::string_view::npos && hexKey > nextTxid)) return false;
    const size_t begin = hexKey + kHexKey.size();
    const size_t end = reply.find('"', begin);
    if (end == std::string_view::npos) return false;
    const std::string_view hex = reply.substr(begin, end - begin);
    if (hex.size() % 2 != 0) return false;
    for (char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    Bytes bytes;
    if (!HexDecode(hex, bytes)) return false;
    return DecodeWholeTransaction(bytes, tx);
}

TransactionHexStatus ParseCanonicalTransactionHex(std::string_view hex, Transaction& tx) {
    Bytes bytes;
    if (hex.empty() || !HexDecode(hex, bytes)) return TransactionHexStatus::BadHex;
    Transaction parsed;
    // Writing the transaction out again and comparing refuses bytes that parse but are not the
    // form SerializeTransaction produces.
    if (!DecodeWholeTransaction(bytes, parsed) || SerializeTransaction(parsed) != bytes)
        return TransactionHexStatus::BadTransaction;
    tx = std::move(parsed);
    return TransactionHexStatus::Ok;
}

}  // namespace tovu
