#pragma once
// "listcargo": pages through the active chain and lists the transactions that carry cargo, optionally only those
// sent to or from one address, with sender, recipients, the cargo descriptor and, on request, the raw
// transaction so that a wallet can decrypt the cargo itself.
#include <string>

#include "node/rpc/node_context.h"
#include "node/rpc/request_params.h"

namespace tovu {

// The most result text one page may carry; a larger page is refused whole rather than cut.
inline constexpr size_t kMaxCargoResultBytes = 2097152;
inline constexpr uint64_t kDefaultCargoPageBlocks = 16;
inline constexpr uint64_t kMaxCargoPageBlocks = 64;

std::string HandleListCargo(const NodeContext& node, const RequestParams& params);

}  // namespace tovu
