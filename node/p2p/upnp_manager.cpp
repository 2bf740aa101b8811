/*
 * Holds an on/off request and a status text behind one mutex, so RPC and other threads can use
 * them freely. Switching changes both together, and no router is contacted.
 */
#include "node/p2p/upnp_manager.h"

#include <iostream>

namespace tovu {

namespace {
constexpr const char* kStatusOff = "off";
constexpr const char* kStatusUnavailable = "unavailable (built without UPnP)";
}  // namespace

// The thread starts last because worker_ is declared last, so the mutex, condition variable and
// flags it uses already exist.
UPnPManager::UPnPManager(uint16_t port) : port_(port), status_(kStatusOff), worker_([this] { Worker(); }) {}

UPnPManager::~UPnPManager() {
    {
        std::lock_guard lock(mutex_);
        stop_ = 1;
    }
    wake_.notify_all();
    // Joining here is required: destroying a joinable std::thread ends the process.
    if (worker_.joinable()) worker_.join();
}

bool UPnPManager::IsSupported() { return false; }

void UPnPManager::SetEnabled(bool enable) {
    const uint8_t wanted = enable ? 1 : 0;
    {
        std::lock_guard lock(mutex_);
        // A repeated request stops here, which keeps the message to one per switch-on and leaves a
        // text from SetStatus in place.
        if (enabled_ == wanted) return;
        enabled_ = wanted;
        status_ = enable ? kStatusUnavailable : kStatusOff;
    }
    if (enable) {
        std::cout << ("UPnP: requested, but this build has no UPnP support; forward TCP " + std::to_string(port_) +
                      " on your router by hand\n")
                  << std::flush;
    }
    wake_.notify_all();
}

bool UPnPManager::IsEnabled() {
    std::lock_guard lock(mutex_);
    return enabled_ != 0;
}

std::string UPnPManager::Status() {
    std::lock_guard lock(mutex_);
    return status_;
}

void UPnPManager::SetStatus(const std::string& text) {
    std::lock_guard lock(mutex_);
    status_ = text;
}

void UPnPManager::Worker() {
    std::unique_lock lock(mutex_);
    // The predicate lets the wake-up from SetEnabled pass without ending the thread.
    wake_.wait(lock, [this] { return stop_ != 0; });
}

}  // namespace tovu
