#pragma once
// One entry of the wallet's own payment history, as kept in memory and sealed in the wallet file.
#include <cstdint>
#include <vector>

#include "core/types.h"

namespace tovu {

inline constexpr uint8_t kWalletDirectionIncoming = 1;
inline constexpr uint8_t kWalletDirectionOutgoing = 2;
inline constexpr uint8_t kWalletDirectionSelf = 3;

inline constexpr uint8_t kWalletStatePending = 1;
inline constexpr uint8_t kWalletStateConfirmed = 2;
inline constexpr uint8_t kWalletStateOrphaned = 3;

inline constexpr size_t kWalletMaxHistoryRecords = 1000;

struct WalletTransactionRecord {
    Hash256 txid{};
    uint8_t direction = kWalletDirectionOutgoing;
    uint8_t state = kWalletStatePending;
    uint64_t amount = 0;  // base units
    uint64_t fee = 0;     // base units
    Hash256 blockHash{};  // all zero while pending
    uint64_t height = 0;  // 0 while pending

    friend bool operator==(const WalletTransactionRecord&, const WalletTransactionRecord&) = default;
};

using WalletHistory = std::vector<WalletTransactionRecord>;

// A history change sealed while the password was at hand, to be written once after the payment was broadcast
// without it. Holds nothing secret in the clear: the sealed file is encrypted like any wallet file.
struct WalletHistoryUpdate {
    Hash256 binding{};     // the caller's tie to one payment
    Hash256 txid{};        // of the signed transaction
    Hash256 fullTxHash{};  // of the signed transaction, signature included
    Hash256 fileDigest{};  // of the wallet file the update was sealed against
    Bytes sealedFile;      // the complete new file image, its history already holding `record`
    WalletTransactionRecord record;
    bool committed = false;
};

}  // namespace tovu
