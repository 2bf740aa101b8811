#pragma once
// The one way the pages' jobs hold the wallet's secret keys: unlocked with a password for one job and locked
// again on every way out of it.
#include <cstdint>
#include <string_view>

#include "core/types.h"
#include "wallet/wallet.h"

namespace tovu::gui {

inline ByteSpan PasswordBytes(std::string_view password) {
    return ByteSpan(reinterpret_cast<const uint8_t*>(password.data()), password.size());
}

// Locks the wallet when the job's scope ends, whatever the outcome.
class LockOnExit {
  public:
    explicit LockOnExit(Wallet& wallet) : wallet_(wallet) {}
    ~LockOnExit() { wallet_.Lock(); }
    LockOnExit(const LockOnExit&) = delete;
    LockOnExit& operator=(const LockOnExit&) = delete;

  private:
    Wallet& wallet_;
};

}  // namespace tovu::gui
