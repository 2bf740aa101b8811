/*
 * Ties the RPC server to the node context. One function builds the chain reads behind the tip
 * services, the other gives the dispatcher one handler per method id. The closures refer to the
 * context instead of copying it, so they see its pointers and network calls as they stand when a
 * request arrives. Each handler just forwards to its Handle function, and block submission also
 * gets a way back into the server to announce a new tip.
 */
#include "node/rpc/node_methods.h"

#include "core/bytes.h"
#include "core/cargo_fee.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/rpc/block_methods.h"
#include "node/rpc/cargo_methods.h"
#include "node/rpc/chain_status_methods.h"
#include "node/rpc/mining_methods.h"
#include "node/rpc/peer_methods.h"
#include "node/rpc/rich_list_methods.h"
#include "node/rpc/wallet_methods.h"

namespace tovu {

RPCTipServices MakeTipServices(const NodeContext& node) {
    RPCTipServices services;
    // The pointer is copied now, while the reads below look the context up on each call, so
    // chainMutex must be set before this runs.
    services.chainMutex = node.chainMutex;
    services.readTip = [&node](Hash256& hash, uint64_t& height) {
        // Without an initialized chain there is no tip to report, and both outputs stay as the
        // caller left them.
        if (!node.chain->IsInitialized()) return false;
        hash = node.chain->TipHash();
        height = node.chain->TipHeight();
        return true;
    };
    services.readBlockCounts = [&node](uint64_t height, uint64_t& txCount, uint64_t& cargoCount) {
        Hash256 hash{};
        Bytes bytes;
        Block block;
        // Height to active hash, hash to stored bytes, bytes to block: the first step that fails
        // ends the chain, before either count is written.
        if (!node.chain->ActiveHashAt(height, hash) || !node.store->ReadBlock(hash, bytes) ||
            !ByteReader(bytes).ReadBlock(block)) {
            return false;
        }
        txCount = block.transactions.size();
        cargoCount = 0;
        for (const Transaction& tx : block.transactions) {
            // A transaction counts once however much cargo it has: 5 transactions, 2 of them with
            // cargo, give txCount 5 and cargoCount 2.
            if (HasCargo(tx)) ++cargoCount;
        }
        return true;
    };
    // Do not call this with chainMutex held: the network's status call takes that mutex itself,
    // and a std::mutex cannot be locked twice by one thread.
    services.readSyncFlags = [&node](bool& synced, bool& miningReady) {
        // A context without a status call reports the flags of a fresh SyncStatus; calling an
        // empty std::function would throw.
        const SyncStatus status = node.network.syncStatus ? node.network.syncStatus() : SyncStatus{};
        synced = status.synced;
        miningReady = status.miningReady;
    };
    return services;
}

void InstallNodeMethods(RPCServer& server, const NodeContext& node) {
    RPCDispatcher& dispatcher = server.Dispatcher();
    dispatcher.SetHandler(RPCHandlerId::GetBlockchainInfo,
                          [&node](const RequestParams&) { return HandleGetBlockchainInfo(node); });
    dispatcher.SetHandler(RPCHandlerId::GetMiningInfo,
                          [&node](const RequestParams&) { return HandleGetMiningInfo(node); });
    dispatcher.SetHandler(RPCHandlerId::GetFeeInfo, [&node](const RequestParams&) { return HandleGetFeeInfo(node); });
    dispatcher.SetHandler(RPCHandlerId::GetBlockTemplate,
                          [&node](const RequestParams& params) { return HandleGetBlockTemplate(node, params); });
    // The inner callback lets HandleSubmitBlock report a changed tip without depending on the
    // server type.
    dispatcher.SetHandler(RPCHandlerId::SubmitBlock, [&node, &server](const RequestParams& params) {
        return HandleSubmitBlock(node, params, [&server] { server.NotifyTipChanged(); });
    });
    dispatcher.SetHandler(RPCHandlerId::SendRawTransaction,
                          [&node](const RequestParams& params) { return HandleSendRawTransaction(node, params); });
    dispatcher.SetHandler(RPCHandlerId::ListWalletUnspent,
                          [&node](const RequestParams& params) { return HandleListWalletUnspent(node, params); });
    dispatcher.SetHandler(RPCHandlerId::ScanWalletTransactions,
                          [&node](const RequestParams& params) { return HandleScanWalletTransactions(node, params); });
    dispatcher.SetHandler(RPCHandlerId::GetAddressBalance,
                          [&node](const RequestParams& params) { return HandleGetAddressBalance(node, params); });
    dispatcher.SetHandler(RPCHandlerId::GetRichList,
                          [&node](const RequestParams& params) { return HandleGetRichList(node, params); });
    dispatcher.SetHandler(RPCHandlerId::GetPeerInfo, [&node](const RequestParams&) { return HandleGetPeerInfo(node); });
    dispatcher.SetHandler(RPCHandlerId::AddNode,
                          [&node](const RequestParams& params) { return HandleAddNode(node, params); });
    dispatcher.SetHandler(RPCHandlerId::SetUpnp,
                          [&node](const RequestParams& params) { return HandleSetUpnp(node, params); });
    dispatcher.SetHandler(RPCHandlerId::GetBlock,
                          [&node](const RequestParams& params) { return HandleGetBlock(node, params); });
    dispatcher.SetHandler(RPCHandlerId::GetBlockSummary,
                          [&node](const RequestParams& params) { return HandleGetBlockSummary(node, params); });
    dispatcher.SetHandler(RPCHandlerId::GetTransaction,
                          [&node](const RequestParams& params) { return HandleGetTransaction(node, params); });
    dispatcher.SetHandler(RPCHandlerId::ListCargo,
                          [&node](const RequestParams& params) { return HandleListCargo(node, params); });
}

}  // namespace tovu
