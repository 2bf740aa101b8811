#pragma once
// Both sides of a wallet's exchange with a fake node, as the node writes and the wallet sends them: scan replies
// holding given transactions, and the transaction in a sendrawtransaction request. Header-only, on consensus
// code alone, so every test program that fakes a node can use it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/hash.h"
#include "core/transaction.h"
#include "core/types.h"

namespace tovu::test {

struct ScannedTx {
    Transaction tx;
    uint64_t height = 0;
    Hash256 blockHash{};
};

// scanwallettransactions' result with the transactions in order.
inline std::string ScanReplyBody(uint64_t tipHeight, uint64_t nextHeight, const std::vector<ScannedTx>& transactions) {
    std::string text = "{\"result\":{\"tipheight\":" + std::to_string(tipHeight) + ",\"tiphash\":\"" +
                       std::string(64, 'a') + "\",\"nextheight\":" + std::to_string(nextHeight) + ",\"transactions\":[";
    for (size_t i = 0; i < transactions.size(); ++i) {
        const ScannedTx& s = transactions[i];
        if (i > 0) text += ',';
        text += "{\"txid\":\"" + HexEncode(ComputeTxid(s.tx)) + "\",\"blockhash\":\"" + HexEncode(s.blockHash) +
                "\",\"height\":" + std::to_string(s.height) + ",\"index\":" + std::to_string(i + 1) +
                ",\"coinbase\":false,\"hex\":\"" + HexEncode(SerializeTransaction(s.tx)) + "\"}";
    }
    return text + "]}}";
}

// The transaction in a sendrawtransaction request body; fails the calling test when there is none.
inline Transaction SentTransaction(const std::string& body) {
    Transaction tx;
    const std::string key = "\"tx\":\"";
    const size_t start = body.find(key);
    Bytes bytes;
    if (start == std::string::npos || body.size() < start + key.size() + 2 ||
        !HexDecode(body.substr(start + key.size(), body.size() - start - key.size() - 2), bytes)) {
        ADD_FAILURE() << "no transaction in " << body.substr(0, 80);
        return tx;
    }
    uint64_t pos = 0;
    EXPECT_TRUE(ByteReader(bytes).ReadTransaction(pos, tx));
    EXPECT_EQ(pos, bytes.size());
    return tx;
}

}  // namespace tovu::test
