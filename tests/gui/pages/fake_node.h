#pragma once
// A loopback stand-in for the node's RPC port that answers each request by its "method" with a scripted body
// and remembers the methods it was asked for. One connection at a time, as the wallet's client makes them.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"

namespace tovu::test {

class FakeNode {
  public:
    FakeNode();
    ~FakeNode();
    FakeNode(const FakeNode&) = delete;
    FakeNode& operator=(const FakeNode&) = delete;

    uint16_t Port() const { return listener_.port; }
    // The body sent for requests of the method; a method without one gets a method-not-found error.
    void Answer(const std::string& method, const std::string& body);
    std::vector<std::string> Methods();
    std::vector<std::string> Bodies();

  private:
    void Run();

    LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<std::string, std::string> answers_;
    std::vector<std::string> methods_;
    std::vector<std::string> bodies_;
    std::thread thread_;
};

// A port on which nothing listens.
uint16_t ClosedLoopbackPort();

}  // namespace tovu::test
