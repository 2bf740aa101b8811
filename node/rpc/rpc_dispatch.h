#pragma once
// Turns one request text into one reply body: syntax check, method lookup, handler call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "node/rpc/request_params.h"

namespace tovu {

// One slot per handler. `getblock` has two: the full block and the summary.
enum class RPCHandlerId : uint8_t {
    GetBlockchainInfo,
    Version,
    GetFeeInfo,
    GetBlock,
    GetBlockSummary,
    GetPeerInfo,
    GetMiningInfo,
    WaitForNewBlock,
    GetBlockTemplate,
    SubmitBlock,
    SendRawTransaction,
    ListWalletUnspent,
    ScanWalletTransactions,
    GetTransaction,
    GetAddressBalance,
    GetRichList,
    ListCargo,
    AddNode,
    SetUpnp,
};
inline constexpr size_t kRPCHandlerCount = static_cast<size_t>(RPCHandlerId::SetUpnp) + 1;

// A handler gets a view over the whole request text and returns the complete reply body. Handlers of
// methods without parameters simply ignore the view.
using RPCHandler = std::function<std::string(const RequestParams&)>;

struct RPCMethodEntry {
    std::string_view name;
    RPCHandlerId handler;  // for `getblock`, the slot used when neither "height" nor "verbosity" is given
};

// The 18 method names in the order they are compared.
std::span<const RPCMethodEntry> RPCMethodTable();

// The "version" method's reply; it reads no server state.
std::string HandleVersion();

class RPCDispatcher {
  public:
    // Starts with only the "version" handler installed; every other method answers method-not-found
    // until its handler is set.
    RPCDispatcher();

    // Installs or, with an empty callable, removes a handler. Not safe while Dispatch runs elsewhere:
    // set every handler before the server starts serving.
    void SetHandler(RPCHandlerId id, RPCHandler handler);

    // Never throws for bad input; an exception from a handler passes through.
    std::string Dispatch(std::string_view requestText) const;

  private:
    std::array<RPCHandler, kRPCHandlerCount> handlers_;
};

}  // namespace tovu
