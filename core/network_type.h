#pragma once
// The network selector. Values outside the three named ones can arrive from outside and are handled by
// every function that takes a NetworkType.
#include <cstdint>

namespace tovu {

enum class NetworkType : uint8_t {
    Mainnet = 0,
    Testnet = 1,
    Regtest = 2,
};

}  // namespace tovu
