// The Send page: the payment form, the review card, and the review and broadcast jobs around BuildPayment and
// BroadcastPayment.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/hash.h"
#include "gui/pages/page_jobs.h"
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

// What a broadcast that may be tried again hands back, so that the same transaction can be sent again.
struct KeptReview {
    PaymentReview review;
    SharedSecret password;
    std::shared_ptr<Wallet> wallet;
};

// What a broadcast job hands to the UI thread.
struct BroadcastReport {
    BroadcastOutcome outcome = BroadcastOutcome::Rejected;
    std::string txid;
    std::string error;
    bool withCargo = false;
    std::shared_ptr<Wallet> wallet;
    WalletHistory records;  // the wallet's history as the job left it
    Hash256 sentTxid{};
    uint64_t change = 0;  // what the payment pays back to the wallet
    std::shared_ptr<KeptReview> kept;
    std::optional<uint64_t> firstSendHeight;  // of a payment that may have reached the node
};

Completion PaymentSentCompletion(App& app, BroadcastReport report) {
    return [&app, report = std::move(report)] {
        if (report.wallet && report.wallet == app.wallet) {
            app.walletRecords = report.records;
            // Only a payment the node took is sure to pay its change back.
            if (report.outcome == BroadcastOutcome::Sent) app.pendingChange[report.sentTxid] = report.change;
        }
        if (report.outcome != BroadcastOutcome::Sent) {
            app.sendError = report.error;
            app.ShowToast(report.error, true);
            if (report.kept) {
                // The node may hold this very transaction, or was never reached: either way this review is what
                // to send, and a new one would build another payment.
                app.review = report.kept->review;
                g_reviewWallet = report.kept->wallet;
                WipeString(app.reviewPassword);
                app.reviewPassword = report.kept->password->text;
                app.reviewReady = true;
                app.reviewTime = app.Now();
                app.reviewFirstSendHeight = report.firstSendHeight;
            }
            if (report.outcome == BroadcastOutcome::MayBeMade) app.page = kHistoryPage;
            return;
        }
        app.sendError.clear();
        app.lastTxid = report.txid;
        if (report.withCargo) {
            app.attachCargo = false;
            app.ShowToast("Payment sent with its cargo. The cargo is no longer attached.", false);
        } else {
            app.ShowToast("Payment sent.", false);
        }
        std::memset(app.sendAmount, 0, sizeof app.sendAmount);
        app.statusPoller.Refresh();
    };
}

struct ReviewRequest {
    std::string recipient;
    FeePriority priority;
    uint64_t amount = 0;
    Bytes payload;
    Bytes key;
};

void StartReview(App& app, const ReviewRequest& request, const std::string& password) {
    const SharedSecret secret = MakeSecret(password);
    std::shared_ptr<Wallet> wallet = app.wallet;
    WalletMutex mutex = app.walletMutex;
    const uint16_t port = app.rpcPort;
    app.RunAsync([&app, request, secret, wallet, mutex, port]() -> Completion {
        PaymentReview review;
        std::string error;
        bool ok = false;
        WalletHistory records;
        {
            WalletJobLock lock(mutex);
            ok = wallet && BuildPayment(*wallet, port, secret->text, request.recipient, request.amount,
                                        request.priority, request.payload, request.key, review, error);
            if (!wallet) error = "No wallet is open.";
            // The unlock read the wallet's records: its pending payments, also those made elsewhere.
            if (wallet) records = wallet->History();
        }
        const SharedSecret kept = MakeSecret(secret->text);
        WipeString(secret->text);
        return [&app, ok, review = std::move(review), error = std::move(error), kept, wallet,
                records = std::move(records)] {
            if (wallet && wallet == app.wallet) app.walletRecords = records;
            if (!ok) {
                app.sendError = error;
                return;
            }
            app.review = review;
            g_reviewWallet = wallet;
            WipeString(app.reviewPassword);
            app.reviewPassword = kept->text;
            app.reviewReady = true;
            app.reviewTime = app.Now();
            app.reviewFirstSendHeight.reset();
        };
    });
}

void StartBroadcast(App& app) {
    const SharedSecret secret = MakeSecret(app.reviewPassword);
    const PaymentReview review = app.review;
    std::shared_ptr<Wallet> wallet = app.wallet;
    WalletMutex mutex = app.walletMutex;
    const uint16_t port = app.rpcPort;
    // A resend keeps the height of the first send, from which a block may hold the payment.
    const std::optional<uint64_t> resendFrom = app.reviewFirstSendHeight;
    const uint64_t firstSendHeight = resendFrom.value_or(app.status.height);
    WipeString(app.reviewPassword);
    app.reviewReady = false;
    app.RunAsync([&app, secret, review, wallet, mutex, port, resendFrom, firstSendHeight]() -> Completion {
        BroadcastReport report;
        report.withCargo = review.cargoBytes != 0;
        report.wallet = wallet;
        report.error = "No wallet is open.";
        report.sentTxid = ComputeTxid(review.transaction);
        if (wallet) {
            WalletJobLock lock(mutex);
            Wallet& w = *wallet;
            report.outcome = BroadcastPayment(w, port, secret->text, review.transaction, report.txid, report.error);
            if (report.outcome == BroadcastOutcome::InputsSpent && resendFrom)
                report.outcome = SettleSpentResend(w, port, secret->text, review.transaction, *resendFrom, report.txid,
                                                   report.error);
            report.records = w.History();
            report.change = ChangeOf(w, review.transaction);
        }
        if (report.outcome == BroadcastOutcome::NoAnswer) report.firstSendHeight = firstSendHeight;
        if (report.outcome == BroadcastOutcome::NotSent) report.firstSendHeight = resendFrom;
        if (report.outcome == BroadcastOutcome::NoAnswer || report.outcome == BroadcastOutcome::NotSent)
            report.kept = std::make_shared<KeptReview>(KeptReview{review, MakeSecret(secret->text), wallet});
        WipeString(secret->text);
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

}  // namespace

void DiscardReview(App& app) {
    app.reviewReady = false;
    WipeString(app.reviewPassword);
    app.reviewFirstSendHeight.reset();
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
    App* target = &app;
    app.RequestPassword("Unlock the wallet to sign this payment. It is not sent until you confirm.",
                        [target, request](const std::string& password) { StartReview(*target, request, password); });
}

void ConfirmPayment(App& app) {
    if (!app.reviewReady) return;
    if (!app.wallet || g_reviewWallet.lock() != app.wallet) {
        DiscardReview(app);
        app.sendError = "Another wallet was opened after this review. Review the payment again.";
        return;
    }
    StartBroadcast(app);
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
        if (reviewReady) {
            const float x = ReviewValueX(review, s);
            ImGui::PushFont(fonts[FontMono]);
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
            ReviewRow(x, "Cargo",
                      review.cargoBytes != 0 ? std::to_string(review.cargoBytes) + " bytes, encrypted" : "none");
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
            if (PrimaryButton("Confirm and send", ImVec2(-1, 40 * s))) ConfirmPayment(*this);
            if (ImGui::Button("Cancel", ImVec2(-1, 0))) DiscardReview(*this);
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
