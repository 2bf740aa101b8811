#pragma once
// A loopback stand-in for the node's RPC port that answers each connection with the next scripted body and keeps
// the request bodies it read.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"

namespace tovu::test {

class FakeNode {
  public:
    explicit FakeNode(std::vector<std::string> bodies);
    ~FakeNode();
    FakeNode(const FakeNode&) = delete;
    FakeNode& operator=(const FakeNode&) = delete;

    uint16_t Port() const { return listener_.port; }
    std::vector<std::string> Requests();

  private:
    void Run();

    LoopbackListener listener_;
    std::vector<std::string> bodies_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace tovu::test
