// The wallet programs' readers of node replies. Besides not crashing, what a reader accepts must hold to its
// limits: at most 1000 outputs with sums within the money limit, at most 256 scanned transactions whose ids match,
// and an accepted broadcast only with a 64-digit txid.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "client/rpc/json_scan.h"
#include "client/wallet_node_calls.h"
#include "core/amount.h"
#include "core/hash.h"

namespace tovu::fuzz {
namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckUnspent(std::string_view reply) {
    const Bytes commitment(32, 0x11);
    std::vector<WalletOutput> outputs;
    WalletBalance balance;
    if (!ParseListWalletUnspentReply(reply, commitment, outputs, balance)) return;
    Require(outputs.size() <= kMaxUnspentOutputs);
    Require(balance.confirmed <= MAX_MONEY && balance.spendable <= balance.confirmed);
    for (const WalletOutput& o : outputs) {
        Require(o.value <= MAX_MONEY && o.ownerCommitment == commitment);
        Require(o.confirmed || o.confirmations == 0);
    }
}

void CheckScan(std::string_view reply) {
    uint64_t tip = 0;
    uint64_t next = 0;
    std::vector<WalletScanTransaction> page;
    if (!ParseScanWalletTransactionsReply(reply, tip, next, page)) return;
    Require(page.size() <= kMaxScanPageTransactions && (next <= tip || next - tip == 1));
    for (const WalletScanTransaction& t : page) Require(ComputeTxid(t.tx) == t.txid);
}

void CheckSend(std::string_view reply) {
    std::string status;
    std::string txid;
    if (!ParseSendRawTransactionReply(reply, status, txid)) return;
    Require(status == "accepted" && txid.size() == 64);
}

void CheckScanners(std::string_view text) {
    bool flag = false;
    uint64_t number = 0;
    std::string value;
    JsonFindBool(text, "a", flag);
    JsonFindUnsigned(text, "a", number);
    if (JsonFindString(text, "a", value, 16)) Require(value.size() <= 16 && value.find('"') == std::string::npos);
}

}  // namespace
}  // namespace tovu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    tovu::fuzz::CheckUnspent(reply);
    tovu::fuzz::CheckScan(reply);
    tovu::fuzz::CheckSend(reply);
    tovu::fuzz::CheckScanners(reply);
    return 0;
}
