// The Send page: the payment form, the review card, and the review and broadcast jobs around BuildPayment and
// BroadcastPayment.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/rpc/hex_text.h"
#include "core/hash.h"
#include "gui/pages/page_jobs.h"
#include "gui/pages/page_rules.h"
#include "gui/pages/payment.h"
#include "gui/shell/app.h"
#include "gui/shell/format.h"
#include "gui/shell/style.h"
#include "wallet/cargo_key.h"
#include "wallet/cargo_payload.h"
#include "wallet/wallet.h"

namespace tovu::gui {
namespace {

constexpr int kHistoryPage = 3;
constexpr int kCargoPage = 4;

// The wallet that signed the review on show: a review is sent only from that wallet, never from a file opened
// while it was shown. UI thread only.
std::weak_ptr<Wallet> g_reviewWallet;

std::string BufferText(const char* buffer, size_t size) { return std::string(buffer, strnlen(buffer, size)); }

// What a broadcast job hands to the UI thread.
struct BroadcastReport {
    BroadcastOutcome outcome = BroadcastOutcome::Rejected;
    std::string txid;
    std::string error;
    bool withCargo = false;
    std::shared_ptr<Wallet> wallet;
    WalletHistory records;  // the wallet's history as the job left it
    PaymentReview review;   // what was sent
    Hash256 sentTxid{};
    uint64_t change = 0;    // what the payment pays back to the wallet
    SharedSecret password;  // a review that never reached the node keeps it, to be sent as it is
    uint64_t firstSendHeight = 0;
};

// The outcomes after which the payment may be in the node's pool or a block.
bool MayBeMadeNow(BroadcastOutcome outcome) {
    return outcome == BroadcastOutcome::Sent || outcome == BroadcastOutcome::NoAnswer ||
           outcome == BroadcastOutcome::MayBeMade;
}

// The word that a payment is made: its txid on the review card and a toast. Its cargo is no longer attached, so
// that the next payment does not carry it again.
void ReportPaymentMade(App& app, const std::string& txid, bool withCargo) {
    app.lastTxid = txid;
    if (withCargo) {
        app.attachCargo = false;
        app.ShowToast("Payment sent with its cargo. The cargo is no longer attached.", false);
    } else {
        app.ShowToast("Payment sent.", false);
    }
    app.statusPoller.Refresh();
}

// What the window keeps of a payment that may be made: its recipient for the question before another, its change
// and the coins it spends for the balance.
void NoteWindowPayment(App& app, const BroadcastReport& report) {
    WindowPayment& made = app.windowPayments[report.sentTxid];
    made.recipientText = report.review.recipientText;
    made.change = report.change;
    // Only a payment the node took is sure to pay its change back.
    made.taken = made.taken || report.outcome == BroadcastOutcome::Sent;
    made.spends.clear();
    for (const TxInput& in : report.review.transaction.inputs) made.spends.push_back({in.prevTxid, in.prevIndex});
    // The poll under way may have read the coin list before the node had the payment; the one after cannot.
    made.judgedFromPoll = app.status.pollCount + 2;
    for (auto& [txid, other] : app.windowPayments) {
        if (txid == report.sentTxid) continue;
        const bool shares = std::ranges::any_of(other.spends, [&](const OutPoint& coin) {
            return std::ranges::find(made.spends, coin) != made.spends.end();
        });
        if (shares) other.superseded = true;
    }
}

Completion PaymentSentCompletion(App& app, BroadcastReport report) {
    return [&app, report = std::move(report)] {
        const bool current = report.wallet && report.wallet == app.wallet;
        if (current) {
            app.walletRecords = report.records;
            if (MayBeMadeNow(report.outcome)) NoteWindowPayment(app, report);
        }
        if (report.outcome != BroadcastOutcome::Sent) {
            app.sendError = report.error;
            app.ShowToast(report.error, true);
            if (!current) return;
            if (report.outcome == BroadcastOutcome::NoAnswer) {
                // The node may hold this very transaction; a new review would build another one that pays again.
                app.keptPayment = KeptPayment{report.review, report.sentTxid, report.firstSendHeight};
            } else if (report.outcome == BroadcastOutcome::NotSent && report.password) {
                // Nothing left: the same review is what to send once the node is back.
                app.review = report.review;
                g_reviewWallet = report.wallet;
                WipeString(app.reviewPassword);
                app.reviewPassword = report.password->text;
                app.reviewReady = true;
                app.reviewTime = app.Now();
            }
            if (report.outcome == BroadcastOutcome::MayBeMade) app.page = kHistoryPage;
            return;
        }
        if (app.keptPayment && app.keptPayment->txid == report.sentTxid) app.keptPayment.reset();
        app.sendError = report.error;  // empty, unless the wallet's records do not hold the payment
        ReportPaymentMade(app, report.txid, report.withCargo);
        std::memset(app.sendAmount, 0, sizeof app.sendAmount);
    };
}

struct ReviewRequest {
    std::string recipient;
    FeePriority priority;
    uint64_t amount = 0;
    Bytes payload;
    Bytes key;
    // The payments the user chose to pay again despite: no longer named, and the kept one let go, only once this
    // review is built (a review that fails or is never asked for pays nothing again).
    std::set<Hash256> payingAgainDespite;
};

void AskReviewPassword(App& app, const ReviewRequest& request);

// Opens the question a new review meets while payments may already have been made; "Pay again" goes on with the
// review.
void AskBeforePayingAgain(App& app, std::vector<PaymentOnRecord> named, ReviewRequest request) {
    for (const PaymentOnRecord& p : named) request.payingAgainDespite.insert(p.txid);
    app.payAgain = std::move(named);
    App* target = &app;
    app.payAgainProceed = [target, request] { AskReviewPassword(*target, request); };
}

void StartReview(App& app, const ReviewRequest& request, const std::string& password) {
    const SharedSecret secret = MakeSecret(password);
    std::shared_ptr<Wallet> wallet = app.wallet;
    WalletMutex mutex = app.walletMutex;
    const uint16_t port = app.rpcPort;
    // What the window knew when the user asked, against which the wallet's own records are checked.
    const std::optional<KeptPayment> keptPayment = app.keptPayment;
    const NodeStatus status = app.status;
    const std::map<Hash256, WindowPayment> made = app.windowPayments;
    std::set<Hash256> confirmed = app.payAgainConfirmed;
    confirmed.insert(request.payingAgainDespite.begin(), request.payingAgainDespite.end());
    app.RunAsync([&app, request, secret, wallet, mutex, port, keptPayment, status, made, confirmed]() -> Completion {
        PaymentReview review;
        std::string error = "No wallet is open.";
        bool ok = false;
        bool read = false;
        WalletHistory records;
        std::vector<PaymentOnRecord> named;
        if (wallet) {
            WalletJobLock lock(mutex);
            // The records, which only the password opens, may hold payments made before this run or elsewhere:
            // nothing is signed before the user has seen them. A wrong password is the build's to report.
            read = ReadWalletRecords(*wallet, secret->text, ScannedEntries(status), records);
            if (read) named = PaymentsToNameBeforePaying(keptPayment, status, records, made, confirmed);
            if (named.empty())
                ok = BuildPayment(*wallet, port, secret->text, request.recipient, request.amount, request.priority,
                                  request.payload, request.key, review, error);
        }
        const SharedSecret kept = MakeSecret(secret->text);
        WipeString(secret->text);
        return [&app, ok, review = std::move(review), error = std::move(error), kept, wallet, read,
                records = std::move(records), named = std::move(named), request] {
            const bool current = wallet && wallet == app.wallet;
            if (read) KeepWalletRecords(app, wallet, records);
            if (!named.empty()) {
                // "Pay again" asks for the password again: none is kept while the question is open.
                if (current) AskBeforePayingAgain(app, named, request);
                return;
            }
            if (!ok) {
                app.sendError = error;
                return;
            }
            if (current) {
                app.payAgainConfirmed.insert(request.payingAgainDespite.begin(), request.payingAgainDespite.end());
                // Sending that one too would pay twice.
                if (app.keptPayment && request.payingAgainDespite.contains(app.keptPayment->txid))
                    app.keptPayment.reset();
            }
            app.review = review;
            g_reviewWallet = wallet;
            WipeString(app.reviewPassword);
            app.reviewPassword = kept->text;
            app.reviewReady = true;
            app.reviewTime = app.Now();
        };
    });
}

void AskReviewPassword(App& app, const ReviewRequest& request) {
    App* target = &app;
    app.RequestPassword("Unlock the wallet to sign this payment. It is not sent until you confirm.",
                        [target, request](const std::string& password) { StartReview(*target, request, password); });
}

// Hands `review` to the node. A fresh review comes with its password, which records the payment; the kept payment
// is sent again without one (it is signed, and recorded at its first send) from the height of its first send.
void StartBroadcast(App& app, const PaymentReview& review, SharedSecret password, bool resend,
                    uint64_t firstSendHeight) {
    std::shared_ptr<Wallet> wallet = app.wallet;
    WalletMutex mutex = app.walletMutex;
    const uint16_t port = app.rpcPort;
    app.RunAsync([&app, password, review, wallet, mutex, port, resend, firstSendHeight]() -> Completion {
        BroadcastReport report;
        report.withCargo = review.cargoBytes != 0;
        report.wallet = wallet;
        report.error = "No wallet is open.";
        report.review = review;
        report.sentTxid = ComputeTxid(review.transaction);
        report.firstSendHeight = firstSendHeight;
        const std::string_view secret = password ? std::string_view(password->text) : std::string_view();
        if (wallet) {
            WalletJobLock lock(mutex);
            Wallet& w = *wallet;
            report.outcome = BroadcastPayment(w, port, secret, review.transaction, report.txid, report.error);
            if (report.outcome == BroadcastOutcome::InputsSpent && resend)
                report.outcome =
                    SettleSpentResend(w, port, secret, review.transaction, firstSendHeight, report.txid, report.error);
            report.records = w.History();
            report.change = ChangeOf(w, review.transaction);
        }
        if (report.outcome == BroadcastOutcome::NotSent && password) report.password = MakeSecret(password->text);
        if (password) WipeString(password->text);
        return PaymentSentCompletion(app, std::move(report));
    });
}

// A label and its value at `x`; with `x` 0 the value goes on the line below the label (a narrow card).
void ReviewRow(float x, const char* label, const std::string& value, const ImVec4& colour = palette::TextMain) {
    ImGui::TextColored(palette::TextMuted, "%s", label);
    if (x > 0) ImGui::SameLine(x);
    WrappedText(colour, value.c_str());
}

// The values' column at 130, or 0 when the widest value does not fit beside it.
float ReviewValueX(const PaymentReview& review, float s) {
    const uint64_t amounts[] = {review.amount, review.baseFee, review.cargoSurcharge, review.fee,
                                review.amount + review.fee};
    float widest = ImGui::CalcTextSize((std::to_string(review.cargoBytes) + " bytes, encrypted").c_str()).x;
    for (uint64_t a : amounts) widest = std::max(widest, ImGui::CalcTextSize((FormatAmount(a, 2) + " Tovu").c_str()).x);
    const float x = 130 * s;
    return ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x >= x + widest ? x : 0.0f;
}

// The reviewed payment: its recipient, then amount, fees, total, size and cargo.
void DrawReviewDetails(const PaymentReview& review, ImFont* mono, float s) {
    const float x = ReviewValueX(review, s);
    ImGui::PushFont(mono);
    ImGui::TextWrapped("%s", review.recipientText.c_str());
    ImGui::PopFont();
    ReviewRow(x, "Amount", FormatAmount(review.amount, 2) + " Tovu");
    if (review.cargoBytes != 0) {
        ReviewRow(x, "Base fee", FormatAmount(review.baseFee, 2) + " Tovu");
        ReviewRow(x, "Cargo surcharge", FormatAmount(review.cargoSurcharge, 2) + " Tovu");
    }
    ReviewRow(x, "Network fee", FormatAmount(review.fee, 2) + " Tovu");
    // Both parts are at most MAX_MONEY each, so the sum cannot wrap.
    ReviewRow(x, "Total", FormatAmount(review.amount + review.fee, 2) + " Tovu", palette::AccentBright);
    ReviewRow(x, "Size", std::to_string(review.size) + " bytes");
    ReviewRow(x, "Cargo", review.cargoBytes != 0 ? std::to_string(review.cargoBytes) + " bytes, encrypted" : "none");
    if (review.cargoBytes != 0) {
        if (review.surchargeKnown)
            ImGui::TextWrapped(
                "Cargo surcharge: %llu base units per encrypted byte x %llu encrypted bytes "
                "(node policy).",
                static_cast<unsigned long long>(review.surchargePerByte),
                static_cast<unsigned long long>(review.chargedCargoBytes));
        else
            ImGui::TextWrapped("This node is older (v1.0.4) and has no cargo surcharge.");
    }
}

void DrawPayAgainQuestion(App& app) {
    const float s = app.uiScale;
    WrappedText(palette::Caution, PayAgainQuestionText(app.payAgain.size()));
    for (const PaymentOnRecord& p : app.payAgain) {
        const std::string line = PaymentOnRecordText(p);
        WrappedText(palette::TextMain, line.c_str());
        ImGui::PushFont(app.fonts[FontMono]);
        WrappedText(palette::TextFaint, ("txid " + BytesToHex(p.txid)).c_str());
        ImGui::PopFont();
    }
    WrappedText(palette::TextMuted, "Review another payment only if you mean to pay again.");
    if (PrimaryButton("Pay again", ImVec2(-1, 40 * s))) ConfirmPayingAgain(app);
    if (ImGui::Button("Cancel", ImVec2(-1, 0))) CancelPayingAgain(app);
}

}  // namespace

void DiscardReview(App& app) {
    app.reviewReady = false;
    WipeString(app.reviewPassword);
}

void RequestPaymentReview(App& app) {
    app.sendError.clear();
    const std::vector<CargoFile> cargoList =
        PaymentCargoList(BufferText(app.cargoNote, sizeof app.cargoNote), app.cargoFiles);
    ReviewRequest request;
    request.recipient = BufferText(app.sendRecipient, sizeof app.sendRecipient);
    if (!ParseAmount(BufferText(app.sendAmount, sizeof app.sendAmount), request.amount)) {
        app.sendError = "Enter an amount from 0.00000001 to 21,000,000 Tovu.";
        return;
    }
    if (CargoPayloadSize(cargoList) > 0 && app.attachCargo) {
        std::string packError;
        if (!PackCargo(cargoList, request.payload, packError)) {
            app.sendError = packError;
            return;
        }
        if (app.encryptToRecipient) {
            if (!ParseCargoKey(BufferText(app.recipientCargoKey, sizeof app.recipientCargoKey), request.key)) {
                app.sendError = "The recipient cargo key on the Cargo page is not valid.";
                return;
            }
        } else if (app.wallet) {
            request.key = app.wallet->KemPublicKey();
        }
    }
    request.priority = FeePriorityForLevel(app.feeLevel);
    std::vector<PaymentOnRecord> named = PaymentsToNameBeforePaying(app.keptPayment, app.status, app.walletRecords,
                                                                    app.windowPayments, app.payAgainConfirmed);
    if (!named.empty()) {
        AskBeforePayingAgain(app, std::move(named), request);
        return;
    }
    AskReviewPassword(app, request);
}

void ConfirmPayingAgain(App& app) {
    app.payAgain.clear();
    const std::function<void()> proceed = std::move(app.payAgainProceed);
    app.payAgainProceed = nullptr;
    if (proceed) proceed();
}

void CancelPayingAgain(App& app) {
    app.payAgain.clear();
    app.payAgainProceed = nullptr;
}

void ConfirmPayment(App& app) {
    if (app.reviewReady) {
        if (!app.wallet || g_reviewWallet.lock() != app.wallet) {
            DiscardReview(app);
            app.sendError = "Another wallet was opened after this review. Review the payment again.";
            return;
        }
        SharedSecret password = MakeSecret(app.reviewPassword);
        WipeString(app.reviewPassword);
        app.reviewReady = false;
        StartBroadcast(app, app.review, std::move(password), false, app.status.height);
        return;
    }
    if (app.keptPayment) StartBroadcast(app, app.keptPayment->review, nullptr, true, app.keptPayment->firstSendHeight);
}

void DismissKeptPayment(App& app) { app.keptPayment.reset(); }

void App::FollowKeptPayment() {
    if (!keptPayment || !status.historyValid) return;
    const Hash256 txid = keptPayment->txid;
    const bool withCargo = keptPayment->review.cargoBytes != 0;
    if (std::ranges::none_of(status.history, [&](const ScanHistoryEntry& e) { return e.txid == txid; })) return;
    // A block holds it: the payment is made, and nothing is left to send.
    keptPayment.reset();
    if (sendError == kNoAnswerToPayment || sendError == kSpentResend || sendError == NodeNotReachedText(rpcPort) ||
        sendError == NotRecordedText(BroadcastOutcome::NoAnswer, txid) ||
        sendError == NotRecordedText(BroadcastOutcome::MayBeMade, txid))
        sendError.clear();
    ReportPaymentMade(*this, BytesToHex(txid), withCargo);
}

void App::DrawSend() {
    const float s = uiScale;
    PageHeader("Send", "Pay a t71 address. Loaded cargo can ride along, encrypted.");
    const float formWidth = ImGui::GetContentRegionAvail().x * 0.58f;

    const std::string recipientText = BufferText(sendRecipient, sizeof sendRecipient);
    const std::string amountText = BufferText(sendAmount, sizeof sendAmount);
    Bytes recipientBytes;
    const bool recipientValid = DecodeSendRecipient(recipientText, recipientBytes);
    uint64_t amount = 0;
    const bool amountValid = ParseAmount(amountText, amount);
    const std::vector<CargoFile> cargoList = PaymentCargoList(BufferText(cargoNote, sizeof cargoNote), cargoFiles);
    const uint64_t cargoSize = CargoPayloadSize(cargoList);

    const float avail = ImGui::GetContentRegionAvail().y;
    const float height = std::max(CardHeight("sendform", avail), CardHeight("sendreview", avail));
    if (BeginCard("sendform", ImVec2(formWidth, height))) {
        SectionTitle("PAYMENT");
        ImGui::TextColored(palette::TextMuted, "Recipient address");
        ImGui::PushFont(fonts[FontMono]);
        ImGui::SetNextItemWidth(-1);
        if (InputTextHintWithMenu("##recipient", "t71...", sendRecipient, sizeof sendRecipient)) DiscardReview(*this);
        ImGui::PopFont();
        if (!recipientText.empty() && !recipientValid)
            ImGui::TextColored(palette::Caution, "Not a valid t71 address yet.");

        ImGui::TextColored(palette::TextMuted, "Amount (Tovu)");
        ImGui::SetNextItemWidth(220 * s);
        if (InputTextHintWithMenu("##amount", "0.00", sendAmount, sizeof sendAmount, ImGuiInputTextFlags_CharsDecimal))
            DiscardReview(*this);
        const std::string spendable =
            "Spendable: " + (status.balanceValid ? FormatAmount(status.spendableBalance, 2) : std::string("--"));
        SameLineOrWrap(ImGui::CalcTextSize(spendable.c_str()).x);
        ImGui::AlignTextToFramePadding();
        WrappedText(palette::TextMuted, spendable.c_str());

        ImGui::TextColored(palette::TextMuted, "Network fee");
        const char* levels[] = {"Slow", "Standard", "Fast"};
        for (int i = 0; i < 3; ++i) {
            if (i > 0) ImGui::SameLine();
            if (ChoiceButton(levels[i], feeLevel == i, ImVec2(110 * s, 0))) {
                feeLevel = i;
                DiscardReview(*this);
            }
        }
        ImGui::TextWrapped("Fees are per byte, so cargo and post-quantum signatures are paid for automatically.");

        if (cargoSize > 0) {
            if (ImGui::Checkbox("Attach loaded cargo", &attachCargo)) DiscardReview(*this);
            const std::string counter =
                std::to_string(cargoSize) + " / 512 bytes, " + std::to_string(cargoList.size()) + " item" +
                (cargoList.size() == 1 ? "" : "s") + ", to " + (encryptToRecipient ? "recipient key" : "my key");
            SameLineOrWrap(ImGui::CalcTextSize(counter.c_str()).x);
            WrappedText(cargoSize > 512 ? palette::Negative : palette::Accent, counter.c_str());
        } else {
            ImGui::TextUnformatted("No cargo loaded.");
            ImGui::SameLine();
            if (ImGui::SmallButton("Load cargo")) page = kCargoPage;
        }

        const ReviewButtonState button =
            ReviewButton(recipientValid, amountValid, !jobs.empty(), status.online, reviewReady);
        ImGui::BeginDisabled(!button.enabled);
        const bool pressed = PrimaryButton(button.label, ImVec2(-1, 40 * s));
        ImGui::EndDisabled();
        if (pressed && button.enabled) RequestPaymentReview(*this);
        if (!status.online) WrappedText(palette::Caution, "The node is offline. Start it on the Network page.");
        if (!sendError.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, palette::Negative);
            ImGui::TextWrapped("%s", sendError.c_str());
            ImGui::PopStyleColor();
        }
    }
    EndCard();

    ImGui::SameLine(0, 14 * s);
    if (BeginCard("sendreview", ImVec2(0, height))) {
        SectionTitle("REVIEW");
        if (!payAgain.empty()) {
            DrawPayAgainQuestion(*this);
        } else if (reviewReady) {
            DrawReviewDetails(review, fonts[FontMono], s);
            if (PrimaryButton("Confirm and send", ImVec2(-1, 40 * s))) ConfirmPayment(*this);
            if (ImGui::Button("Cancel", ImVec2(-1, 0))) DiscardReview(*this);
        } else if (keptPayment) {
            DrawReviewDetails(keptPayment->review, fonts[FontMono], s);
            const Hash256& kept = keptPayment->txid;
            const bool recorded = std::ranges::any_of(walletRecords, [&](const auto& r) { return r.txid == kept; });
            WrappedText(palette::Caution, recorded ? kKeptPaymentText : kKeptPaymentNotRecordedText);
            ImGui::BeginDisabled(!jobs.empty());
            if (PrimaryButton("Confirm and send", ImVec2(-1, 40 * s))) ConfirmPayment(*this);
            if (ImGui::Button("Dismiss", ImVec2(-1, 0))) DismissKeptPayment(*this);
            ImGui::EndDisabled();
        } else {
            ImGui::TextWrapped("Fill in the payment and press Review. Nothing is sent until you confirm here.");
            if (!lastTxid.empty()) {
                ImGui::TextColored(palette::Positive, "Last payment sent:");
                ImGui::PushFont(fonts[FontMono]);
                ImGui::TextWrapped("%s", lastTxid.c_str());
                ImGui::PopFont();
                if (ImGui::SmallButton("Copy txid")) ImGui::SetClipboardText(lastTxid.c_str());
            }
        }
    }
    EndCard();
}

}  // namespace tovu::gui
