// tovud, the full node: loads the chain from its store, serves the loopback RPC interface and runs the
// maintenance loop until the process is ended from outside. Every chain change is one committed store
// transaction, so a killed node restarts from its last committed tip; there is no orderly shutdown.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "core/chain_params.h"
#include "core/platform/socket.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/mempool.h"
#include "node/p2p/upnp_manager.h"
#include "node/rpc/node_config.h"
#include "node/rpc/node_context.h"
#include "node/rpc/node_methods.h"
#include "node/rpc/node_options.h"
#include "node/rpc/node_startup.h"
#include "node/rpc/node_version.h"
#include "node/rpc/rpc_server.h"

namespace {

constexpr tovu::RPCServerOptions kNodeRpcOptions{32, 15000};
constexpr int64_t kMaintenancePeriodSeconds = 10;

}  // namespace

int main(int argc, char** argv) {
    using namespace tovu;
    IgnoreBrokenPipe();
    // A parent reading the node through a pipe sees every line at once.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::cout << std::unitbuf;

    const ChainParams& params = ActiveParams();
    NodeOptions options;
    if (!ParseNodeCommandLine(argc, argv, options, params.genesisHash, std::cout, std::cerr)) return 1;
    if (!ReadNodeConfigFile(options, std::cerr)) return 1;
    if (!ValidateLaunchParams(params)) {
        std::cerr << "ERROR: mainnet launch parameters failed validation; refusing to start\n";
        return 1;
    }

    std::cout << NodeVersionLine() << '\n';
    std::cout << "data directory=" << options.dataDir << '\n';
    std::cout << "P2P port=" << options.p2pPort << '\n';
    std::cout << "RPC port=" << options.rpcPort << '\n';
    for (const NetworkEndpoint& peer : options.peers) std::cout << "connect=" << peer.ToString() << '\n';

    ChainStore store;
    ChainState chain(params);
    if (!LoadNodeChain(options.dataDir, options.checkpointSkipSigs, params, store, chain, std::cout, std::cerr)) {
        return 1;
    }

    std::mutex chainMutex;
    Mempool mempool(kNodeMempoolLimits);
    mempool.cargoFeePerByte = options.cargoFeePerByte;
    std::cout << "cargo fee policy: " << mempool.cargoFeePerByte
              << " base units per encrypted cargo byte (relay/miner policy)\n";

    std::atomic<bool> gateNeedsPeers{false};
    NodeContext node;
    node.store = &store;
    node.chain = &chain;
    node.chainMutex = &chainMutex;
    node.mempool = &mempool;
    node.network = PeerCountNetwork(
        chain, chainMutex, [] { return uint64_t{0}; }, [&gateNeedsPeers] { return gateNeedsPeers.load(); });

    RPCServer rpc(MakeTipServices(node), kNodeRpcOptions);
    InstallNodeMethods(rpc, node);
    UPnPManager upnp(options.p2pPort);
    if (options.upnp) upnp.SetEnabled(true);
    node.upnp = &upnp;

    if (!rpc.Start(options.rpcPort)) {
        std::cerr << "ERROR: failed to start RPC listener on port " << options.rpcPort << '\n';
        return 1;
    }
    std::cout << "RPC listening on " << options.rpcPort << '\n';

    const std::vector<NetworkEndpoint> peers = NodePeerList(options, IsLaunchedMainnet(params), BuiltinSeedEndpoints());
    gateNeedsPeers = !peers.empty() && !options.mineWithoutPeers;

    for (;;) SleepSeconds(kMaintenancePeriodSeconds);
}
