/*
 * Finds a wallet's transactions through the local node, opens the cargo they carry and writes the
 * files to disk. Both entry points unlock the wallet first, then hold a guard that locks it again
 * on every way out. One walks the chain page by page, the other reads a single block, and both
 * hand each chosen transaction to the same routine. That routine adds to the caller's result as it
 * goes, so after an error the counts still show what was done.
 */
#include "gui/pages/cargo_unloading.h"

#include <cctype>
#include <vector>

#include "client/rpc/rpc_client.h"
#include "core/hash.h"
#include "gui/pages/page_rules.h"
#include "gui/pages/wallet_unlock.h"
#include "gui/shell/platform_files.h"
#include "wallet/cargo_open.h"
#include "wallet/cargo_unload.h"
#include "wallet/wallet.h"

namespace tovu::gui {
namespace {

// Steps shared by both unloads: the wallet's commitment, the unlock and the client.
bool Begin(Wallet& wallet, std::string_view password, Hash256& commitment, std::string& error) {
    // The commitment comes from the public signing key and is computed while the wallet is still
    // locked.
    commitment = ConsensusSha256(wallet.SigningPublicKey());
    if (!wallet.Unlock(PasswordBytes(password))) {
        // The callers create their LockOnExit only after Begin succeeds, so the failure path has
        // to lock the wallet itself.
        wallet.Lock();
        error = "Wrong wallet password.";
        return false;
    }
    return true;
}

// The outputs count only when this returns true; a failed call skips the parsing.
bool ScanPage(const RPCClient& client, const Hash256& commitment, uint64_t start, uint64_t blocks, uint64_t& tip,
              uint64_t& next, std::vector<WalletScanTransaction>& txs) {
    std::string reply;
    const ByteSpan c(commitment.data(), commitment.size());
    return client.Call(MakeScanWalletTransactionsRequest(c, start, blocks), reply) &&
           ParseScanWalletTransactionsReply(reply, tip, next, txs);
}

}  // namespace

bool UnloadCargoToFolder(const Wallet& wallet, const WalletScanTransaction& tx, const std::string& folder,
                         UnloadResult& result, std::string& error) {
    // The counters narrow step by step: a transaction without cargo raises only examined, one with
    // cargo for another key also raises withCargo, and only opened cargo raises all three.
    result.examined += 1;
    std::vector<CargoFile> files;
    const CargoOpenResult opened = OpenCargo(wallet, tx.tx, files);
    if (opened == CargoOpenResult::NoCargo) return true;
    result.withCargo += 1;
    // Cargo that does not open is no error; returning true lets the scan go on.
    if (opened != CargoOpenResult::Opened) return true;
    result.opened += 1;
    const std::string txFolder = JoinPath(folder, CargoFolderName(tx.height, tx.txid));
    // The wallet's writer makes the folder owner-only, refuses one that another user could have planted, and puts
    // each file in place whole without following a name that is not a regular file.
    if (!WriteCargoFiles(txFolder, files, result.filesWritten, error)) {
        // Capitalised for display. The cast matters because toupper is undefined for negative char
        // values.
        if (!error.empty()) error[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(error[0])));
        return false;
    }
    return true;
}

bool UnloadAllCargo(Wallet& wallet, uint16_t rpcPort, std::string_view password, const std::string& folder,
                    UnloadResult& result, std::string& error) {
    Hash256 commitment{};
    if (!Begin(wallet, password, commitment, error)) return false;
    LockOnExit lock(wallet);
    const RPCClient client("127.0.0.1", rpcPort, kUnloadRpcTimeoutMs);
    result.folder = folder;
    uint64_t start = 0;
    for (;;) {
        uint64_t tip = 0, next = 0;
        std::vector<WalletScanTransaction> txs;
        const ScanPageStatus page = FetchScanPage(client, ByteSpan(commitment.data(), commitment.size()), start,
                                                  kUnloadScanBlocks, tip, next, txs);
        if (page != ScanPageStatus::Ok) {
            error = page == ScanPageStatus::TipInvalid ? "Node reply invalid: the node reports a tip beyond any chain."
                                                       : "Could not scan the chain. Is the node running?";
            return false;
        }
        for (const WalletScanTransaction& tx : txs)
            if (!UnloadCargoToFolder(wallet, tx, folder, result, error)) return false;
        // With 16-block pages and a tip of 20, the first page ends with next at 16 and the second
        // with 21, which is past the tip and ends the loop. The tip is read anew with each page,
        // so blocks that arrive during the scan are covered too.
        start = next;
        if (start > tip) return true;
    }
}

bool UnloadTxCargo(Wallet& wallet, uint16_t rpcPort, std::string_view password, const std::string& folder,
                   uint64_t height, const Hash256& txid, UnloadResult& result, std::string& error) {
    Hash256 commitment{};
    if (!Begin(wallet, password, commitment, error)) return false;
    LockOnExit lock(wallet);
    const RPCClient client("127.0.0.1", rpcPort, kUnloadRpcTimeoutMs);
    result.folder = folder;
    uint64_t tip = 0, next = 0;
    std::vector<WalletScanTransaction> txs;
    // Asks for one block starting at height, so there is no paging and next goes unused.
    if (!ScanPage(client, commitment, height, 1, tip, next, txs)) {
        error = "Could not read that block. Is the node running?";
        return false;
    }
    for (const WalletScanTransaction& tx : txs)
        if (tx.txid == txid) return UnloadCargoToFolder(wallet, tx, folder, result, error);
    // Reached when the block at that height no longer holds the txid, as can happen after a
    // reorganisation.
    error = "That transaction is no longer in the active chain.";
    return false;
}

}  // namespace tovu::gui
