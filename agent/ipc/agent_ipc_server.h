#pragma once
// The wallet agent's pipe server: the local pipe with its frames (IpcPipeServer), the request envelope and the
// dispatch of the fourteen methods to the state store, with the node reached only through the hooks.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ipc/ipc_envelope.h"
#include "agent/ipc/pipe_server.h"
#include "agent/ipc/session/node_hooks.h"
#include "agent/state/agent_state_store.h"
#include "core/network_type.h"

namespace tovu {

struct ChainParams;

// Replaces the token file of one token name ("read", "prepare", "authorize", "submit", "admin"); true when the
// file holds a fresh token and the old one no longer works.
using TokenRotationHook = std::function<bool(const std::string& name)>;

// Orders confirmed history entries by height, highest first, keeping the order of entries of equal height.
void SortHistoryEntries(std::vector<WalletTransactionRecord>& entries);

class AgentSafeIpcServer {
  public:
    AgentSafeIpcServer(AgentStateStore* store, NetworkType network, const ChainParams* params,
                       ListOutputsHook listOutputs, BroadcastHook broadcast, TokenRotationHook rotation,
                       IpcServerOptions options);
    ~AgentSafeIpcServer() = default;
    AgentSafeIpcServer(const AgentSafeIpcServer&) = delete;
    AgentSafeIpcServer& operator=(const AgentSafeIpcServer&) = delete;

    // The five hooks assigned after construction; empty ones make their methods answer as without a node.
    CargoLookupHook cargoLookupHook;
    FeeInfoHook feeInfoHook;
    ChainHeightHook chainHeightHook;
    HistoryChainInfoHook historyChainInfoHook;
    HistoryChainScanHook historyChainScanHook;

    bool Start(const std::string& pipeName, std::string& error) { return pipe_.Start(pipeName, error); }
    bool ServeOnce(std::string& error) { return pipe_.ServeOnce(error); }
    void Stop() { pipe_.Stop(); }

    // A reply of 1 to 2097152 bytes for any request text.
    std::string HandleRequest(std::string_view request);
    std::string Dispatch(std::string_view request);

  private:
    std::string WalletInfo(const IpcEnvelope& request, bool balance);
    std::string WalletHistory(const IpcEnvelope& request);
    std::string PolicyGet(const IpcEnvelope& request);
    std::string TxStatus(const IpcEnvelope& request);
    std::string AuditRead(const IpcEnvelope& request);
    std::string CargoRead(const IpcEnvelope& request);
    std::string TxPrepare(const IpcEnvelope& request);
    std::string HandleProposalAction(const IpcEnvelope& request, uint32_t capability);
    std::string PolicyUpdate(const IpcEnvelope& request);
    std::string SessionRevoke(const IpcEnvelope& request);
    std::string SessionRotate(const IpcEnvelope& request);

    AgentStateStore* store_;
    NetworkType network_;
    const ChainParams* params_;
    ListOutputsHook listOutputsHook_;
    BroadcastHook broadcastHook_;
    TokenRotationHook tokenRotationHook_;
    IpcPipeServer pipe_;
};

}  // namespace tovu
