/*
 * Builds, signs, sends and records payments, and words their outcomes for the user. BuildPayment
 * reads coins from the local node, settles the fee and fills a PaymentReview; BroadcastPayment
 * later posts exactly that signed transaction. When a resend is refused because its coins are
 * spent, SettleSpentResend searches the blocks for it. Both send paths finish through
 * RecordPayment, which replaces the error text if the history lacks the txid. The functions keep
 * no state of their own: they share the wallet, which has to be locked again on each way out.
 */
#include "gui/pages/payment.h"

#include <algorithm>
#include <limits>

#include "client/recipient.h"
#include "client/rpc/hex_text.h"
#include "client/rpc/json_scan.h"
#include "client/rpc/rpc_client.h"
#include "client/wallet_node_calls.h"
#include "core/amount.h"
#include "core/cargo_fee.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "core/network_type.h"
#include "gui/pages/page_rules.h"
#include "gui/pages/wallet_unlock.h"
#include "gui/shell/format.h"
#include "gui/shell/text_util.h"
#include "wallet/cargo_seal.h"
#include "wallet/wallet.h"

namespace tovu::gui {
namespace {

constexpr const char* kLocalHost = "127.0.0.1";

// The record a made payment gets, and a payment that may have been made too: one per txid, so writing it again
// changes nothing. Without a password nothing is written. Then the error text for `outcome` when the records do
// not hold the payment.
void RecordPayment(Wallet& wallet, std::string_view password, const Transaction& tx, BroadcastOutcome outcome,
                   std::string& error) {
    // The result of recording is not used here. The search of the history below decides, so a
    // failed write, a wrong password and an empty password all end in the same test.
    if (!password.empty() && wallet.Unlock(PasswordBytes(password)))
        wallet.RecordOutgoingTransaction(tx, PasswordBytes(password), MainnetParams());
    // Runs whether or not the unlock above was tried or succeeded, so no path leaves the keys
    // open.
    wallet.Lock();
    const Hash256 txid = ComputeTxid(tx);
    // `error` is replaced only when no record has this txid. Otherwise the caller's text stands,
    // which is why callers set or clear it before calling.
    if (std::ranges::none_of(wallet.History(), [&](const WalletTransactionRecord& r) { return r.txid == txid; }))
        error = NotRecordedText(outcome, txid);
}

bool MultiplyFits(uint64_t a, uint64_t b, uint64_t& out) {
    // Dividing the limit avoids the overflow it tests for, and a zero `a` skips the division. With
    // a = 4 the largest b that passes is 4611686018427387903. On refusal `out` keeps its old
    // value.
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return false;
    out = a * b;
    return true;
}

}  // namespace

FeePriority FeePriorityForLevel(int level) {
    switch (level) {
        case 0:
            return FeePriority{kFeeLevelSlow, 1};
        case 2:
            return FeePriority{kFeeLevelFast, 4};
        // Level 1 has no case of its own and lands here, as does a stray value such as -1 or 7.
        default:
            return FeePriority{kFeeLevelStandard, 2};
    }
}

bool DecodeSendRecipient(std::string_view text, Bytes& commitment) {
    const std::string trimmed = Trim(text);
    Bytes decoded;
    // Decoding goes into a local, so `commitment` is untouched on failure. The length is checked
    // as well, because callers rely on exactly 32 bytes.
    if (trimmed.empty() || !DecodeRecipient(trimmed, NetworkType::Mainnet, decoded) || decoded.size() != 32)
        return false;
    commitment = std::move(decoded);
    return true;
}

std::vector<CargoFile> PaymentCargoList(std::string_view note, const std::vector<CargoFile>& files) {
    std::vector<CargoFile> list;
    list.reserve(files.size() + 1);
    if (!note.empty()) list.push_back(CargoFile{"note.txt", Bytes(note.begin(), note.end())});
    list.insert(list.end(), files.begin(), files.end());
    return list;
}

bool CheckCargoAddition(const std::vector<CargoFile>& files, const CargoFile& added, std::string_view note,
                        uint64_t& trialSize, std::string& error) {
    // The trial is a copy, so the caller's list stays as it was, whatever the answer. The size
    // comes from packing the whole list, since the files' sizes alone leave out what packing adds.
    std::vector<CargoFile> trial = files;
    trial.push_back(added);
    if (!note.empty()) trial.push_back(CargoFile{"note.txt", Bytes(note.begin(), note.end())});
    trialSize = CargoPayloadSize(trial);
    // Exactly 512 bytes still fits; 513 is refused. `trialSize` is set in both cases.
    if (trialSize <= 512) return true;
    error = added.name + " does not fit: cargo would be " + std::to_string(trialSize) + " of 512 bytes.";
    return false;
}

ReviewButtonState ReviewButton(bool recipientValid, bool amountValid, bool jobsRunning, bool nodeOnline,
                               bool reviewReady) {
    ReviewButtonState s;
    s.label = jobsRunning ? "Working..." : "Review payment";
    // A review on show keeps the button off, so a second one cannot be started over it; editing
    // the form discards the review and frees the button. Only running jobs change the label, so an
    // offline node leaves it as it is.
    s.enabled = recipientValid && amountValid && !jobsRunning && nodeOnline && !reviewReady;
    return s;
}

// Works in stages: check the recipient, encrypt the cargo, read the coins, and only then unlock,
// so earlier failures never open the wallet. A first build finds the base fee; a cargo surcharge
// then forces rebuilds at a fixed fee. `review` is written only at the end, so a failure leaves it
// unchanged.
bool BuildPayment(Wallet& wallet, uint16_t rpcPort, std::string_view password, std::string_view recipientText,
                  uint64_t amount, const FeePriority& priority, const Bytes& cargoPayload, const Bytes& cargoKey,
                  PaymentReview& review, std::string& error) {
    const std::string maturity = std::to_string(kCoinbaseMaturity);
    Bytes recipient;
    if (!DecodeSendRecipient(recipientText, recipient)) {
        error = "That is not a valid t71 address.";
        return false;
    }
    const bool withCargo = !cargoPayload.empty();
    EncryptedNote note;
    // Encrypted once, before any build. Each build below carries this same note, so the surcharge
    // worked out from the first one holds for the rebuilds.
    if (withCargo && !EncryptCargo(cargoPayload, cargoKey, note, error)) return false;

    // The wallet's own commitment is the hash of its public signing key. The node is asked for
    // coins under it, and the reply is parsed against the same value.
    const Hash256 own = ConsensusSha256(wallet.SigningPublicKey());
    const ByteSpan ownSpan(own.data(), own.size());
    const RPCClient client(kLocalHost, rpcPort, kPaymentRpcTimeoutMs);
    std::string reply;
    std::vector<WalletOutput> outputs;
    WalletBalance balance;
    if (!client.Call(MakeListWalletUnspentRequest(ownSpan), reply) ||
        !ParseListWalletUnspentReply(reply, ownSpan, outputs, balance)) {
        error = "Could not read spendable coins from the node. Is it running?";
        return false;
    }

    if (!wallet.Unlock(PasswordBytes(password))) {
        // The guard below does not exist yet, so this path has to lock by hand.
        wallet.Lock();
        error = "Wrong wallet password.";
        return false;
    }
    // Placed before the first return that follows a successful unlock: from here on each exit
    // locks the wallet.
    LockOnExit lockOnExit(wallet);
    const ChainParams& params = MainnetParams();

    uint64_t surchargeRate = 0;
    bool surchargeKnown = false;
    if (withCargo) {
        const FeeInfoReply info = RequestFeeInfo(kLocalHost, rpcPort);
        // Only a failed request stops the payment. A status that is neither Failed nor Ok goes on
        // with a rate of 0 and `surchargeKnown` false, which the review card reports as a node
        // without a surcharge.
        if (info.status == FeeInfoStatus::Failed) {
            error = "Could not read the node's cargo fee policy. Is it running?";
            return false;
        }
        if (info.status == FeeInfoStatus::Ok) {
            surchargeRate = info.cargoSurchargePerByte;
            surchargeKnown = true;
        }
    }

    Transaction tx;
    FeeQuote quote;
    if (!BuildSpendWithAutoFee(wallet, outputs, recipient, amount, priority, note, tx, quote, params)) {
        error = "Not enough spendable coins for that amount plus the network fee. Mined coins need " + maturity +
                " confirmations before they can be spent.";
        return false;
    }
    uint64_t baseFee = quote.fee;
    uint64_t fee = baseFee;
    uint64_t surcharge = 0;
    uint64_t charged = 0;
    if (withCargo) {
        charged = CargoSize(tx);
        if (!MultiplyFits(surchargeRate, charged, surcharge)) {
            error = "The node's cargo fee policy is out of range.";
            return false;
        }
        if (surcharge != 0) {
            // Tested before adding, because an unsigned sum would wrap silently to a small fee.
            if (baseFee > std::numeric_limits<uint64_t>::max() - surcharge) {
                error = "The cargo fee is out of range.";
                return false;
            }
            fee = baseFee + surcharge;
            bool settled = false;
            // A new fee changes the outputs and perhaps the inputs, and so the size the base fee
            // depends on. Each round builds at `fee`, then works out what that build should cost.
            // It ends when both agree, or with an error by the ninth build.
            for (int build = 1; build <= 9 && !settled; ++build) {
                Transaction next;
                if (!BuildSpend(wallet, outputs, recipient, amount, fee, note, next, params)) {
                    error =
                        "Not enough spendable coins for that amount plus the network fee and cargo surcharge. "
                        "Mined coins need " +
                        maturity + " confirmations before they can be spent.";
                    return false;
                }
                const uint64_t size = SerializeTransaction(next).size();
                // Same test as rate * size > MAX_MONEY, without the overflow. With a limit of 1000
                // and a size of 300 the quotient is 3, so a rate of 4 (1200) is refused. The zero
                // test comes first to keep the division valid.
                if (size == 0 || MAX_MONEY / size < priority.rate) {
                    error = "The cargo fee is out of range.";
                    return false;
                }
                baseFee = priority.rate * size;
                // Both parts are bounded: the surcharge by the fee the build accepted, the base by MAX_MONEY.
                const uint64_t needed = surcharge + baseFee;
                // Say the rate is 2, the surcharge 300 and `fee` 10300. A build of 5000 bytes
                // needs 10000 + 300 and is taken. One of 4990 bytes needs 10280, so the next round
                // builds at 10280.
                if (needed == fee) {
                    tx = std::move(next);
                    settled = true;
                } else if (needed > fee || build == 9) {
                    error = "Could not settle the cargo fee.";
                    return false;
                } else {
                    fee = needed;
                }
            }
        }
    }

    review.transaction = std::move(tx);
    review.recipientText = std::string(recipientText);
    review.amount = amount;
    review.fee = fee;
    // Measured on the moved transaction, since `tx` no longer holds it. `baseFee` plus `surcharge`
    // equals `fee` here with or without cargo.
    review.size = SerializeTransaction(review.transaction).size();
    review.cargoBytes = cargoPayload.size();
    review.baseFee = baseFee;
    review.cargoSurcharge = surcharge;
    review.chargedCargoBytes = charged;
    review.surchargePerByte = surchargeRate;
    review.surchargeKnown = surchargeKnown;
    return true;
}

bool ReadWalletRecords(Wallet& wallet, std::string_view password, const std::vector<ScanHistoryEntry>& found,
                       WalletHistory& records) {
    // Stands before the unlock, so a wrong password also leaves the wallet locked.
    LockOnExit lockOnExit(wallet);
    if (!wallet.Unlock(PasswordBytes(password))) return false;
    WalletHistory marked = wallet.History();
    bool changed = false;
    for (WalletTransactionRecord& r : marked) {
        // Only pending records change; one already confirmed keeps its block and height.
        if (r.state != kWalletStatePending) continue;
        const auto in = std::ranges::find_if(found, [&](const ScanHistoryEntry& e) { return e.txid == r.txid; });
        if (in == found.end()) continue;
        r.state = kWalletStateConfirmed;
        r.blockHash = in->blockHash;
        r.height = in->height;
        changed = true;
    }
    if (changed) wallet.ReplaceHistory(marked, PasswordBytes(password));
    // Read back from the wallet instead of returning `marked`, so a failed save is not shown as
    // confirmed.
    records = wallet.History();
    return true;
}

BroadcastOutcome BroadcastPayment(Wallet& wallet, uint16_t rpcPort, std::string_view password, const Transaction& tx,
                                  std::string& txid, std::string& error) {
    const RPCClient client(kLocalHost, rpcPort, kPaymentRpcTimeoutMs);
    std::string reply;
    std::string status, replyTxid;
    // The status separates a request that never left from one that may have arrived. Only the
    // first may be reported as NotSent, because the page then offers the same review again.
    const RPCCallStatus call = client.Post(MakeSendRawTransactionRequest(tx), reply);
    if (call == RPCCallStatus::NotSent) {
        error = NodeNotReachedText(rpcPort);
        return BroadcastOutcome::NotSent;
    }
    const bool answered = call == RPCCallStatus::Ok;
    const std::string detail = answered ? JsonFindField(reply, "error") : std::string();
    const bool accepted = answered && ParseSendRawTransactionReply(reply, status, replyTxid);
    // A pool that already holds this very transaction took an earlier send whose answer was lost: the payment
    // is made, and calling it refused would invite a second one.
    const bool alreadyHeld = !accepted && detail == "duplicate-transaction";
    if (accepted || alreadyHeld) {
        // A duplicate refusal is no parsed acceptance, so the txid is computed from the
        // transaction itself.
        txid = accepted ? replyTxid : BytesToHex(ComputeTxid(tx));
        // Has to come before RecordPayment, which may set `error` again for a payment that was
        // sent but not recorded.
        error.clear();
        RecordPayment(wallet, password, tx, BroadcastOutcome::Sent, error);
        return BroadcastOutcome::Sent;
    }
    // History must show the payment it may be.
    if (SendMayHaveLanded(call, reply)) {
        error = kNoAnswerToPayment;
        RecordPayment(wallet, password, tx, BroadcastOutcome::NoAnswer, error);
        return BroadcastOutcome::NoAnswer;
    }
    error = "The node rejected the payment" + (detail.empty() ? std::string(".") : ": " + detail);
    // Spent inputs get their own outcome because on a resend the spender may be this payment. The
    // caller then goes on to SettleSpentResend; nothing is recorded here.
    return detail == "missing-or-spent-input" ? BroadcastOutcome::InputsSpent : BroadcastOutcome::Rejected;
}

BroadcastOutcome SettleSpentResend(Wallet& wallet, uint16_t rpcPort, std::string_view password, const Transaction& tx,
                                   uint64_t firstSendHeight, std::string& txid, std::string& error) {
    const Hash256 own = ConsensusSha256(wallet.SigningPublicKey());
    const Hash256 sought = ComputeTxid(tx);
    const RPCClient client(kLocalHost, rpcPort, kPaymentRpcTimeoutMs);
    // The payment is signed with the wallet's key, so the wallet's own scan lists it wherever it went.
    for (uint64_t start = firstSendHeight;;) {
        uint64_t tip = 0, next = 0;
        std::vector<WalletScanTransaction> page;
        // An unreadable page ends the search like a missing payment does: neither proves that the
        // payment was not made.
        if (FetchScanPage(client, ByteSpan(own.data(), own.size()), start, kScanPageMaxBlocks, tip, next, page) !=
            ScanPageStatus::Ok)
            break;
        for (const WalletScanTransaction& scanned : page) {
            if (scanned.txid != sought) continue;
            txid = BytesToHex(sought);
            error.clear();
            RecordPayment(wallet, password, tx, BroadcastOutcome::Sent, error);
            return BroadcastOutcome::Sent;
        }
        start = next;
        // With a tip of 320, a `next` of 300 reads another page, while 321 means that the tip's
        // block has been covered.
        if (start > tip) break;
    }
    error = kSpentResend;
    RecordPayment(wallet, password, tx, BroadcastOutcome::MayBeMade, error);
    return BroadcastOutcome::MayBeMade;
}

// The page compares its current error with this text to know when to clear it, so the wording must
// come from here alone.
std::string NodeNotReachedText(uint16_t rpcPort) {
    return "Could not reach the node at " + HostPortText(kLocalHost, rpcPort) + "; nothing was sent.";
}

const char* PayAgainQuestionText(size_t count) {
    return count == 1 ? "A payment of this wallet may already have been made, and no block holds it yet:"
                      : "Payments of this wallet may already have been made, and no block holds them yet:";
}

std::string PaymentOnRecordText(const PaymentOnRecord& payment) {
    const std::string amount = FormatAmount(payment.amount, 2) + " Tovu";
    return payment.recipientText.empty() ? amount : amount + " to " + Trim(payment.recipientText);
}

// FollowKeptPayment rebuilds these texts to recognise and clear them, so equal arguments must give
// equal text. The default case serves MayBeMade, the only other outcome RecordPayment is called
// with.
std::string NotRecordedText(BroadcastOutcome outcome, const Hash256& txid) {
    const std::string check = "The wallet history could not be written, so History does not list it: check txid " +
                              BytesToHex(txid) + " before paying again.";
    switch (outcome) {
        case BroadcastOutcome::Sent:
            return kSentNotRecorded;
        case BroadcastOutcome::NoAnswer:
            return "No answer from the node: the payment may have been sent. " + check;
        default:
            return "The coins of this payment are already spent, so it may have been made. " + check;
    }
}

uint64_t ChangeOf(const Wallet& wallet, const Transaction& tx) {
    const Hash256 own = ConsensusSha256(wallet.SigningPublicKey());
    uint64_t change = 0;
    for (const TxOutput& output : tx.outputs)
        if (std::ranges::equal(output.script, own) && !AddMoney(change, output.value)) return 0;
    return change;
}

}  // namespace tovu::gui
