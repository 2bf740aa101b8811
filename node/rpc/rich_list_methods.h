#pragma once
// "getrichlist": the commitments of the coin set ranked by what they hold, with the totals of the set.
#include <cstdint>
#include <string>

#include "node/chain/coin_queries.h"
#include "node/rpc/node_context.h"
#include "node/rpc/request_params.h"

namespace tovu {

inline constexpr uint64_t kDefaultRichListCount = 25;
inline constexpr uint64_t kMaxRichListCount = 250;

// Larger balance first; equal balances by ascending commitment bytes. Commitments are distinct, so the order is
// total and every sort gives the same ranking.
bool RichListOrder(const RichListEntry& a, const RichListEntry& b);

std::string HandleGetRichList(const NodeContext& node, const RequestParams& params);

}  // namespace tovu
