#pragma once
// Loopback TCP sockets for socket tests: listeners on free ports and connected pairs.
#include <netinet/in.h>

#include <cstdint>

#include "core/platform/socket_registry.h"

namespace tovu::test {

// A listener on 127.0.0.1 with a port the system picked.
struct LoopbackListener {
    UniqueSocket socket;
    uint16_t port = 0;
    sockaddr_in address{};
};
LoopbackListener ListenOnLoopback(int backlog = 8);

// Both ends of one established loopback connection.
struct LoopbackPair {
    UniqueSocket client;
    UniqueSocket server;
};
LoopbackPair ConnectLoopbackPair();

}  // namespace tovu::test
