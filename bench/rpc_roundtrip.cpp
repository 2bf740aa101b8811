// RPC round trips per second on loopback: connect, one "version" request, the whole reply, close, from
// several client threads at once against one server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <string_view>

#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "node/rpc/rpc_server.h"

namespace {

using namespace tovu;

constexpr std::string_view kRequest =
    "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 20\r\n\r\n"
    "{\"method\":\"version\"}";

uint16_t ServerPort() {
    static RPCServer server(RPCTipServices{}, RPCServerOptions{});
    static const bool started = server.Start(0);
    return started ? server.ListenPort() : 0;
}

// Bytes of the reply, or 0 when the exchange failed.
size_t RoundTrip(const sockaddr_in& address) {
    UniqueSocket client(OpenTcpSocket(AF_INET));
    if (!client.IsOpen() ||
        ::connect(client.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        !SendAll(client.Get(), ByteSpan(reinterpret_cast<const uint8_t*>(kRequest.data()), kRequest.size()))) {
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

void BM_RpcRoundTrip(benchmark::State& state) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(ServerPort());
    if (address.sin_port == 0) {
        state.SkipWithError("RPC server did not start");
        return;
    }
    int64_t failures = 0;
    for (auto _ : state) {
        const size_t bytes = RoundTrip(address);
        benchmark::DoNotOptimize(bytes);
        if (bytes == 0) ++failures;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failed"] = benchmark::Counter(static_cast<double>(failures), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_RpcRoundTrip)->Threads(1)->Threads(4)->Threads(8)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
