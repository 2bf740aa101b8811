#include "node/rpc/rpc_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <limits>
#include <utility>

#include "core/hash.h"
#include "core/platform/socket.h"
#include "core/platform/socket_registry.h"
#include "core/platform/steady_clock.h"

namespace tovu {

namespace {

constexpr int kListenBacklog = 32;
constexpr int kPollSliceMs = 100;
constexpr size_t kReceiveChunk = 4096;
// After a failed accept other than an interruption; a lasting failure (no descriptors left) must not spin.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
// Keeps a huge configured deadline from overflowing the nanosecond clock.
constexpr uint64_t kMaxDeadlineMs = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 2 / 1000000);

// The configured deadline as nanoseconds, capped so that adding it to the clock cannot overflow.
int64_t DeadlineNs(uint64_t deadlineMs) { return static_cast<int64_t>(std::min(deadlineMs, kMaxDeadlineMs)) * 1000000; }

ByteSpan AsByteSpan(std::string_view text) {
    return ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

RPCServer::RPCServer(RPCTipServices tipServices, RPCServerOptions options)
    : tipServices_(std::move(tipServices)), options_(options) {
    dispatcher_.SetHandler(RPCHandlerId::WaitForNewBlock,
                           [this](const RequestParams& params) { return HandleWaitForNewBlock(params); });
}

RPCServer::~RPCServer() { Stop(); }

bool RPCServer::Start(uint16_t port, int* listenError) {
    int ignored = 0;
    int& error = listenError != nullptr ? *listenError : ignored;
    error = 0;
    std::lock_guard lock(listenMutex_);
    if (running_) return false;
    UniqueSocket listener(OpenTcpSocket(AF_INET));
    if (!listener.IsOpen()) {
        error = errno;
        return false;
    }
    // A restarted node binds again at once; a failure here only costs that.
    SetExclusiveAddressUse(listener.Get());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (!BindAndListen(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address), kListenBacklog)) {
        error = errno;
        return false;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = 0;
    const bool known = LocalAddress(listener.Get(), bound, boundLength) && bound.ss_family == AF_INET;
    const uint16_t boundPort = known ? ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port) : port;

    listenSocket_ = listener.Release();
    listenPort_ = boundPort;
    running_ = true;
    stopping_ = false;
    try {
        acceptThread_ = std::thread(&RPCServer::AcceptLoop, this);
    } catch (const std::exception&) {
        // What the system says when it refuses a thread.
        error = EAGAIN;
        running_ = false;
        listenPort_ = 0;
        CloseSocket(listenSocket_);
        return false;
    }
    return true;
}

void RPCServer::Stop() {
    int listenSocket = -1;
    std::thread acceptThread;
    {
        std::lock_guard lock(listenMutex_);
        if (!running_) return;
        running_ = false;
        stopping_ = true;
        // Only shut down here: the accept thread may still be polling the descriptor, so it is closed after the
        // join, when its number can no longer name a newer socket.
        ShutdownSocket(listenSocket_);
        listenSocket = std::exchange(listenSocket_, -1);
        listenPort_ = 0;
        acceptThread = std::move(acceptThread_);
    }
    // Passing through the tip mutex means a waiter that has tested the flag is already asleep and gets the wake.
    { std::lock_guard lock(tipMutex_); }
    tipChanged_.notify_all();
    if (acceptThread.joinable()) acceptThread.join();
    CloseSocket(listenSocket);

    {
        std::lock_guard lock(clientSetMutex_);
        for (const int socket : activeClients_) ShutdownSocket(socket);
    }
    std::list<ClientThread> threads;
    {
        std::lock_guard lock(threadListMutex_);
        threads.swap(clientThreads_);
    }
    for (ClientThread& entry : threads) {
        if (entry.thread.joinable()) entry.thread.join();
    }
    std::lock_guard lock(clientSetMutex_);
    activeClients_.clear();
}

uint16_t RPCServer::ListenPort() const {
    std::lock_guard lock(listenMutex_);
    return listenPort_;
}

size_t RPCServer::ActiveClientCount() const {
    std::lock_guard lock(clientSetMutex_);
    return activeClients_.size();
}

size_t RPCServer::ClientThreadCount() const {
    std::lock_guard lock(threadListMutex_);
    return clientThreads_.size();
}

void RPCServer::AcceptLoop() {
    int listenSocket = -1;
    {
        std::lock_guard lock(listenMutex_);
        listenSocket = listenSocket_;
    }
    for (;;) {
        ReapClients();
        {
            std::lock_guard lock(listenMutex_);
            if (!running_) break;
        }
        pollfd descriptor{listenSocket, POLLIN | POLLPRI, 0};
        if (PollOnce(descriptor, kPollSliceMs) <= 0 || (descriptor.revents & (POLLIN | POLLPRI)) == 0) continue;

        sockaddr_storage remote{};
        socklen_t remoteLength = 0;
        const int client = AcceptConnection(listenSocket, remote, remoteLength);
        if (client < 0) {
            const int error = errno;
            {
                std::lock_guard lock(listenMutex_);
                if (!running_) break;
            }
            if (error != EINTR) std::this_thread::sleep_for(kAcceptRetryPause);
            continue;
        }

        ReapClients();
        bool full = false;
        {
            std::lock_guard lock(clientSetMutex_);
            full = activeClients_.size() >= options_.maxClients;
            if (!full) activeClients_.insert(client);
        }
        if (full) {
            int refused = client;
            CloseSocket(refused);
            continue;
        }
        StartClientThread(client);
    }
    ReapClients();
}

void RPCServer::StartClientThread(int socket) {
    ClientThread entry;
    try {
        entry.done = std::make_shared<std::atomic<bool>>(false);
        entry.thread = std::thread(&RPCServer::HandleClient, this, socket, entry.done);
    } catch (const std::exception& e) {
        // No thread owns the connection: give its slot back and drop it unanswered.
        std::cerr << std::string("RPC client closed after worker failure: ") + e.what() + "\n";
        {
            std::lock_guard lock(clientSetMutex_);
            activeClients_.erase(socket);
        }
        CloseSocket(socket);
        return;
    }
    std::lock_guard lock(threadListMutex_);
    clientThreads_.push_back(std::move(entry));
}

void RPCServer::HandleClient(int socket, const std::shared_ptr<std::atomic<bool>>& done) {
    try {
        std::string request;
        if (ReadRequest(socket, request)) WriteResponse(socket, Dispatch(request));
    } catch (const HashFailure& e) {
        std::cerr << std::string("RPC client closed after hash failure: ") + e.what() + "\n";
    } catch (const std::exception& e) {
        std::cerr << std::string("RPC client closed after worker failure: ") + e.what() + "\n";
    } catch (...) {
        std::cerr << "RPC client closed after unknown worker failure\n";
    }
    // Out of the set before the close: a stop shuts down only sockets in the set, and once closed the number
    // may already belong to a newer connection.
    {
        std::lock_guard lock(clientSetMutex_);
        activeClients_.erase(socket);
    }
    CloseSocket(socket);
    done->store(true);
}

bool RPCServer::ReadRequest(int socket, std::string& request) const {
    request.clear();
    const int64_t deadlineNs = SteadyNowNs() + DeadlineNs(options_.requestDeadlineMs);
    size_t firstOpen = std::string::npos;
    char buffer[kReceiveChunk];
    for (int64_t nowNs = SteadyNowNs(); nowNs < deadlineNs; nowNs = SteadyNowNs()) {
        if (stopping_) return false;
        const int64_t remainingMs = (deadlineNs - nowNs) / 1000000;
        const int timeoutMs = remainingMs < 2 ? 1 : static_cast<int>(std::min<int64_t>(remainingMs, kPollSliceMs));
        pollfd descriptor{socket, POLLIN, 0};
        const int ready = PollOnce(descriptor, timeoutMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0) {
            if ((descriptor.revents & (POLLIN | POLLERR | POLLHUP)) == 0) return false;
            const ptrdiff_t received = ReceiveSome(socket, buffer, sizeof(buffer));
            if (received == 0) return false;
            // An interrupted receive, or a readiness that vanished, is not the client's failure.
            if (received < 0 && errno != EINTR && errno != EWOULDBLOCK) return false;
            if (received > 0) {
                const size_t before = request.size();
                request.append(buffer, static_cast<size_t>(received));
                // Complete once a "}" follows the first "{". Earlier bytes were already searched, so only the
                // new ones need a look.
                if (firstOpen == std::string::npos) firstOpen = request.find('{', before);
                if (firstOpen != std::string::npos &&
                    request.find('}', std::max(before, firstOpen + 1)) != std::string::npos) {
                    return true;
                }
            }
        }
        if (request.size() > kMaxRPCRequestBytes) return false;
    }
    return false;
}

bool RPCServer::WriteResponse(int socket, std::string_view body) const {
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ";
    reply += std::to_string(body.size());
    reply += "\r\nConnection: close\r\n\r\n";
    // One buffer, so a short header never waits alone for the client's acknowledgement.
    reply += body;
    // A client that stops reading must not keep its slot: the whole reply gets the same time a request gets.
    return SendAllBefore(socket, AsByteSpan(reply), SteadyNowNs() + DeadlineNs(options_.requestDeadlineMs));
}

void RPCServer::ReapClients() {
    std::list<ClientThread> finished;
    {
        std::lock_guard lock(threadListMutex_);
        for (auto it = clientThreads_.begin(); it != clientThreads_.end();) {
            const auto next = std::next(it);
            if (it->done->load()) finished.splice(finished.end(), clientThreads_, it);
            it = next;
        }
    }
    for (ClientThread& entry : finished) {
        if (entry.thread.joinable()) entry.thread.join();
    }
}

}  // namespace tovu
