// tovud, the full node: loads the chain from its store, listens for peers, serves the loopback RPC interface,
// dials the configured peers and runs the maintenance loop until the process is ended from outside. Every chain change
// is one committed store transaction, so a killed node restarts from its last committed tip; there is no orderly
// shutdown.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/chain_params.h"
#include "core/platform/randomx_memory.h"
#include "core/platform/socket.h"
#include "core/pow.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/mempool.h"
#include "node/chain/verification_pool.h"
#include "node/p2p/block_accepted_callback.h"
#include "node/p2p/p2p_options.h"
#include "node/p2p/p2p_server.h"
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
constexpr int kConnectModeAttempts = 10;
constexpr int kPeerAttempts = 3;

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
        WriteLine(std::cerr, "ERROR: mainnet launch parameters failed validation; refusing to start");
        return 1;
    }

    WriteLine(std::cout, NodeVersionLine());
    WriteLine(std::cout, "data directory=" + options.dataDir);
    WriteLine(std::cout, "P2P port=" + std::to_string(options.p2pPort));
    WriteLine(std::cout, "RPC port=" + std::to_string(options.rpcPort));
    for (const NetworkEndpoint& peer : options.peers) WriteLine(std::cout, "connect=" + peer.ToString());

    // The light cache asks for transparent huge pages, and the pool's fast mode reads the free memory. The cache
    // is made while this is the only thread, so that its memory is told apart from every other mapping.
    SetPowMemory(SystemRandomXMemory());
    PreparePowCache();
    ChainStore store;
    // Proof of work and signatures on every hardware thread, for recovery, header sync and block checks alike.
    VerificationPool verification(std::thread::hardware_concurrency(), kNodeHeaderPowCacheCapacity,
                                  SystemRandomXMiningBackend());
    ChainState chain(params);
    chain.UseVerificationPool(&verification);
    if (!LoadNodeChain(options.dataDir, options.checkpointSkipSigs, params, store, chain, std::cout, std::cerr)) {
        return 1;
    }
    // The cache exists since the start, also when a recovery in fast mode never hashed with it.
    RandomXPages pages{};
    if (PowCachePages(pages)) WriteLine(std::cout, RandomXPagesLine(pages));

    std::mutex chainMutex;
    Mempool mempool(kNodeMempoolLimits);
    mempool.cargoFeePerByte = options.cargoFeePerByte;
    WriteLine(std::cout, "cargo fee policy: " + std::to_string(mempool.cargoFeePerByte) +
                             " base units per encrypted cargo byte (relay/miner policy)");

    NodeContext node;
    node.store = &store;
    node.chain = &chain;
    node.chainMutex = &chainMutex;
    node.mempool = &mempool;

    // Installed once the RPC server exists; peer threads call the block callback before that, always with the
    // chain mutex held, so the notifier is written under it too.
    NewTipCallback newTip;
    P2POptions p2pOptions = DefaultP2POptions(options.maxInbound, options.maxInboundPerIp);
    p2pOptions.probeBack = options.probeBack;
    BlockAcceptedCallback onBlockAccepted = [&node, &newTip](const Block& block, ByteSpan serialized) {
        return OnBlockAccepted(node, block, newTip, std::cout, std::cerr, serialized);
    };
    P2PServer p2p(store, chain, chainMutex, std::move(onBlockAccepted), mempool, p2pOptions);
    // Set before the server starts, so every peer thread's block callback finds it.
    node.network = P2PServerNetwork(p2p);

    int listenError = 0;
    if (!p2p.Start(options.p2pPort, &listenError)) {
        WriteLine(std::cerr, "ERROR: failed to start P2P listener on port " + std::to_string(options.p2pPort));
        WriteLine(std::cerr, ListenerFailureCause(options.p2pPort, listenError));
        return 1;
    }
    WriteLine(std::cout, "P2P listening on " + std::to_string(options.p2pPort) +
                             " (maxinbound=" + std::to_string(p2pOptions.maxInbound) +
                             ", maxinboundperip=" + std::to_string(p2pOptions.maxInboundPerIp) + ")");

    RPCServer rpc(MakeTipServices(node), kNodeRpcOptions);
    InstallNodeMethods(rpc, node);
    UPnPManager upnp(options.p2pPort);
    if (options.upnp) upnp.SetEnabled(true);
    node.upnp = &upnp;
    {
        std::lock_guard lock(chainMutex);
        newTip = [&rpc](const Hash256& tipHash, uint64_t height) { rpc.RecordNewTip(tipHash, height); };
    }

    if (!rpc.Start(options.rpcPort, &listenError)) {
        WriteLine(std::cerr, "ERROR: failed to start RPC listener on port " + std::to_string(options.rpcPort));
        WriteLine(std::cerr, ListenerFailureCause(options.rpcPort, listenError));
        p2p.Stop();
        return 1;
    }
    WriteLine(std::cout, "RPC listening on " + std::to_string(options.rpcPort));

    const std::vector<NetworkEndpoint> peers = NodePeerList(options, IsLaunchedMainnet(params), BuiltinSeedEndpoints());
    // Registered first, so that maintenance keeps dialling every one the loop below cannot reach.
    for (const NetworkEndpoint& peer : peers) p2p.AddManualPeer(peer);
    // A node with no peer to dial serves block templates without peers.
    p2p.SetMiningGateNeedsPeers(!peers.empty() && !options.mineWithoutPeers);

    const int attempts = options.connectMode ? kConnectModeAttempts : kPeerAttempts;
    uint64_t dialled = 0;
    uint64_t unreachable = 0;
    for (const NetworkEndpoint& peer : peers) {
        const std::string name = peer.ToString();
        bool connected = false;
        for (int attempt = 1; attempt <= attempts && !connected; ++attempt) {
            connected = p2p.Connect(peer);
            if (connected) {
                WriteLine(std::cout, "dialled " + name + "; waiting for the handshake");
            } else {
                WriteLine(std::cerr, "P2P connection attempt " + std::to_string(attempt) + "/" +
                                         std::to_string(attempts) + " to " + name + " failed; retrying...");
                SleepSeconds(1);
            }
        }
        ++(connected ? dialled : unreachable);
    }
    if (dialled == 0 && options.connectMode) {
        WriteLine(std::cerr, "ERROR: unable to connect to configured peer");
        rpc.Stop();
        p2p.Stop();
        return 1;
    }
    if (unreachable != 0) {
        WriteLine(std::cerr,
                  std::to_string(unreachable) + " peer(s) unreachable; will keep retrying in the background");
    }

    for (;;) {
        SleepSeconds(kMaintenancePeriodSeconds);
        p2p.Maintain();
        // The call itself prints the periodic sync lines and any change of the mining gate.
        p2p.GetSyncStatus();
    }
}
