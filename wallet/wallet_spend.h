#pragma once
// The wallet's balance over the node's list of its coins, and the payment built from that list: coins taken in
// list order, a change output back to the wallet, and either a signature (the build operations, which need the
// wallet unlocked) or, for a payment proposed without the password, an unsigned plan whose fee is already
// settled. Nothing here talks to the node, writes a file or changes the wallet. Every failure is a false result
// that leaves the caller's transaction and quote as they were.
#include <cstdint>
#include <vector>

#include "core/transaction.h"
#include "core/types.h"
#include "wallet/wallet_output.h"

namespace tovu {

struct ChainParams;
class Wallet;

inline constexpr uint8_t kFeeLevelSlow = 0;
inline constexpr uint8_t kFeeLevelStandard = 1;
inline constexpr uint8_t kFeeLevelFast = 2;
inline constexpr uint8_t kFeeLevelCustom = 3;

// A fee request: the level is only carried into the quote; the rate (base units per byte of the serialised
// transaction, signature included) decides, and must be above 0.
struct FeePriority {
    uint8_t level = kFeeLevelStandard;
    uint64_t rate = 0;
};

// The standard level at 2 base units per byte, as the command-line wallet always asks.
inline constexpr FeePriority kStandardFeePriority{kFeeLevelStandard, 2};

// The settled automatic fee.
struct FeeQuote {
    uint8_t level = 0;
    uint64_t rate = 0;
    uint64_t fee = 0;
    // Bytes of the serialised transaction, signature included (or a placeholder of its length in a plan).
    uint64_t size = 0;
    // Builds it took, 2 to 8: the first, with fee 0, never settles.
    uint64_t passes = 0;
};

// Confirmed coins locked to the wallet, and those of them that are spendable. Nothing for a wallet without keys.
// May throw HashFailure.
WalletBalance ComputeWalletBalance(const Wallet& wallet, const std::vector<WalletOutput>& outputs);

// `amount` to the 32-byte `recipient` with the declared `fee`, carrying a copy of `note`, signed for `params`.
// Needs the wallet unlocked; 1 <= amount, and amount + fee at most MAX_MONEY. May throw HashFailure.
bool BuildSpend(const Wallet& wallet, const std::vector<WalletOutput>& outputs, ByteSpan recipient, uint64_t amount,
                uint64_t fee, const EncryptedNote& note, Transaction& out, const ChainParams& params);
// The same without cargo.
bool BuildPlainSpend(const Wallet& wallet, const std::vector<WalletOutput>& outputs, ByteSpan recipient,
                     uint64_t amount, uint64_t fee, Transaction& out, const ChainParams& params);

// Signed payments whose fee is the rate times their own size, settled over at most 8 builds. Only the size-based
// fee: a caller that also owes a cargo surcharge rebuilds with BuildSpend and the total.
bool BuildSpendWithAutoFee(const Wallet& wallet, const std::vector<WalletOutput>& outputs, ByteSpan recipient,
                           uint64_t amount, const FeePriority& priority, const EncryptedNote& note, Transaction& out,
                           FeeQuote& quote, const ChainParams& params);
bool BuildPlainSpendWithAutoFee(const Wallet& wallet, const std::vector<WalletOutput>& outputs, ByteSpan recipient,
                                uint64_t amount, const FeePriority& priority, Transaction& out, FeeQuote& quote,
                                const ChainParams& params);

// The payment that the automatic build would sign, unsigned: the signature field is empty, the public key is the
// wallet's and the quote's size is the size the signed transaction will have. Needs only an open wallet and
// never touches a secret key.
bool PlanSpend(const Wallet& wallet, const std::vector<WalletOutput>& outputs, ByteSpan recipient, uint64_t amount,
               const FeePriority& priority, const EncryptedNote& note, Transaction& out, FeeQuote& quote);
bool PlanPlainSpend(const Wallet& wallet, const std::vector<WalletOutput>& outputs, ByteSpan recipient, uint64_t amount,
                    const FeePriority& priority, Transaction& out, FeeQuote& quote);

}  // namespace tovu
