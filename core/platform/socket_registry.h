#pragma once
// Ending a connection from another thread. A thread that wants a connection to end shuts its socket down, which
// records the socket as shut down until its owner closes it; every wait here is cut into slices of at most
// 100 ms and gives up with ECONNABORTED once its socket is recorded. The socket value is not released to the
// platform before the owner closes it, so a recorded value never names a newer connection.
#include <poll.h>

#include <cstdint>

namespace tovu {

// The socket was shut down by ShutdownSocket and not yet closed.
bool IsSocketShutDown(int socket);

// Records the socket as shut down, then shuts down both directions (which also wakes a blocked accept).
// The one operation meant for a socket that another thread is using. Negative values are ignored.
void ShutdownSocket(int socket);

// Forgets the socket and closes it; it counts as closed whatever the platform says.
void ForgetAndCloseSocket(int socket);

// Shut down, forget and close, then set `socket` to -1; a negative value is left alone.
void CloseSocket(int& socket);

// Polls one socket for the requested events in slices of at most 100 ms. A negative timeout waits without
// limit. Returns > 0 ready (returned events filled), 0 timed out, -1 failed (errno set; ECONNABORTED when the
// socket was shut down).
int PollSocket(pollfd& descriptor, int32_t timeoutMs);

// Owns one socket and closes it with CloseSocket.
class UniqueSocket {
  public:
    UniqueSocket() = default;
    explicit UniqueSocket(int socket) : socket_(socket) {}
    ~UniqueSocket() { CloseSocket(socket_); }
    UniqueSocket(UniqueSocket&& other) noexcept : socket_(other.Release()) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;

    int Get() const { return socket_; }
    bool IsOpen() const { return socket_ >= 0; }
    int Release() {
        const int s = socket_;
        socket_ = -1;
        return s;
    }
    void Reset(int socket = -1) {
        CloseSocket(socket_);
        socket_ = socket;
    }

  private:
    int socket_ = -1;
};

}  // namespace tovu
