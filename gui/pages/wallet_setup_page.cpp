// The set-up page shown while no wallet is open, the creation job, and the opening of a wallet file.
#include <cstring>
#include <memory>
#include <string>

#include "client/recipient.h"
#include "core/network_type.h"
#include "core/secure_bytes.h"
#include "gui/pages/page_rules.h"
#include "gui/shell/app.h"
#include "gui/shell/miner_lines.h"
#include "gui/shell/platform_files.h"
#include "gui/shell/style.h"
#include "wallet/cargo_key.h"
#include "wallet/wallet.h"

namespace tovu::gui {
namespace {

char g_openWalletPath[512]{};

// A muted label over a full-width field.
template <size_t N>
void LabelledField(const char* label, const char* id, char (&buffer)[N], ImGuiInputTextFlags flags = 0) {
    ImGui::TextColored(palette::TextMuted, "%s", label);
    ImGui::SetNextItemWidth(-1.0f);
    InputTextWithMenu(id, buffer, N, flags);
}

// Builds the closure that reports the result and changes App; CreateWalletTask itself changes
// nothing there. The flag and path are copied because the job's locals are gone when it runs,
// while app is held by reference and must outlive it.
Completion WalletCreatedCompletion(App& app, bool ok, const std::string& path) {
    return [&app, ok, path] {
        if (!ok) {
            app.ShowToast("Wallet creation failed.", true);
            return;
        }
        // Holding the old pointer keeps that wallet alive, so a new one cannot reuse its address.
        // OpenWalletFile returns nothing, so a changed pointer is how success is told.
        // walletRecordsRead has to be set after the call, which resets it.
        const std::shared_ptr<Wallet> before = app.wallet;
        app.OpenWalletFile(path);
        // A wallet made with the password just given has no records yet: none are hidden.
        if (app.wallet != before) app.walletRecordsRead = true;
        app.ShowToast("Wallet created. Back up " + path + " now: there is no password recovery.", false);
    };
}

// password refers to the caller's string and is wiped here whether or not Create succeeded, so the
// string serves one attempt only.
Completion CreateWalletTask(App& app, const std::string& path, std::string& password) {
    bool ok = false;
    {
        Wallet wallet;
        ok = wallet.Create(path, ByteSpan(reinterpret_cast<const uint8_t*>(password.data()), password.size()));
        WipeString(password);
    }  // the local wallet wipes its secret keys here
    return WalletCreatedCompletion(app, ok, path);
}

}  // namespace

// Opens into a local object first, so a failed open leaves the current wallet and its page state
// as they were. After the swap, what belonged to the old wallet is reset and the address,
// commitment and cargo key are derived from the new one.
void App::OpenWalletFile(const std::string& path) {
    auto opened = std::make_shared<Wallet>();
    if (!opened->Open(path)) {
        ShowToast("Could not open wallet file " + path, true);
        return;
    }
    // Jobs hold their own reference, so the previous wallet is freed only once none of them uses it.
    wallet = std::move(opened);
    walletRecords.clear();
    walletRecordsRead = false;
    windowPayments.clear();
    keptPayment.reset();
    payAgain.clear();
    payAgainProceed = nullptr;
    payAgainConfirmed.clear();
    walletPath = path;
    addressText = wallet->Address(NetworkType::Mainnet);
    commitmentHex = OwnershipCommitmentHex(*wallet);
    cargoKeyText = FormatCargoKey(wallet->KemPublicKey());
    Bytes commitment;
    // If the text form does not parse back into bytes, SetWallet is not called and the poller gets
    // no new commitment.
    if (ParseOwnershipCommitment(commitmentHex, commitment)) statusPoller.SetWallet(commitment);
    SaveSettings();
}

void App::DrawWalletSetup() {
    const float s = uiScale;
    PageHeader("Set up your wallet", "Create a new wallet file or open one you already have.");
    // An empty field is filled from walletPath in every frame, so clearing it by hand brings the
    // last path back.
    if (g_openWalletPath[0] == '\0') CopyToBuffer(g_openWalletPath, walletPath);
    // Two cards share the row with one gap of 16 scaled pixels: 1016 available at scale 1 gives
    // 500 each. The SameLine between the cards uses the same gap, so both must change together.
    const float cardWidth = (ImGui::GetContentRegionAvail().x - 16 * s) * 0.5f;
    const ImVec2 cardSize(cardWidth, 340 * s);
    const float full = -1.0f;

    if (BeginCard("create", cardSize)) {
        SectionTitle("CREATE A NEW WALLET");
        ImGui::TextWrapped(
            "Your keys are ML-DSA-87 (signing) and ML-KEM-1024 (cargo), stored encrypted in one file protected by "
            "your password.");
        LabelledField("Wallet file", "##newwallet", newWalletPath);
        LabelledField("Password", "##newpw", newPassword, ImGuiInputTextFlags_Password);
        LabelledField("Repeat password", "##repeatpw", repeatPassword, ImGuiInputTextFlags_Password);
        const std::string_view pw(newPassword, strnlen(newPassword, sizeof newPassword));
        const std::string_view repeat(repeatPassword, strnlen(repeatPassword, sizeof repeatPassword));
        const bool allowed = CreateWalletAllowed(pw, repeat, jobs.empty());
        ImGui::BeginDisabled(!allowed);
        const bool create = PrimaryButton("Create wallet", ImVec2(full, 0));
        ImGui::EndDisabled();
        const std::string hint = CreateWalletHint(pw, repeat);
        if (!hint.empty()) ImGui::TextColored(palette::Caution, "%s", hint.c_str());
        if (create && allowed) {
            std::string path(newWalletPath, strnlen(newWalletPath, sizeof newWalletPath));
            // The copy must be made before the buffers are cleansed, because pw only points into
            // newPassword. Clearing comes before the file check, so a name clash means typing both
            // passwords again.
            std::string password(pw);
            Cleanse(newPassword, sizeof newPassword);
            Cleanse(repeatPassword, sizeof repeatPassword);
            // ImGui keeps its own copy of a text being edited, apart from the page's buffers. The
            // ids must match those given to LabelledField above.
            WipeFieldCopy("##newpw");
            WipeFieldCopy("##repeatpw");
            if (FileExists(path)) {
                ShowToast("A file already exists at " + path + ". Open it instead, or pick a new name.", true);
                WipeString(password);
            } else {
                // The job owns the password copy and wipes it; a shared holder keeps it movable into the closure.
                auto secret = std::make_shared<std::string>(std::move(password));
                // Moving a short string copies its inline characters, so the source is wiped as
                // well.
                WipeString(password);
                RunAsync([this, path, secret] { return CreateWalletTask(*this, path, *secret); });
            }
        }
    }
    EndCard();

    ImGui::SameLine(0, 16 * s);
    if (BeginCard("open", cardSize)) {
        SectionTitle("OPEN AN EXISTING WALLET");
        ImGui::TextWrapped(
            "Wallets made with tovu-wallet (for example my.t7w) open here directly. Opening needs no password; "
            "sending and unloading cargo do.");
        LabelledField("Wallet file", "##openwallet", g_openWalletPath);
        if (PrimaryButton("Open wallet", ImVec2(full, 0)))
            OpenWalletFile(std::string(g_openWalletPath, strnlen(g_openWalletPath, sizeof g_openWalletPath)));
        ImGui::PushStyleColor(ImGuiCol_Text, palette::TextFaint);
        ImGui::TextWrapped(
            "Back up your wallet file to a USB stick. If you lose the file or the password, coins cannot be "
            "recovered.");
        ImGui::PopStyleColor();
    }
    EndCard();
}

}  // namespace tovu::gui
