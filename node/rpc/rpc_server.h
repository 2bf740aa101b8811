#pragma once
// The node's RPC listener on 127.0.0.1: exactly one HTTP request per connection, each exchange on a short-lived
// thread of its own, a bounded number at a time, every reply an HTTP 200 with a JSON body. The server also keeps
// the new-tip record on which "waitfornewblock" sleeps.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "core/types.h"
#include "node/rpc/new_tip_wait.h"
#include "node/rpc/request_params.h"
#include "node/rpc/rpc_dispatch.h"

namespace tovu {

struct RPCServerOptions {
    uint64_t maxClients = 32;
    uint64_t requestDeadlineMs = 15000;
};

// An incomplete request text longer than this is dropped. Completion is tested first after every receive, so
// an accepted request may be up to one receive (4096 bytes) longer.
inline constexpr size_t kMaxRPCRequestBytes = 0x40FFFF;

class RPCServer {
  public:
    // Opens nothing. Installs the "waitfornewblock" handler; "version" is the dispatcher's own.
    RPCServer(RPCTipServices tipServices, RPCServerOptions options);
    // Stops the server first.
    ~RPCServer();
    RPCServer(const RPCServer&) = delete;
    RPCServer& operator=(const RPCServer&) = delete;

    // Where start-up installs the other methods' handlers; only before Start.
    RPCDispatcher& Dispatcher() { return dispatcher_; }
    std::string Dispatch(std::string_view requestText) const { return dispatcher_.Dispatch(requestText); }

    // Listens on 127.0.0.1 at the port (0: one the system picks) and starts the accept thread. False when
    // already running or when the socket cannot be opened, bound or put to listen; `listenError` (when given)
    // then holds the errno of the failed step, 0 when it was running already.
    bool Start(uint16_t port, int* listenError = nullptr);
    // Stops the listener, wakes every tip waiter, ends every exchange and joins every thread. Idempotent.
    void Stop();

    // The bound port while listening, else 0.
    uint16_t ListenPort() const;
    size_t ActiveClientCount() const;
    size_t ClientThreadCount() const;

    // A block became the tip: stores it, counts the change and wakes every waiter. Called with the chain mutex
    // held; takes only the tip mutex.
    void RecordNewTip(const Hash256& tipHash, uint64_t height);
    // The same from the chain's current tip, read under the chain mutex; the caller must not hold it.
    void NotifyTipChanged();
    // The "waitfornewblock" method.
    std::string HandleWaitForNewBlock(const RequestParams& params);

  private:
    struct ClientThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    struct TipReading {
        Hash256 hash{};
        uint64_t height = 0;
        std::string summaryJson;
    };

    void AcceptLoop();
    void StartClientThread(int socket);
    void HandleClient(int socket, const std::shared_ptr<std::atomic<bool>>& done);
    bool ReadRequest(int socket, std::string& request) const;
    // False when the client has not taken the whole reply within the request deadline.
    bool WriteResponse(int socket, std::string_view body) const;
    void ReapClients();
    // The chain's tip, with its block's counts when it differs from `knownTip`.
    TipReading ReadTipUnderChainMutex(const Hash256* knownTip) const;

    RPCTipServices tipServices_;
    RPCServerOptions options_;
    RPCDispatcher dispatcher_;

    mutable std::mutex listenMutex_;
    int listenSocket_ = -1;
    uint16_t listenPort_ = 0;
    bool running_ = false;
    std::thread acceptThread_;

    mutable std::mutex clientSetMutex_;
    std::set<int> activeClients_;

    mutable std::mutex threadListMutex_;
    std::list<ClientThread> clientThreads_;

    std::mutex tipMutex_;
    std::condition_variable tipChanged_;
    std::atomic<bool> stopping_{false};
    Hash256 tipHash_{};
    uint64_t tipHeight_ = 0;
    uint64_t tipChangeCounter_ = 0;
};

}  // namespace tovu
