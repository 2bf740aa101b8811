#pragma once
// A one-connection loopback server that answers the client's request in a scripted, possibly broken, way.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/loopback.h"

namespace tovu::test {

// What the server does with the one connection it accepts.
enum class Act {
    Reply,          // read the request, send the bytes, close
    ReplyThenHold,  // read the request, send the bytes, keep the connection open until the client closes
    CloseAtOnce,    // close without reading or sending anything
};

class ScriptedServer {
  public:
    ScriptedServer(Act act, std::string reply);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t Port() const { return listener_.port; }
    // The request as far as it was read: the header and as many body bytes as it announced.
    std::string Request();

  private:
    bool WaitReadable(int socket);
    std::string ReadRequest(int socket);
    void Run();

    LoopbackListener listener_;
    Act act_;
    std::string reply_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string request_;
    std::thread thread_;
};

// A reply in the form the node writes.
std::string NodeReply(const std::string& body);

}  // namespace tovu::test
