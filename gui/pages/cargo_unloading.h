#pragma once
// Unloading received cargo: the wallet's transactions are scanned through the node, every cargo this wallet can
// open is decrypted and its files are written into one folder per transaction under the unload folder. These
// job functions block on the node and run on background threads; the wallet is unlocked with the password only
// inside them and locked again before they return.
#include <cstdint>
#include <string>
#include <string_view>

#include "client/wallet_node_calls.h"
#include "core/types.h"
#include "gui/shell/app.h"

namespace tovu {
class Wallet;
}

namespace tovu::gui {

inline constexpr int32_t kUnloadRpcTimeoutMs = 8000;
inline constexpr uint64_t kUnloadScanBlocks = kScanPageMaxBlocks;

// Every cargo of the wallet's transactions on the chain.
bool UnloadAllCargo(Wallet& wallet, uint16_t rpcPort, std::string_view password, const std::string& folder,
                    UnloadResult& result, std::string& error);

// The cargo of one transaction in the block at `height`.
bool UnloadTxCargo(Wallet& wallet, uint16_t rpcPort, std::string_view password, const std::string& folder,
                   uint64_t height, const Hash256& txid, UnloadResult& result, std::string& error);

// One scanned transaction with the unlocked wallet: counts it, and writes the files of cargo it can open.
bool UnloadCargoToFolder(const Wallet& wallet, const WalletScanTransaction& tx, const std::string& folder,
                         UnloadResult& result, std::string& error);

}  // namespace tovu::gui
