#pragma once
// The methods through which miners and wallets hand work to the node: "getblocktemplate", "submitblock",
// "sendrawtransaction" and "getfeeinfo". Each returns the whole reply body; no refusal changes any state.
#include <functional>
#include <string>

#include "node/rpc/node_context.h"
#include "node/rpc/request_params.h"

namespace tovu {

// A block template paying "payoutcommitment", or the node-not-synced body while the mining gate is closed.
std::string HandleGetBlockTemplate(const NodeContext& node, const RequestParams& params);
// Accepts "block" into the chain store and relays it. `notifyTipChanged` runs, with no lock held, when the block
// became the tip.
std::string HandleSubmitBlock(const NodeContext& node, const RequestParams& params,
                              const std::function<void()>& notifyTipChanged);
// Admits "tx" to the mempool and relays it.
std::string HandleSendRawTransaction(const NodeContext& node, const RequestParams& params);
std::string HandleGetFeeInfo(const NodeContext& node);

}  // namespace tovu
