#pragma once
// What the new-tip record and "waitfornewblock" read from the rest of the node, and the reply fragments they
// build from it. Start-up fills the services from the chain state, the chain store and the P2P server.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/types.h"
#include "node/rpc/request_params.h"

namespace tovu {

struct RPCTipServices {
    // The node's chain mutex, held around every chain read below; taken before the RPC tip mutex, never after.
    std::mutex* chainMutex = nullptr;
    // With the chain mutex held: the active tip's hash and height; false when the chain is not initialised.
    std::function<bool(Hash256& hash, uint64_t& height)> readTip;
    // With the chain mutex held: the number of transactions (coinbase included) of the active-chain block at
    // that height and how many of them carry cargo; false when the block cannot be found, read or parsed.
    std::function<bool(uint64_t height, uint64_t& txCount, uint64_t& cargoCount)> readBlockCounts;
    // With no RPC lock held: the synced flag and the mining gate of a fresh synchronisation status.
    std::function<void(bool& synced, bool& miningReady)> readSyncFlags;
};

// How long "waitfornewblock" sleeps without a usable "timeout", and the most it ever sleeps.
inline constexpr uint64_t kDefaultTipWaitMs = 1000;
inline constexpr uint64_t kMaxTipWaitMs = 60000;

// The request's "timeout" in milliseconds, capped at the maximum; the default when it is absent or not an
// unsigned number (a fraction counts by its whole part).
uint64_t ReadTipWaitTimeoutMs(const RequestParams& params);

// ,"synced":B,"miningready":B from a fresh status. Call with no RPC lock held.
std::string SyncFieldsJson(const RPCTipServices& services);

// ,"txcount":N,"cargocount":M for the active-chain block at the height; both 0 when it cannot be read. The
// caller holds the chain mutex.
std::string BlockSummaryJson(const RPCTipServices& services, uint64_t height);

}  // namespace tovu
