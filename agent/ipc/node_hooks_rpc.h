#pragma once
// The agent's node hooks built on one RPC client: each sends the node one or a few requests and reads the compact
// replies by exact byte patterns. The client (and, for the outputs hook, the commitment) must outlive the hooks.
#include <set>
#include <string_view>
#include <vector>

#include "agent/ipc/session/node_hooks.h"
#include "client/rpc/rpc_client.h"
#include "client/wallet_node_calls.h"
#include "core/types.h"

namespace tovu {

FeeInfoHook MakeFeeInfoHook(const RPCClient& client);
ChainHeightHook MakeChainHeightHook(const RPCClient& client);
CargoLookupHook MakeCargoLookupHook(const RPCClient& client);
ListOutputsHook MakeListOutputsHook(const RPCClient& client, const Bytes& commitment);
HistoryChainInfoHook MakeHistoryChainInfoHook(const RPCClient& client);
HistoryChainScanHook MakeHistoryChainScanHook(const RPCClient& client);
BroadcastHook MakeBroadcastHook(const RPCClient& client);

// The reply readers behind the hooks, apart so that every reply shape can be checked without a node.
NodeFeeInfo ReadFeeInfoReply(std::string_view reply);
// A reply that is exactly {"error":"<code>"} with a plain string code and only white space after it.
bool IsBareErrorObject(std::string_view reply);
// The broadcast result of a status-0 reply to sendrawtransaction of a transaction with this txid hex.
BroadcastResult ReadBroadcastReply(std::string_view reply, std::string_view txidHex);
// Folds one page of a history scan: outputs paying `commitment` join the owned set, inputs spending them leave
// it, and each transaction the wallet signed, or that pays the wallet or spends its outputs, becomes an entry.
// False once the entries pass their bound.
bool FoldHistoryScanPage(ByteSpan commitment, const std::vector<WalletScanTransaction>& page, std::set<OutPoint>& owned,
                         std::vector<HistoryChainEntry>& entries);

}  // namespace tovu
