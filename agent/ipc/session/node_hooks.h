#pragma once
// What the agent learns from the node and how it broadcasts: the records the node hooks fill and the hooks'
// call shapes. The session and the state store take hooks as arguments and never reach the node themselves; the
// pipe server's library builds the hooks on its RPC client. None of the hooks throws for a node failure or an
// unreadable reply: each answers through its result.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/transaction.h"
#include "core/types.h"
#include "wallet/wallet_output.h"
#include "wallet/wallet_record.h"

namespace tovu {

// The node's cargo fee policy. `ok`: the surcharge was read. `methodMissing`: the node has no cargo fee policy
// (it does not know getfeeinfo, or its reply names no surcharge); the caller then charges no surcharge. Both
// false: the node could not be asked, and a cargo payment is refused.
struct NodeFeeInfo {
    bool ok = false;
    bool methodMissing = false;
    uint64_t surchargePerByte = 0;
};

// One transaction to fetch for its cargo: by txid within a block named by hash (`byHeight` false, `height`
// ignored) or by height (`byHeight` true, `blockHash` ignored).
struct CargoLookup {
    std::string txid;       // 64 lower-case hex digits
    std::string blockHash;  // as the client gave it, already checked to be 64 hex digits
    bool byHeight = false;
    uint64_t height = 0;
};

// What the chain says about one history record. The caller starts it all false and zero; the hook only sets.
struct HistoryChainInfo {
    bool cargoKnown = false;
    bool hasCargo = false;
    bool timestampKnown = false;
    uint64_t timestamp = 0;  // seconds since 1970, of the record's block
};

// One transaction of the active chain that concerns the wallet.
struct HistoryChainEntry {
    Hash256 txid{};
    Hash256 blockHash{};
    uint64_t height = 0;
    // The codes of WalletTransactionRecord: incoming, outgoing, to self.
    uint8_t direction = kWalletDirectionIncoming;
    // Incoming: what the outputs pay the wallet. Outgoing: what they pay other commitments. To self: the value of
    // output 0 (0 without outputs).
    uint64_t amount = 0;
    // The declared fee when the wallet signed the transaction, else 0.
    uint64_t fee = 0;
    bool hasCargo = false;

    friend bool operator==(const HistoryChainEntry&, const HistoryChainEntry&) = default;
};

// A whole-chain scan for the wallet: the tip seen and the concerning transactions in chain order.
struct HistoryChainScan {
    uint64_t tipHeight = 0;
    std::vector<HistoryChainEntry> entries;
};

// Bounds of one history scan.
inline constexpr uint64_t kHistoryScanBlocksPerPage = 16;
inline constexpr uint64_t kHistoryScanMaxPages = 1000000;
inline constexpr size_t kHistoryScanMaxEntries = 100000;

// The answer of a broadcast. Only Accepted means the node holds the transaction under its txid; NotBroadcast
// means it certainly does not (no connection, or a bare refusal); anything else is Uncertain.
enum class BroadcastResult : uint8_t {
    Accepted = 0,
    NotBroadcast = 1,
    Uncertain = 2,
};

using FeeInfoHook = std::function<NodeFeeInfo()>;
// The tip height; false when the node cannot be asked or names none.
using ChainHeightHook = std::function<bool(uint64_t& height)>;
// The transaction with its cargo; false with "block not found" or "transaction not found" in `error`.
using CargoLookupHook = std::function<bool(const CargoLookup& lookup, Transaction& tx, std::string& error)>;
// The wallet's unspent outputs in the node's order; false leaves `outputs` untouched.
using ListOutputsHook = std::function<bool(std::vector<WalletOutput>& outputs)>;
// True when at least one fact about the record was learnt.
using HistoryChainInfoHook = std::function<bool(const WalletTransactionRecord& record, HistoryChainInfo& info)>;
// Scans the whole active chain for `commitment`; on false the partial result is not to be used.
using HistoryChainScanHook = std::function<bool(ByteSpan commitment, HistoryChainScan& scan)>;
// Sends a signed transaction to the node.
using BroadcastHook = std::function<BroadcastResult(const Transaction& tx)>;

}  // namespace tovu
