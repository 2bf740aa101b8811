#pragma once
// The command-line wallet's history text: one key=value line per record, in history order.
#include <cstdint>
#include <string>

#include "wallet/wallet_record.h"

namespace tovu {

// Confirmed records also carry their height and their confirmations at the given tip height.
std::string FormatHistoryReport(const WalletHistory& history, uint64_t tipHeight);

}  // namespace tovu
