#pragma once
// The wallet programs' four node calls: the request bodies they send and the readers of the node's compact
// replies. Every reader refuses a reply that contains "error", never hands back a partial list, and writes its
// lists and sums only on success.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/transaction.h"
#include "core/types.h"
#include "wallet/wallet_output.h"

namespace tovu {

class RPCClient;
enum class RPCCallStatus : uint8_t;

enum class FeeInfoStatus : int32_t {
    Ok = 0,
    NoFeePolicy = 1,  // the node has no cargo fee policy: no surcharge is due
    Failed = 2,
};

struct FeeInfoReply {
    FeeInfoStatus status = FeeInfoStatus::Failed;
    uint64_t cargoSurchargePerByte = 0;  // base units per cargo byte; meaningful only with Ok
};

struct WalletScanTransaction {
    Transaction tx;
    Hash256 txid{};  // equal to ComputeTxid of tx
    Hash256 blockHash{};
    uint64_t height = 0;
    uint64_t index = 0;  // position in the block
};

// Limits of the replies and lists the readers accept.
inline constexpr size_t kMaxUnspentReplyBytes = 1048576;
inline constexpr size_t kMaxUnspentOutputs = 1000;
inline constexpr size_t kMaxSendReplyBytes = 65536;
inline constexpr size_t kMaxScanReplyBytes = 3145728;
inline constexpr size_t kMaxScanPageTransactions = 256;

// Asks the node for its cargo fee policy with its own client and a 5000 ms time-out.
FeeInfoReply RequestFeeInfo(const std::string& host, uint16_t port);

std::string MakeListWalletUnspentRequest(ByteSpan commitment);
// `commitment` must be 32 bytes; each output's owner commitment is a copy of it.
bool ParseListWalletUnspentReply(std::string_view reply, ByteSpan commitment, std::vector<WalletOutput>& outputs,
                                 WalletBalance& balance);

std::string MakeSendRawTransactionRequest(const Transaction& tx);
// Accepted only with status "accepted" and a txid of 64 hex digits; the status and txid texts are stored as soon
// as they are read, even when a later check fails.
bool ParseSendRawTransactionReply(std::string_view reply, std::string& status, std::string& txid);
// Of a send whose reply was no acceptance: whether the node may have taken it all the same. Only an error the node
// wrote is a refusal; once the request has left, any other ending may hide an acceptance, whose spends the node no
// longer offers, so that a second send would pick other coins and pay twice.
bool SendMayHaveLanded(RPCCallStatus call, std::string_view reply);

std::string MakeScanWalletTransactionsRequest(ByteSpan commitment, uint64_t startHeight, uint64_t maxBlocks);
// The tip and next heights are stored as soon as they are read; every transaction must decode canonically and
// match its txid.
bool ParseScanWalletTransactionsReply(std::string_view reply, uint64_t& tipHeight, uint64_t& nextHeight,
                                      std::vector<WalletScanTransaction>& transactions);

// The highest tip a scan follows. A chain that long is centuries of blocks away; a node that claims more would
// keep a scan paging, a block at a time, for ever.
inline constexpr uint64_t kMaxScanTipHeight = uint64_t{1} << 32;
inline constexpr const char* kNodeReplyInvalidText = "node reply invalid";
// The most blocks one page may cover.
inline constexpr uint64_t kScanPageMaxBlocks = 16;

enum class ScanPageStatus {
    Ok,
    CallFailed,  // no acceptable reply came
    ErrorReply,  // the reply contains "error"
    Malformed,   // the reader refused it
    TipInvalid,  // the page's tip is beyond kMaxScanTipHeight
    NoProgress,  // the next height is not above the start
};

// One page of a wallet scan from `start`: asked for, read, and checked to be a page a scan can go on from. On
// anything but Ok the outputs are as the reader left them and must not be used.
ScanPageStatus FetchScanPage(const RPCClient& client, ByteSpan commitment, uint64_t start, uint64_t maxBlocks,
                             uint64_t& tipHeight, uint64_t& nextHeight, std::vector<WalletScanTransaction>& page);

}  // namespace tovu
