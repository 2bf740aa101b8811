#pragma once
// What the pages share around background jobs: a password text that wipes itself when the last closure holding
// it goes, the wallet lock every wallet job takes, and the Send page's review reset that the Cargo page runs too.
#include <memory>
#include <mutex>
#include <string>

#include "core/secure_bytes.h"
#include "gui/shell/app.h"

namespace tovu::gui {

struct SecretText {
    std::string text;
    explicit SecretText(std::string t) : text(std::move(t)) {}
    ~SecretText() { WipeString(text); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
};
using SharedSecret = std::shared_ptr<SecretText>;

inline SharedSecret MakeSecret(const std::string& text) { return std::make_shared<SecretText>(text); }

// Holds the App's wallet mutex for a job's whole run (a fallback lock when the App has none).
class WalletJobLock {
  public:
    explicit WalletJobLock(const WalletMutex& mutex) : held_(mutex ? mutex : Fallback()), lock_(*held_) {}

  private:
    static WalletMutex Fallback() {
        static WalletMutex fallback = std::make_shared<std::mutex>();
        return fallback;
    }
    WalletMutex held_;
    std::lock_guard<std::mutex> lock_;
};

// Hides the review and wipes the password kept for it.
void DiscardReview(App& app);

// The Send page's two presses: "Review payment" (checks the cargo, then asks for the password and starts the
// review job) and "Confirm and send" (hands the reviewed payment, or else the kept unanswered one, to the
// broadcast job). While payments may already have been made, "Review payment" first asks whether to pay again:
// "Pay again" goes on with the review, "Cancel" drops it. "Dismiss" lets the kept payment go; its record stays.
void RequestPaymentReview(App& app);
void ConfirmPayment(App& app);
void ConfirmPayingAgain(App& app);
void CancelPayingAgain(App& app);
void DismissKeptPayment(App& app);

// The Network page's "Add peer": the typed peer (port added when missing) to the node, and to tovu.conf when
// asked and the node took it; the field is emptied.
void AddPeerFromInput(App& app);

// History's and Overview's "Show pending payments": asks for the password and reads the wallet's records.
void ShowPendingPayments(App& app);
// The records a job read with the password, for History and Overview, while `wallet` is still the one open.
void KeepWalletRecords(App& app, const std::shared_ptr<Wallet>& wallet, WalletHistory records);

// The Receive page's "Save as my-cargo-key.txt": the cargo key text and one line feed in the program folder.
void SaveCargoKeyFile(App& app);

}  // namespace tovu::gui
