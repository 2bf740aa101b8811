#pragma once
// Loopback TCP sockets for socket tests: listeners on free ports and connected pairs.
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "core/platform/socket_registry.h"

namespace tovu::test {

// A listener on 127.0.0.1 with a port the system picked.
struct LoopbackListener {
    UniqueSocket socket;
    uint16_t port = 0;
    sockaddr_in address{};
};
LoopbackListener ListenOnLoopback(int backlog = 8);

// A port on which nothing listens: a listener's, closed again at once, which nothing takes for a test's short life.
uint16_t ClosedLoopbackPort();

// A port on `ip` (127.0.0.1 or another 127.0.0.0/8 address) that refuses every connection for as long as this
// lives: bound but never listening, so no other test's program can take it while a program under test keeps
// dialling it.
struct RefusingLoopbackPort {
    UniqueSocket socket;
    uint16_t port = 0;
};
RefusingLoopbackPort HoldRefusingLoopbackPort(const char* ip = "127.0.0.1");

// Both ends of one established loopback connection.
struct LoopbackPair {
    UniqueSocket client;
    UniqueSocket server;
};
LoopbackPair ConnectLoopbackPair();

// A blocking connection to 127.0.0.1 at the port; not open when the connect failed.
UniqueSocket ConnectToLoopbackPort(uint16_t port);

// Everything the other side sends until it closes or resets the connection, or until `timeoutMs` passes.
struct ReceivedBytes {
    std::string bytes;
    bool closed = false;  // the other side closed or reset; false when the time ran out first
};
ReceivedBytes ReceiveUntilClosed(int socket, int32_t timeoutMs);

}  // namespace tovu::test
