#pragma once
// The direction of a scanned transaction as the wallet sees it, in the codes of a history record.
#include <cstdint>

#include "wallet/wallet_record.h"

namespace tovu {

// Incoming when another wallet signed it; outgoing when the wallet signed it and pays others a non-zero total;
// self when the wallet signed it and pays nobody else.
uint8_t ClassifyDirection(bool walletIsSender, uint64_t paidToOthers);

}  // namespace tovu
