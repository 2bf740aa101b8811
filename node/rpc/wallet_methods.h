#pragma once
// The methods the wallet programs build on, which keep no chain of their own: "listwalletunspent" (the coins of
// one ownership commitment), "scanwallettransactions" (a page of the active chain's transactions that pay or
// spend it) and "getaddressbalance" (the balance of one address, optionally with its coins). All three read the
// coin set and the stored blocks; pooled transactions add no coins here, and only "listwalletunspent" leaves out
// the coins they spend, so that a wallet can pay again before the next block.
#include <cstddef>
#include <cstdint>
#include <string>

#include "node/rpc/node_context.h"
#include "node/rpc/request_params.h"

namespace tovu {

// Most coins one reply lists; beyond it the list is cut without a mark.
inline constexpr uint64_t kWalletCoinListLimit = 1000;
// Most blocks, and the default, of one scan page.
inline constexpr uint64_t kMaxScanBlocks = 16;
// Most matching transactions and most bytes of the result object of one scan page.
inline constexpr size_t kMaxScanTransactions = 256;
inline constexpr size_t kMaxScanResultBytes = 2097152;

std::string HandleListWalletUnspent(const NodeContext& node, const RequestParams& params);
std::string HandleScanWalletTransactions(const NodeContext& node, const RequestParams& params);
std::string HandleGetAddressBalance(const NodeContext& node, const RequestParams& params);

}  // namespace tovu
