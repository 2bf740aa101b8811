#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "core/platform/socket.h"

namespace tovu::test {

LoopbackListener ListenOnLoopback(int backlog) {
    LoopbackListener l;
    l.socket.Reset(OpenTcpSocket(AF_INET));
    EXPECT_TRUE(l.socket.IsOpen());
    l.address.sin_family = AF_INET;
    l.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(
        BindAndListen(l.socket.Get(), reinterpret_cast<const sockaddr*>(&l.address), sizeof(l.address), backlog));
    sockaddr_storage bound{};
    socklen_t length = 0;
    EXPECT_TRUE(LocalAddress(l.socket.Get(), bound, length));
    l.port = ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    l.address.sin_port = htons(l.port);
    return l;
}

LoopbackPair ConnectLoopbackPair() {
    LoopbackListener l = ListenOnLoopback();
    LoopbackPair pair;
    pair.client.Reset(OpenTcpSocket(AF_INET));
    EXPECT_EQ(::connect(pair.client.Get(), reinterpret_cast<const sockaddr*>(&l.address), sizeof(l.address)), 0);
    sockaddr_storage remote{};
    socklen_t length = 0;
    pair.server.Reset(AcceptConnection(l.socket.Get(), remote, length));
    EXPECT_TRUE(pair.server.IsOpen());
    return pair;
}

}  // namespace tovu::test
