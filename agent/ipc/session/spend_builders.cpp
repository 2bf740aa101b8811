// The four builders of a payment proposal and the coin selection they share. None needs the password: the fee
// plans and the selection use only the wallet's public key.
#include <algorithm>
#include <set>

#include "agent/ipc/session/agent_wallet_session.h"
#include "core/amount.h"
#include "core/cargo_fee.h"
#include "core/hash.h"
#include "wallet/wallet.h"

namespace tovu {

namespace {

constexpr uint32_t kFinalSequence = 0xffffffff;
// Every ML-DSA-87 signature has this length; a transaction measured with zeros of it has its signed size.
constexpr size_t kPlaceholderSignatureBytes = 4627;
constexpr int kMaxSurchargeSettlingPasses = 9;

// Shared by the member EntryChecks and the free SelectCoinsWithFee, which takes its policy as an
// argument. The cap on the number of outputs also bounds the running sum in that selection.
bool EntryChecksPass(const std::vector<WalletOutput>& walletOutputs, ByteSpan recipient, uint64_t amount,
                     const AgentPolicy& policy) {
    if (walletOutputs.empty() || walletOutputs.size() > kMaxSessionWalletOutputs) return false;
    if (amount == 0 || amount > MAX_MONEY) return false;
    if (amount > policy.maximumAmount) return false;
    if (recipient.size() != kRecipientCommitmentBytes) return false;
    return RecipientAllowed(policy, recipient);
}

// A commitment of another length compares unequal, so an empty or short one from the node simply
// does not match.
bool SameBytes(ByteSpan a, const Hash256& b) { return std::ranges::equal(a, b); }

// Takes its own copy, so the placeholder zeros never reach the transaction whose bytes become the
// proposal id.
uint64_t SignedSizeOf(Transaction tx) {
    tx.signature.assign(kPlaceholderSignatureBytes, 0);
    return SerializeTransaction(tx).size();
}

uint64_t CargoBytesOf(const EncryptedNote& note) {
    Transaction holder;
    holder.cargo = note;
    return CargoSize(holder);
}

// Both helpers return false on overflow and leave the wrapped value in the output, so callers must
// drop it then.
bool MultiplyU64(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool AddU64(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

// The reserved copies of the inputs' outputs with their sum; false unless every input matches and the sum stays
// within MAX_MONEY and covers `needed`.
bool ReserveSpentOutputs(const std::vector<WalletOutput>& walletOutputs, const Transaction& tx, uint64_t needed,
                         std::vector<WalletOutput>& reserved, uint64_t& total) {
    reserved = FindSpentOutputs(walletOutputs, tx);
    if (reserved.empty() || reserved.size() != tx.inputs.size()) return false;
    total = 0;
    for (const WalletOutput& o : reserved) {
        if (!AddMoney(total, o.value)) return false;
    }
    return total >= needed;
}

}  // namespace

// Ties the level shown to the client to the rate charged: standard with rate 4 is refused, custom
// with rate 4 passes. RebuildSigned repeats the test before it accepts an automatic fee.
bool FeePriorityIsConsistent(uint8_t level, uint64_t rate) {
    switch (level) {
        case kFeeLevelSlow: return rate == 1;
        case kFeeLevelStandard: return rate == 2;
        case kFeeLevelFast: return rate == 4;
        case kFeeLevelCustom: return rate > 0;
        default: return false;
    }
}

bool SelectCoinsWithFee(const Wallet& wallet, const std::vector<WalletOutput>& walletOutputs, ByteSpan recipient,
                        uint64_t amount, uint64_t fee, const EncryptedNote& note, const AgentPolicy& policy,
                        Transaction& tx, std::vector<WalletOutput>& reserved, uint64_t& inputTotal) {
    if (!EntryChecksPass(walletOutputs, recipient, amount, policy)) return false;
    // The fee is bounded first so that MAX_MONEY - fee cannot wrap, and then amount + fee stays
    // within MAX_MONEY.
    if (fee > policy.maximumFee || fee > MAX_MONEY || amount > MAX_MONEY - fee) return false;
    if (!wallet.IsLoaded()) return false;
    const Hash256 own = ConsensusSha256(wallet.SigningPublicKey());
    const uint64_t target = amount + fee;

    Transaction built;
    built.cargo = EncryptedNote{};
    built.publicKey = wallet.SigningPublicKey();
    std::vector<WalletOutput> taken;
    std::set<OutPoint> seen;
    // At most 1000 values of at most MAX_MONEY each: the running sum cannot wrap.
    uint64_t total = 0;
    for (const WalletOutput& coin : walletOutputs) {
        // Takes coins in order until the target is met and does not look for a better fit: for a
        // target of 70, coins of 30, 50 and 40 give 80 from the first two, and 10 comes back as
        // change.
        if (total >= target) break;
        if (!coin.confirmed || !coin.spendable || coin.value > MAX_MONEY) continue;
        if (!SameBytes(coin.ownerCommitment, own)) continue;
        // Recorded only after the filters, so an unconfirmed or foreign entry does not block a
        // later usable one with the same outpoint.
        if (!seen.insert(OutPoint{coin.txid, coin.vout}).second) continue;
        built.inputs.push_back(TxInput{coin.txid, coin.vout, kFinalSequence});
        taken.push_back(coin);
        total += coin.value;
    }
    // Each coin is within MAX_MONEY but their sum need not be, so it is bounded once more here.
    if (total < target || taken.empty() || total > MAX_MONEY) return false;
    built.outputs.push_back(TxOutput{amount, Bytes(recipient.begin(), recipient.end())});
    if (total > target) built.outputs.push_back(TxOutput{total - target, Bytes(own.begin(), own.end())});
    built.fee = fee;
    built.cargo = note;
    tx = std::move(built);
    reserved = std::move(taken);
    inputTotal = total;
    return true;
}

std::vector<WalletOutput> FindSpentOutputs(const std::vector<WalletOutput>& walletOutputs, const Transaction& tx) {
    std::vector<WalletOutput> spent;
    spent.reserve(tx.inputs.size());
    for (const TxInput& input : tx.inputs) {
        const auto it = std::ranges::find_if(walletOutputs, [&](const WalletOutput& o) {
            return o.txid == input.prevTxid && o.vout == input.prevIndex;
        });
        if (it == walletOutputs.end()) return {};
        spent.push_back(*it);
    }
    return spent;
}

bool AgentWalletSession::EntryChecks(const std::vector<WalletOutput>& walletOutputs, ByteSpan recipient,
                                     uint64_t amount) const {
    return EntryChecksPass(walletOutputs, recipient, amount, policy_);
}

// Expects the recipient's output first, since the recipient and amount are read from the front
// output while the change is computed from the totals. The bytes kept in the summary are what
// Authorize later compares with the signed rebuild.
bool AgentWalletSession::CompleteSpend(Transaction tx, std::vector<WalletOutput> reserved, uint64_t inputTotal,
                                       const FeeFields& feeFields, ProposalSummary& summary) {
    if (tx.outputs.empty() || reserved.size() != tx.inputs.size()) return false;
    ProposalSummary made;
    made.recipient = tx.outputs.front().script;
    made.amount = tx.outputs.front().value;
    made.fee = tx.fee;
    // Keeps the additions and the subtractions below from wrapping. With inputs of 100, an amount
    // of 60 and a fee of 5, change is 35 and outputTotal is 95.
    if (made.fee > MAX_MONEY || made.amount > MAX_MONEY - made.fee || inputTotal < made.amount + made.fee) return false;
    made.inputTotal = inputTotal;
    made.change = inputTotal - made.amount - made.fee;
    made.outputTotal = inputTotal - made.fee;
    for (const TxInput& input : tx.inputs) made.inputs.push_back(OutPoint{input.prevTxid, input.prevIndex});
    made.outputs = tx.outputs;
    made.unsignedTxBytes = SerializeTransaction(tx);
    made.proposalId = ConsensusSha256(made.unsignedTxBytes);
    made.autoFee = feeFields.autoFee;
    made.feePriority = feeFields.level;
    made.feeRate = feeFields.rate;
    made.serializedSize = feeFields.size;

    // The same inputs, outputs, fee and cargo give the same bytes and so the same id. Such a
    // repeat is refused while the first spend is held, submitted or not.
    if (FindSpend(made.proposalId) != nullptr) return false;
    // Submitted spends stay in the list for good, so counting them would in time block every new
    // proposal.
    const auto open = std::ranges::count_if(spends_, [](const PreparedSpend& s) { return !s.submitted; });
    if (static_cast<size_t>(open) >= kMaxUnsubmittedSpends) return false;

    PreparedSpend spend;
    spend.summary = made;
    spend.reservedOutputs = std::move(reserved);
    spend.unsignedTx = std::move(tx);
    // Adding may move the list's storage, so a pointer from FindSpend does not survive this line.
    // The summary is written after it, so a failed allocation leaves the caller's copy alone.
    spends_.push_back(std::move(spend));
    summary = std::move(made);
    return true;
}

bool AgentWalletSession::BuildAutoFee(const std::vector<WalletOutput>& walletOutputs, ByteSpan recipient,
                                      uint64_t amount, const FeePriority& priority, ProposalSummary& summary) {
    if (!EntryChecks(walletOutputs, recipient, amount)) return false;
    if (!FeePriorityIsConsistent(priority.level, priority.rate)) return false;
    Transaction tx;
    FeeQuote quote;
    // The plan settles the coins and the fee together, so the policy's fee limit can be tested
    // only on the finished quote.
    if (!PlanPlainSpend(wallet_, walletOutputs, recipient, amount, priority, tx, quote)) return false;
    if (quote.fee > policy_.maximumFee) return false;
    std::vector<WalletOutput> reserved;
    uint64_t total = 0;
    if (!ReserveSpentOutputs(walletOutputs, tx, amount + quote.fee, reserved, total)) return false;
    // RebuildSigned later requires the same level, rate, fee and size from a new quote, so the
    // quote's own values are kept rather than the request's.
    return CompleteSpend(std::move(tx), std::move(reserved), total, FeeFields{true, quote.level, quote.rate, quote.size},
                         summary);
}

bool AgentWalletSession::BuildFixedFee(const std::vector<WalletOutput>& walletOutputs, ByteSpan recipient,
                                       uint64_t amount, uint64_t fee, ProposalSummary& summary) {
    Transaction tx;
    std::vector<WalletOutput> reserved;
    uint64_t total = 0;
    if (!SelectCoinsWithFee(wallet_, walletOutputs, recipient, amount, fee, EncryptedNote{}, policy_, tx, reserved,
                            total)) {
        return false;
    }
    return CompleteSpend(std::move(tx), std::move(reserved), total, FeeFields{}, summary);
}

bool AgentWalletSession::BuildCargoFixedFee(const std::vector<WalletOutput>& walletOutputs, ByteSpan recipient,
                                            uint64_t amount, uint64_t baseFee, const EncryptedNote& note,
                                            uint64_t surchargePerByte, ProposalSummary& summary, ProposalFees& fees) {
    const uint64_t cargoBytes = CargoBytesOf(note);
    if (cargoBytes == 0) return false;
    uint64_t surcharge = 0;
    uint64_t total = 0;
    // With 1200 cargo bytes at 3 per byte and a base fee of 500, the surcharge is 3600 and the
    // total 4100. That total is the declared fee, and it is what the policy's fee limit is tested
    // against.
    if (!MultiplyU64(cargoBytes, surchargePerByte, surcharge) || !AddU64(baseFee, surcharge, total)) return false;
    Transaction tx;
    std::vector<WalletOutput> reserved;
    uint64_t inputTotal = 0;
    if (!SelectCoinsWithFee(wallet_, walletOutputs, recipient, amount, total, note, policy_, tx, reserved,
                            inputTotal)) {
        return false;
    }
    if (!CompleteSpend(std::move(tx), std::move(reserved), inputTotal, FeeFields{}, summary)) return false;
    fees = ProposalFees{baseFee, surcharge, total, cargoBytes, surchargePerByte, true};
    return true;
}

bool AgentWalletSession::BuildCargoAutoFee(const std::vector<WalletOutput>& walletOutputs, ByteSpan recipient,
                                           uint64_t amount, const FeePriority& priority, const EncryptedNote& note,
                                           uint64_t surchargePerByte, ProposalSummary& summary, ProposalFees& fees) {
    // Checked here because SelectCoinsWithFee, which repeats these checks, runs only when there is
    // a surcharge.
    if (!EntryChecks(walletOutputs, recipient, amount)) return false;
    if (!FeePriorityIsConsistent(priority.level, priority.rate)) return false;
    const uint64_t cargoBytes = CargoBytesOf(note);
    if (cargoBytes == 0) return false;
    uint64_t surcharge = 0;
    if (!MultiplyU64(cargoBytes, surchargePerByte, surcharge)) return false;

    Transaction current;
    FeeQuote quote;
    if (!PlanSpend(wallet_, walletOutputs, recipient, amount, priority, note, current, quote)) return false;
    uint64_t networkFee = quote.fee;
    uint64_t total = 0;
    if (!AddU64(networkFee, surcharge, total)) return false;

    // The plan paid only for its size; carrying the surcharge may take more coins, and so more bytes. The total
    // only moves down: a pass that needs more than the current total gives up.
    if (surcharge > 0) {
        bool settled = false;
        // Each pass selects coins for the current total, measures the result and computes the fee
        // it needs. At rate 2 with a surcharge of 500, a total of 20600 over 10000 bytes needs
        // 20500; the next pass, if the size holds, needs 20500 again and settles.
        for (int pass = 0; pass < kMaxSurchargeSettlingPasses && !settled; ++pass) {
            Transaction tx;
            std::vector<WalletOutput> ignored;
            uint64_t ignoredTotal = 0;
            if (!SelectCoinsWithFee(wallet_, walletOutputs, recipient, amount, total, note, policy_, tx, ignored,
                                    ignoredTotal)) {
                return false;
            }
            const uint64_t size = SignedSizeOf(tx);
            // Dividing first keeps size * rate within MAX_MONEY.
            if (size == 0 || MAX_MONEY / size < priority.rate) return false;
            uint64_t need = 0;
            if (!AddU64(size * priority.rate, surcharge, need)) return false;
            current = std::move(tx);
            if (need == total) {
                // Taken from the final size, so that networkFee + surcharge equals the total in
                // the breakdown.
                networkFee = size * priority.rate;
                settled = true;
            } else if (need > total) {
                return false;
            } else {
                total = need;
            }
        }
        if (!settled) return false;
    }
    // Without a surcharge no selection ran, so this is the first test of the fee limit.
    if (total > policy_.maximumFee) return false;
    std::vector<WalletOutput> reserved;
    uint64_t inputTotal = 0;
    if (amount > MAX_MONEY || total > MAX_MONEY - amount) return false;
    if (!ReserveSpentOutputs(walletOutputs, current, amount + total, reserved, inputTotal)) return false;
    // quote.size describes the plan, which the loop may have replaced; RebuildSigned compares the
    // signed length with this figure.
    const uint64_t plannedSize = SignedSizeOf(current);
    if (!CompleteSpend(std::move(current), std::move(reserved), inputTotal,
                       FeeFields{true, quote.level, quote.rate, plannedSize}, summary)) {
        return false;
    }
    fees = ProposalFees{networkFee, surcharge, total, cargoBytes, surchargePerByte, true};
    return true;
}

}  // namespace tovu
