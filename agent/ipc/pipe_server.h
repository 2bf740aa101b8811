#pragma once
// The agent's one door: a local pipe of the current user that carries one request frame and one reply frame per
// connection. A frame is a 4-byte big-endian payload length and the payload; requests hold 1 to 65536 bytes,
// replies 1 to 2097152. One client is served at a time; every transfer is bounded by a deadline and by the stop
// event, and an idle ServeOnce returns within 250 ms.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/platform/local_socket.h"

namespace tovu {

inline constexpr uint32_t kMaxRequestFrameBytes = 65536;
inline constexpr uint32_t kMaxReplyFrameBytes = 2097152;
inline constexpr int kIdleWaitMs = 250;

struct IpcServerOptions {
    uint64_t readTimeoutMs = 15000;
    uint64_t writeTimeoutMs = 15000;
    int32_t pipeBufferBytes = 0;  // raised to at least 65536
};

// "\\.\pipe\" and then 1 or more ASCII letters, digits, '-', '.' or '_', at most 200 bytes in all.
bool IsSafePipeName(std::string_view name);

// The frame of a payload: its length as 4 big-endian bytes, then the payload.
std::string MakeFrame(std::string_view payload);

class IpcPipeServer {
  public:
    // Turns one request text into its reply text.
    using RequestHandler = std::function<std::string(std::string_view request)>;

    IpcPipeServer(IpcServerOptions options, RequestHandler handler);
    ~IpcPipeServer();
    IpcPipeServer(const IpcPipeServer&) = delete;
    IpcPipeServer& operator=(const IpcPipeServer&) = delete;

    // Errors: "unsafe pipe name", "pipe security setup failed", "server already started", "pipe name already in
    // use", "pipe create failed", "pipe security check failed", "event create failed".
    bool Start(const std::string& pipeName, std::string& error);
    // True: call again. False: the serve loop must end ("server not started", "pipe connect failed", "peer
    // denied", "response framing failed").
    bool ServeOnce(std::string& error);
    // From any thread, any number of times. A running ServeOnce ends its wait or transfer and closes the pipe
    // itself when it returns.
    void Stop();

  private:
    void CloseLocked();
    // False only when the reply cannot be framed.
    bool ServeClient(int client, int stopFd);

    const IpcServerOptions options_;
    const RequestHandler handler_;

    std::mutex mutex_;  // guards everything below; never held across a wait or a transfer
    bool stopping_ = false;
    bool serving_ = false;
    std::string pipeName_;
    LocalListener listener_;
    LocalStopEvent stopEvent_;
};

}  // namespace tovu
