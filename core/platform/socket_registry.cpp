/*
 * Keeps a process-wide set of sockets that were shut down but not yet closed, so that one thread
 * can end another's wait. ShutdownSocket adds to the set, PollSocket checks it before each slice,
 * and ForgetAndCloseSocket takes the value out just before closing.
 */
#include "core/platform/socket_registry.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <unordered_set>

#include "core/platform/socket.h"
#include "core/platform/steady_clock.h"

namespace tovu {

namespace {

// Bounds how long a waiting PollSocket can take to notice a recorded shutdown when poll itself is
// not woken.
constexpr int32_t kWaitSliceMs = 100;

class SocketRegistry {
  public:
    bool Contains(int socket) {
        std::lock_guard lock(mutex_);
        return shutDown_.count(socket) != 0;
    }
    void Insert(int socket) {
        std::lock_guard lock(mutex_);
        shutDown_.insert(socket);
    }
    void Remove(int socket) {
        std::lock_guard lock(mutex_);
        shutDown_.erase(socket);
    }

  private:
    std::mutex mutex_;
    std::unordered_set<int> shutDown_;
};

SocketRegistry& Registry() {
    // Never destroyed: the node has no orderly shutdown, so peer threads may still wait on sockets while the
    // process runs its exit handlers.
    alignas(SocketRegistry) static unsigned char storage[sizeof(SocketRegistry)];
    static SocketRegistry* const registry = ::new (storage) SocketRegistry();
    return *registry;
}

}  // namespace

bool IsSocketShutDown(int socket) { return Registry().Contains(socket); }

void ShutdownSocket(int socket) {
    if (socket < 0) return;
    // Recorded before the shutdown, so a thread woken by it already finds the entry.
    Registry().Insert(socket);
    while (::shutdown(socket, SHUT_RDWR) != 0) {
        SetErrnoFromWsaError(false);
        if (errno != EINTR) break;
    }
}

void ForgetAndCloseSocket(int socket) {
    // Must come before the close: afterwards the platform may give the same number to a new
    // connection, which would then look shut down.
    Registry().Remove(socket);
    // A failed close still releases the descriptor on Linux; it must never be retried.
    if (::close(socket) != 0) SetErrnoFromWsaError(false);
}

void CloseSocket(int& socket) {
    if (socket < 0) return;
    ShutdownSocket(socket);
    ForgetAndCloseSocket(socket);
    socket = -1;
}

int PollSocket(pollfd& descriptor, int32_t timeoutMs) {
    const int64_t startNs = SteadyNowNs();
    for (;;) {
        if (IsSocketShutDown(descriptor.fd)) {
            errno = ECONNABORTED;
            return -1;
        }
        int32_t slice = kWaitSliceMs;
        if (timeoutMs >= 0) {
            const int64_t elapsedMs = (SteadyNowNs() - startNs) / 1000000;
            if (elapsedMs >= timeoutMs) return 0;
            // A 250 ms time-out is polled as about 100, 100 and 50 ms.
            slice = static_cast<int32_t>(std::min<int64_t>(timeoutMs - elapsedMs, kWaitSliceMs));
        }
        descriptor.revents = 0;
        const int r = PollOnce(descriptor, slice);
        if (r != 0) return r;
        // A time-out that fitted in one slice has been waited out in full, so no further round is
        // needed.
        if (timeoutMs >= 0 && timeoutMs <= kWaitSliceMs && slice == timeoutMs) return 0;
    }
}

}  // namespace tovu
