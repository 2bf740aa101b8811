// RPC round trips per second on loopback: connect, one request, the whole reply, close, from several client
// threads at once against one server. "version" measures the exchange alone; "getblockchaininfo" adds the
// chain mutex and the node's status reads on a regression-test node with its genesis block stored.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

#include "bench/bench_main.h"
#include "core/chain_params.h"
#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/mempool.h"
#include "node/p2p/p2p_options.h"
#include "node/p2p/p2p_server.h"
#include "node/rpc/node_context.h"
#include "node/rpc/node_methods.h"
#include "node/rpc/node_startup.h"
#include "node/rpc/rpc_server.h"

namespace {

using namespace tovu;

std::string Request(std::string_view body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

uint16_t VersionServerPort() {
    static RPCServer server(RPCTipServices{}, RPCServerOptions{});
    static const bool started = server.Start(0);
    return started ? server.ListenPort() : 0;
}

// A regression-test node in a temporary folder, removed at exit.
struct BenchNode {
    std::string dir;
    ChainStore store;
    ChainState chain{RegtestParams()};
    std::mutex chainMutex;
    Mempool mempool{kNodeMempoolLimits};
    // Not listening: the status reads take its locks and the chain mutex as in the node, with no peer.
    P2PServer p2p{store, chain, chainMutex, BlockAcceptedCallback{}, mempool, DefaultP2POptions(125, 8)};
    NodeContext context;
    RPCServer server{MakeTipServices(context), RPCServerOptions{}};
    bool started = false;

    BenchNode() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovu-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        dir = pattern;
        std::ostringstream ignored;
        if (!LoadNodeChain(dir + "/data", false, RegtestParams(), store, chain, ignored, ignored)) return;
        context = NodeContext{&store, &chain, &chainMutex, &mempool, nullptr, P2PServerNetwork(p2p)};
        InstallNodeMethods(server, context);
        started = server.Start(0);
    }
    ~BenchNode() {
        server.Stop();
        store.Close();
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
};

uint16_t NodeServerPort() {
    static BenchNode node;
    return node.started ? node.server.ListenPort() : 0;
}

// Bytes of the reply, or 0 when the exchange failed.
size_t RoundTrip(const sockaddr_in& address, std::string_view request) {
    UniqueSocket client(OpenTcpSocket(AF_INET));
    if (!client.IsOpen() ||
        ::connect(client.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        !SendAll(client.Get(), ByteSpan(reinterpret_cast<const uint8_t*>(request.data()), request.size()))) {
        return 0;
    }
    size_t total = 0;
    char buffer[4096];
    for (;;) {
        const ptrdiff_t n = ReceiveSome(client.Get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 ? total : 0;
        total += static_cast<size_t>(n);
    }
}

void RunRoundTrips(benchmark::State& state, uint16_t port, std::string_view body) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (port == 0) {
        state.SkipWithError("RPC server did not start");
        return;
    }
    const std::string request = Request(body);
    int64_t failures = 0;
    for (auto _ : state) {
        const size_t bytes = RoundTrip(address, request);
        benchmark::DoNotOptimize(bytes);
        if (bytes == 0) ++failures;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failed"] = benchmark::Counter(static_cast<double>(failures), benchmark::Counter::kAvgThreads);
}

void BM_RpcRoundTrip(benchmark::State& state) { RunRoundTrips(state, VersionServerPort(), "{\"method\":\"version\"}"); }
BENCHMARK(BM_RpcRoundTrip)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

void BM_RpcGetBlockchainInfo(benchmark::State& state) {
    RunRoundTrips(state, NodeServerPort(), "{\"method\":\"getblockchaininfo\"}");
}
BENCHMARK(BM_RpcGetBlockchainInfo)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

}  // namespace

TOVU_BENCHMARK_MAIN()
