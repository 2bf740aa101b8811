#pragma once
// Forwarding of the node's P2P port on the local router. This build carries no UPnP client: requests are
// recorded, the status says mapping is unavailable, and the user is told once per switch-on to forward the
// port by hand. The one worker thread only waits until the manager is destroyed.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace tovu {

class UPnPManager {
  public:
    explicit UPnPManager(uint16_t port);
    ~UPnPManager();
    UPnPManager(const UPnPManager&) = delete;
    UPnPManager& operator=(const UPnPManager&) = delete;

    // False: the node cannot map ports.
    static bool IsSupported();

    void SetEnabled(bool enable);
    bool IsEnabled();
    std::string Status();
    void SetStatus(const std::string& text);

  private:
    void Worker();

    const uint16_t port_;
    std::mutex mutex_;
    std::condition_variable wake_;
    uint8_t enabled_ = 0;
    uint8_t stop_ = 0;
    std::string status_;
    std::thread worker_;
};

}  // namespace tovu
