#pragma once
// The Send page's two steps without the page: building and signing the reviewed payment against the node, and
// handing exactly that transaction to the node; plus the page's input checks and the payment's cargo list.
// The job functions block on the node and run on background threads, never on the UI thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "gui/shell/app.h"
#include "wallet/cargo_payload.h"
#include "wallet/wallet_spend.h"

namespace tovu {
class Wallet;
}

namespace tovu::gui {

inline constexpr int32_t kPaymentRpcTimeoutMs = 8000;

// Slow, Standard and Fast: rates 1, 2 and 4 base units per byte; another level counts as Standard.
FeePriority FeePriorityForLevel(int level);

// A main-network address or 64 hex digits, after trimming; the 32-byte commitment on success.
bool DecodeSendRecipient(std::string_view text, Bytes& commitment);

// The payment's cargo list: "note.txt" with the note when the note is not empty, then the loaded files.
std::vector<CargoFile> PaymentCargoList(std::string_view note, const std::vector<CargoFile>& files);

// Whether a file may join the loaded cargo: the trial list (files, the new one, then the note) must pack to at
// most 512 bytes. On refusal `error` holds the toast text and `trialSize` the size it would have had.
bool CheckCargoAddition(const std::vector<CargoFile>& files, const CargoFile& added, std::string_view note,
                        uint64_t& trialSize, std::string& error);

// The main button of the form.
struct ReviewButtonState {
    const char* label = "Review payment";
    bool enabled = false;
};
ReviewButtonState ReviewButton(bool recipientValid, bool amountValid, bool jobsRunning, bool nodeOnline,
                               bool reviewReady);

// Review: reads the wallet's coins from the node at 127.0.0.1:`rpcPort`, settles the fee and the cargo
// surcharge, and signs. The wallet is unlocked with `password` only inside and is locked again before it
// returns, whatever the outcome. Empty `cargoPayload` means no cargo.
bool BuildPayment(Wallet& wallet, uint16_t rpcPort, std::string_view password, std::string_view recipientText,
                  uint64_t amount, const FeePriority& priority, const Bytes& cargoPayload, const Bytes& cargoKey,
                  PaymentReview& review, std::string& error);

// Reads the wallet's records, which only the password opens, and locks the wallet again; false for a wrong password.
// Pending payments that a completed chain scan found (`found`) are saved as confirmed in their block first, as a
// rescan would; when that save fails they stay pending, to be marked at the next read.
bool ReadWalletRecords(Wallet& wallet, std::string_view password, const std::vector<ScanHistoryEntry>& found,
                       WalletHistory& records);

enum class BroadcastOutcome {
    Sent,         // the node accepted it, already held it, or a block holds it; `txid` is set
    Rejected,     // the node refused it
    NotSent,      // the node could not be reached: nothing of it left this program
    NoAnswer,     // it was sent but no answer says what became of it: the node may hold it
    InputsSpent,  // the node refused it because its coins are spent: by this very payment if it was sent before
    MayBeMade,    // a resend whose coins are spent, and no block since the first send holds it
};

// Broadcast: sends the transaction and, once the node accepted it, records it in the wallet's history (the
// payment counts as sent even when that record cannot be written). Without an answer it is recorded too, as
// the pending payment it may be; an answer that is neither an acceptance nor the node's error counts as none.
// An empty password records nothing (a payment sent again was recorded at its first send). The wallet is locked
// again before it returns. `error` is set for every outcome but Sent, and for Sent too when the wallet's records
// do not hold the payment: the page must not point to History then.
BroadcastOutcome BroadcastPayment(Wallet& wallet, uint16_t rpcPort, std::string_view password, const Transaction& tx,
                                  std::string& txid, std::string& error);

// For a resend that met InputsSpent after an unanswered first send: looks for the payment in the blocks from
// `firstSendHeight` up. Found: recorded and Sent. Otherwise (also when the chain cannot be read) MayBeMade, and
// it stays in the history as pending.
BroadcastOutcome SettleSpentResend(Wallet& wallet, uint16_t rpcPort, std::string_view password, const Transaction& tx,
                                   uint64_t firstSendHeight, std::string& txid, std::string& error);

// What `tx` pays back to `wallet`'s own commitment: a payment's change.
uint64_t ChangeOf(const Wallet& wallet, const Transaction& tx);

// "Could not reach the node at 127.0.0.1:PORT; nothing was sent."
std::string NodeNotReachedText(uint16_t rpcPort);

inline constexpr const char* kNoAnswerToPayment =
    "No answer from the node: the payment may have been sent. Check History before sending again.";
// The kept unanswered payment's lasting word on the Send page.
inline constexpr const char* kKeptPaymentText =
    "This payment may have been sent and is pending in History. Confirm and send sends this same payment again, "
    "so it cannot be paid twice.";
// The question a new review meets while `count` payments may already have been made.
const char* PayAgainQuestionText(size_t count);
// One of them: its amount and, when known, its recipient.
std::string PaymentOnRecordText(const PaymentOnRecord& payment);
inline constexpr const char* kSpentResend =
    "The coins of this payment are already spent, so it may have been made. It is kept in History as pending: "
    "check it there before paying again.";
// The kept payment's word when the wallet's records do not hold it.
inline constexpr const char* kKeptPaymentNotRecordedText =
    "This payment may have been sent. The wallet history could not be written, so History does not list it. "
    "Confirm and send sends this same payment again, so it cannot be paid twice.";
inline constexpr const char* kSentNotRecorded =
    "Payment sent, but the wallet history could not be written: History lists it once a block holds it.";
// An outcome's text when the wallet history could not be written: what `error` says in its place.
std::string NotRecordedText(BroadcastOutcome outcome, const Hash256& txid);

}  // namespace tovu::gui
