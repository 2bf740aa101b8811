#include "wallet/wallet_spend.h"

#include <algorithm>
#include <set>

#include "core/amount.h"
#include "core/ml_dsa87.h"
#include "core/transaction_signature.h"
#include "wallet/wallet.h"

namespace tovu {

namespace {

constexpr size_t kCommitmentBytes = 32;
// Every ML-DSA-87 signature has this length, so a plan sized with a placeholder of it has its signed size.
constexpr size_t kPlaceholderSignatureBytes = 4627;
constexpr uint64_t kMaxFeePasses = 8;
constexpr uint32_t kFinalSequence = 0xffffffff;

bool IsOwnCoin(const WalletOutput& output, const Hash256& own) {
    return output.ownerCommitment.size() == own.size() &&
           std::equal(own.begin(), own.end(), output.ownerCommitment.begin()) && output.value <= MAX_MONEY;
}

// Takes coins in list order until they cover `target`; a repeated outpoint is taken once. Fails when the list
// cannot cover the target or the selected sum would pass MAX_MONEY.
bool SelectCoins(const std::vector<WalletOutput>& outputs, const Hash256& own, uint64_t target,
                 std::vector<TxInput>& inputs, uint64_t& sum) {
    std::set<OutPoint> taken;
    inputs.clear();
    sum = 0;
    for (const WalletOutput& coin : outputs) {
        if (sum >= target) break;
        if (!coin.confirmed || !coin.spendable || !IsOwnCoin(coin, own)) continue;
        if (!taken.insert(OutPoint{coin.txid, coin.vout}).second) continue;
        if (!AddMoney(sum, coin.value)) return false;
        inputs.push_back(TxInput{coin.txid, coin.vout, kFinalSequence});
    }
    return sum >= target;
}

struct SpendRequest {
    const std::vector<WalletOutput>& outputs;
    ByteSpan recipient;
    uint64_t amount;
    const EncryptedNote& note;
};

// Selects coins for amount + fee and assembles the unsigned payment, with any remainder back to the wallet.
// The caller has checked that amount + fee stays within MAX_MONEY.
bool AssembleSpend(const Wallet& wallet, const Hash256& own, const SpendRequest& request, uint64_t fee,
                   Transaction& out) {
    const uint64_t target = request.amount + fee;
    Transaction tx;
    uint64_t sum = 0;
    if (!SelectCoins(request.outputs, own, target, tx.inputs, sum)) return false;
    tx.outputs.push_back(TxOutput{request.amount, Bytes(request.recipient.begin(), request.recipient.end())});
    if (sum > target) tx.outputs.push_back(TxOutput{sum - target, Bytes(own.begin(), own.end())});
    tx.fee = fee;
    tx.cargo = request.note;
    tx.signatureType = kSignatureTypeMlDsa87;
    tx.publicKey = wallet.SigningPublicKey();
    out = std::move(tx);
    return true;
}

bool AmountAndRecipientInRange(uint64_t amount, ByteSpan recipient) {
    return amount >= 1 && amount <= MAX_MONEY && recipient.size() == kCommitmentBytes;
}

// Repeats `build` with the fee the last build's size asks for until the fee covers rate x size; the first pass
// builds with fee 0. `build`(fee, tx) fills `tx`, or returns false to give up.
template <typename Build>
bool SettleFee(const FeePriority& priority, uint64_t amount, const Build& build, Transaction& out, FeeQuote& quote) {
    if (priority.rate == 0) return false;
    uint64_t fee = 0;
    for (uint64_t pass = 1; pass <= kMaxFeePasses; ++pass) {
        Transaction tx;
        if (!build(fee, tx)) return false;
        const uint64_t size = SerializeTransaction(tx).size();
        if (size == 0 || priority.rate > MAX_MONEY / size) return false;
        const uint64_t needed = priority.rate * size;
        if (fee >= needed) {
            out = std::move(tx);
            quote = FeeQuote{priority.level, priority.rate, fee, size, pass};
            return true;
        }
        if (needed > MAX_MONEY - amount) return false;
        fee = needed;
    }
    return false;
}

}  // namespace

WalletBalance ComputeWalletBalance(const Wallet& wallet, const std::vector<WalletOutput>& outputs) {
    WalletBalance balance;
    Hash256 own;
    if (!wallet.OwnershipCommitment(own)) return balance;
    for (const WalletOutput& output : outputs) {
        if (!output.confirmed || !IsOwnCoin(output, own)) continue;
        // No real coin set sums past MAX_MONEY; a list that does is held at the limit rather than wrapped.
        if (!AddMoney(balance.confirmed, output.value)) balance.confirmed = MAX_MONEY;
        if (output.spendable && !AddMoney(balance.spendable, output.value)) balance.spendable = MAX_MONEY;
    }
    return balance;
}

bool BuildSpend(const Wallet& wallet, const std::vector<WalletOutput>& outputs, ByteSpan recipient, uint64_t amount,
                uint64_t fee, const EncryptedNote& note, Transaction& out, const ChainParams& params) {
    if (wallet.IsLocked()) return false;
    if (!AmountAndRecipientInRange(amount, recipient) || fee > MAX_MONEY || amount > MAX_MONEY - fee) return false;
    Hash256 own;
    if (!wallet.OwnershipCommitment(own)) return false;
    Transaction tx;
    if (!AssembleSpend(wallet, own, SpendRequest{outputs, recipient, amount, note}, fee, tx)) return false;
    // The wallet signs with its own pair, whose public key the transaction carries; the secret key stays inside.
    TypedSignature signature;
    if (!wallet.Sign(TransactionSigningPreimage(tx, params), signature) || signature.signature.empty()) return false;
    tx.signatureType = signature.type;
    tx.signature = std::move(signature.signature);
    out = std::move(tx);
    return true;
}

bool BuildPlainSpend(const Wallet& wallet, const std::vector<WalletOutput>& outputs, ByteSpan recipient,
                     uint64_t amount, uint64_t fee, Transaction& out, const ChainParams& params) {
    return BuildSpend(wallet, outputs, recipient, amount, fee, EncryptedNote{}, out, params);
}

bool BuildSpendWithAutoFee(const Wallet& wallet, const std::vector<WalletOutput>& outputs, ByteSpan recipient,
                           uint64_t amount, const FeePriority& priority, const EncryptedNote& note, Transaction& out,
                           FeeQuote& quote, const ChainParams& params) {
    const auto build = [&](uint64_t fee, Transaction& tx) {
        return BuildSpend(wallet, outputs, recipient, amount, fee, note, tx, params);
    };
    return SettleFee(priority, amount, build, out, quote);
}

bool BuildPlainSpendWithAutoFee(const Wallet& wallet, const std::vector<WalletOutput>& outputs, ByteSpan recipient,
                                uint64_t amount, const FeePriority& priority, Transaction& out, FeeQuote& quote,
                                const ChainParams& params) {
    return BuildSpendWithAutoFee(wallet, outputs, recipient, amount, priority, EncryptedNote{}, out, quote, params);
}

bool PlanSpend(const Wallet& wallet, const std::vector<WalletOutput>& outputs, ByteSpan recipient, uint64_t amount,
               const FeePriority& priority, const EncryptedNote& note, Transaction& out, FeeQuote& quote) {
    if (!wallet.IsLoaded() || !AmountAndRecipientInRange(amount, recipient)) return false;
    Hash256 own;
    if (!wallet.OwnershipCommitment(own)) return false;
    const SpendRequest request{outputs, recipient, amount, note};
    const auto build = [&](uint64_t fee, Transaction& tx) {
        if (!AssembleSpend(wallet, own, request, fee, tx)) return false;
        tx.signature.assign(kPlaceholderSignatureBytes, 0);
        return true;
    };
    Transaction tx;
    FeeQuote settled;
    if (!SettleFee(priority, amount, build, tx, settled)) return false;
    tx.signature.clear();
    out = std::move(tx);
    quote = settled;
    return true;
}

bool PlanPlainSpend(const Wallet& wallet, const std::vector<WalletOutput>& outputs, ByteSpan recipient, uint64_t amount,
                    const FeePriority& priority, Transaction& out, FeeQuote& quote) {
    return PlanSpend(wallet, outputs, recipient, amount, priority, EncryptedNote{}, out, quote);
}

}  // namespace tovu
