// The Cargo page: loading files and a note for a payment, the encrypt-to choice, and starting an unload.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gui/pages/cargo_unloading.h"
#include "gui/pages/page_jobs.h"
#include "gui/pages/page_rules.h"
#include "gui/pages/payment.h"
#include "gui/shell/app.h"
#include "gui/shell/platform_files.h"
#include "gui/shell/platform_shell.h"
#include "gui/shell/style.h"
#include "wallet/cargo_file_name.h"
#include "wallet/cargo_key.h"
#include "wallet/cargo_unload.h"
#include "wallet/wallet.h"

namespace tovu::gui {
namespace {

// App::page takes these values to switch the view, so a change in the page numbering has to be
// carried over here as well.
constexpr int kSendPage = 1;
constexpr int kCargoPage = 4;
// Serves twice: as the cap for reading one file and as the limit for the whole packed cargo. The
// toast, the progress bar and the page texts spell out 512 themselves and must change with it.
constexpr size_t kCargoLimit = 512;

// The length is bounded by the buffer size, so a note that fills the buffer without a terminator
// is not read past its end.
std::string NoteText(const App& app) {
    return std::string(app.cargoNote, strnlen(app.cargoNote, sizeof app.cargoNote));
}

// Everything except app is moved or copied into the closure, because the job's locals are gone by
// the time it runs. The changes to App are kept in the closure instead of the job body.
Completion CargoUnloadedCompletion(App& app, bool ok, UnloadResult result, std::string error,
                                   std::shared_ptr<Wallet> wallet, bool recordsRead, WalletHistory records) {
    return [&app, ok, result = std::move(result), error = std::move(error), wallet = std::move(wallet), recordsRead,
            records = std::move(records)] {
        // Comes before the ok test on purpose: an unload that failed, say because the node did not
        // answer, may still have read the wallet's records, and those are worth keeping.
        if (recordsRead) KeepWalletRecords(app, wallet, records);
        if (!ok) {
            app.ShowToast(error, true);
            return;
        }
        // Only a successful run replaces the summary, so after a failure the card still shows the
        // previous result.
        app.unloadResult = result;
        app.unloadResultShown = true;
        app.ShowToast(result.opened > 0 ? "Cargo unloaded." : "No cargo addressed to this wallet yet.", false);
    };
}

}  // namespace

// Copies what the job needs out of App first, so the job body uses app for nothing but building
// the completion and does not read fields the page may be changing.
void UnloadPasswordCallback(App& app, const std::string& folder, bool oneTransaction, uint64_t height,
                            const Hash256& txid, const std::string& password) {
    const SharedSecret secret = MakeSecret(password);
    // This shared reference keeps the wallet alive until the job ends, even if App lets go of it
    // meanwhile.
    std::shared_ptr<Wallet> wallet = app.wallet;
    WalletMutex mutex = app.walletMutex;
    const uint16_t port = app.rpcPort;
    const std::vector<ScanHistoryEntry> found = ScannedEntries(app.status);
    app.RunAsync([&app, secret, wallet, mutex, port, folder, oneTransaction, height, txid, found]() -> Completion {
        UnloadResult result;
        std::string error;
        bool ok = false;
        bool recordsRead = false;
        WalletHistory records;
        {
            // Held across the unload and the record read, so other work that takes the same mutex
            // cannot lock or unlock the wallet in between. The inner block releases it before the
            // completion is built.
            WalletJobLock lock(mutex);
            CreateUnloadFolders(folder);  // a failure shows up when the transaction's folder is made
            if (!wallet) {
                error = "No wallet is open.";
            } else if (oneTransaction) {
                // The height selects the single block to ask the node for, and the txid selects
                // the transaction within it.
                ok = UnloadTxCargo(*wallet, port, secret->text, folder, height, txid, result, error);
            } else {
                ok = UnloadAllCargo(*wallet, port, secret->text, folder, result, error);
            }
            // Any password given in this run shows the wallet's pending payments.
            if (wallet) recordsRead = ReadWalletRecords(*wallet, secret->text, found, records);
        }
        // The unload has locked the wallet again by the time it returns, so the record read needs
        // the password a second time. Only after both is the text wiped, and the completion never
        // carries it.
        WipeString(secret->text);
        return CargoUnloadedCompletion(app, ok, std::move(result), std::move(error), wallet, recordsRead,
                                       std::move(records));
    });
}

// Adds the file only after the read and the size check both pass; on either failure the list stays
// as it was and a toast gives the reason.
void App::AddCargoFile(const std::string& path) {
    std::vector<uint8_t> data;
    // One bool covers both too large and unreadable, hence the wording of the toast. Only the
    // contents are measured here, while the packing overhead belongs to the later check.
    if (!ReadFileBytes(path, kCargoLimit, data)) {
        ShowToast("That file is too big for cargo (512 bytes in total) or cannot be read.", true);
        return;
    }
    // Only the last part of the path is kept, so the names of local folders do not travel with the
    // cargo.
    const CargoFile file{SanitizeCargoFileName(PathToUtf8(Utf8ToPath(path).filename())),
                         Bytes(data.begin(), data.end())};
    uint64_t trial = 0;
    std::string error;
    // The candidate is checked together with the files already listed and the current note, since
    // they all share the same 512 bytes.
    if (!CheckCargoAddition(cargoFiles, file, NoteText(*this), trial, error)) {
        ShowToast(error, true);
        return;
    }
    cargoFiles.push_back(file);
    // Each edit of the note, the files or the key choice on this page makes this call, so that a
    // payment reviewed with the old cargo is not sent with the new. A new control that edits them
    // needs it too.
    DiscardReview(*this);
}

// The page is switched first, so a file dropped while another page is open shows up in its list,
// or its error appears in context.
void App::OnFileDropped(const std::string& path) {
    page = kCargoPage;
    AddCargoFile(path);
}

// Runs once per frame and keeps its lasting state in App fields; the locals are rebuilt on each
// call.
void App::DrawCargo() {
    const float s = uiScale;
    PageHeader("Cargo", "Up to 512 bytes of encrypted cargo can ride along with any payment.");
    // Worked out before the controls are drawn, so an edit made in this frame reaches the counter
    // and the Attach button in the next one.
    const std::vector<CargoFile> list = PaymentCargoList(NoteText(*this), cargoFiles);
    const uint64_t n = CargoPayloadSize(list);
    // Exactly 512 bytes still fits; 513 is over.
    const bool over = n > kCargoLimit;

    const float leftWidth = ImGui::GetContentRegionAvail().x * 0.6f;
    if (BeginCard("cargoload", ImVec2(leftWidth, CardHeight("cargoload", ImGui::GetContentRegionAvail().y)))) {
        ImGui::PushFont(fonts[FontBigFigures]);
        ImGui::TextColored(over ? palette::Negative : palette::AccentBright, "%llu",
                           static_cast<unsigned long long>(n));
        ImGui::PopFont();
        ImGui::SameLine();
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 14 * s);
        ImGui::TextColored(palette::TextMuted, "/ 512 bytes loaded");
        ProgressBar(static_cast<float>(n) / 512.0f, ImVec2(-1, 8 * s), over ? palette::Negative : palette::Accent);
        // By this rule a lone 100-byte file named a.txt takes 5 + 3 + 5 + 100 = 113 bytes.
        WrappedText(palette::TextFaint, "Packing uses 5 bytes, plus 3 bytes and the file name for each item.");

        SectionTitle("NOTE");
        ImGui::PushFont(fonts[FontMono]);
        if (InputTextMultilineWithMenu("##cargonote", cargoNote, sizeof cargoNote, ImVec2(-1, 84 * s)))
            DiscardReview(*this);
        ImGui::PopFont();

        SectionTitle("FILES");
        // The size and the button stand near the right edge; a long name wraps before them.
        const float cardWidth = ImGui::GetWindowWidth();
        const float right = ImGui::GetWindowContentRegionMax().x;
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        const float removeWidth = ButtonWidth("Remove");
        // The smaller value wins, so a wide button still ends inside the card. With a scale of 1,
        // a card width of 600 and a right edge of 584, a 60-wide button starts at 510, but a
        // 90-wide one moves left to 494.
        const float removeX = std::min(cardWidth - 90 * s, right - removeWidth);
        // The list size stands for "nothing to remove". The erase waits until after the loop,
        // because erasing inside it would shift the rows still being drawn.
        size_t removeAt = cargoFiles.size();
        for (size_t i = 0; i < cargoFiles.size(); ++i) {
            // The buttons all have the label Remove, so ImGui needs the row index to tell them
            // apart.
            ImGui::PushID(static_cast<int>(i));
            const std::string size = std::to_string(cargoFiles[i].contents.size()) + " B";
            const float sizeX = std::min(cardWidth - 170 * s, removeX - spacing - ImGui::CalcTextSize(size.c_str()).x);
            // A long name may wrap over several lines; the saved position puts the size and the
            // button level with its first line.
            const float rowY = ImGui::GetCursorPosY();
            ImGui::PushTextWrapPos(sizeX - spacing);
            ImGui::TextColored(palette::TextMain, "%s", cargoFiles[i].name.c_str());
            ImGui::PopTextWrapPos();
            const float nextY = ImGui::GetCursorPosY();
            ImGui::SetCursorPos(ImVec2(sizeX, rowY));
            ImGui::TextColored(palette::TextMuted, "%s", size.c_str());
            ImGui::SetCursorPos(ImVec2(removeX, rowY));
            if (ImGui::SmallButton("Remove")) removeAt = i;
            // After the button the cursor is only one line down. Without this step the next row
            // would overlap a name that wrapped further.
            if (nextY > ImGui::GetCursorPosY()) ImGui::SetCursorPosY(nextY);
            ImGui::PopID();
        }
        if (removeAt < cargoFiles.size()) {
            cargoFiles.erase(cargoFiles.begin() + static_cast<std::ptrdiff_t>(removeAt));
            DiscardReview(*this);
        }
        if (cargoFiles.empty())
            WrappedText(palette::TextMuted, "No files yet. Press + or drop files onto this window.");

        if (AddButton("addfile", 20 * s)) {
            std::vector<std::string> paths;
            // The paths are added one by one, so a rejected file does not stop the others, and
            // each is checked against those accepted before it.
            if (OpenFilesDialog(paths))
                for (const std::string& p : paths) AddCargoFile(p);
        }
        ImGui::SameLine();
        const float y = ImGui::GetCursorPosY();
        ImGui::SetCursorPosY(y + 10 * s);
        ImGui::TextColored(palette::TextMuted, "Add files");
        if (!cargoFiles.empty() || cargoNote[0] != '\0') {
            ImGui::SameLine(0, 30 * s);
            ImGui::SetCursorPosY(y + 10 * s);
            if (ImGui::SmallButton("Clear all")) {
                cargoFiles.clear();
                // Clears the whole buffer and not just the first byte, so no part of the old note
                // stays behind the terminator.
                std::memset(cargoNote, 0, sizeof cargoNote);
                DiscardReview(*this);
            }
        }

        ImGui::Separator();
        SectionTitle("ENCRYPT TO");
        // Both radio buttons show the same bool. RadioButton also reports a click on the choice
        // already active, so that discards the review too.
        if (ImGui::RadioButton("Me (my own cargo key)", !encryptToRecipient)) {
            encryptToRecipient = false;
            DiscardReview(*this);
        }
        const char* recipientChoice = "The recipient's cargo key";
        SameLineOrWrap(CheckboxWidth(recipientChoice));
        if (ImGui::RadioButton(recipientChoice, encryptToRecipient)) {
            encryptToRecipient = true;
            DiscardReview(*this);
        }
        if (encryptToRecipient) {
            ImGui::PushFont(fonts[FontMono]);
            if (InputTextMultilineWithMenu("##recipientkey", recipientCargoKey, sizeof recipientCargoKey,
                                           ImVec2(-1, 64 * s)))
                DiscardReview(*this);
            ImGui::PopFont();
            // Parsed afresh each frame to pick the message below the box; an empty box gets the
            // hint instead of an error.
            const std::string keyText(recipientCargoKey, strnlen(recipientCargoKey, sizeof recipientCargoKey));
            Bytes key;
            if (ParseCargoKey(keyText, key))
                WrappedText(palette::Positive, "Valid ML-KEM-1024 cargo key.");
            else if (!keyText.empty())
                WrappedText(palette::Negative, "Not a valid cargo key.");
            else
                WrappedText(palette::TextMuted, "Paste the t71k... key the recipient copied from their Receive page.");
        }
        ImGui::BeginDisabled(list.empty() || over);
        // The cargo is not copied anywhere: the note and files stay in App, and this only sets the
        // flag and changes the page.
        if (PrimaryButton("Attach to a payment", ImVec2(-1, 36 * s))) {
            attachCargo = true;
            page = kSendPage;
        }
        ImGui::EndDisabled();
    }
    // EndCard is called whether or not BeginCard returned true, so it must stay outside the if.
    // The other cards follow the same pattern.
    EndCard();

    ImGui::SameLine(0, 14 * s);
    // The group makes the two right-hand cards one item, so they stack beside the left card
    // instead of below it.
    ImGui::BeginGroup();
    if (BeginCard("cargoabout", ImVec2(0, CardHeight("cargoabout", 250 * s)), palette::HighlightCardFill)) {
        SectionTitle("NOT A STORAGE LOCKER");
        ImGui::TextWrapped(
            "Cargo is for short encrypted notes and tiny files that travel with a payment: an invoice number, a "
            "receipt, a message. It is not a storage locker.");
        ImGui::PushStyleColor(ImGuiCol_Text, palette::TextMuted);
        ImGui::TextWrapped(
            "\xe2\x80\xa2 Encrypted-only: ML-KEM-1024 + AES-256-GCM. Only the matching wallet can read it.");
        ImGui::TextWrapped("\xe2\x80\xa2 512 bytes per payment, paid by the byte in the fee.");
        ImGui::TextWrapped("\xe2\x80\xa2 Permanent. It cannot be deleted, so keep your own copies.");
        ImGui::PopStyleColor();
    }
    EndCard();
    ImGui::Dummy(ImVec2(0, 4 * s - ImGui::GetStyle().ItemSpacing.y));
    if (BeginCard("cargounload", ImVec2(0, CardHeight("cargounload", ImGui::GetContentRegionAvail().y)))) {
        SectionTitle("UNLOAD CARGO");
        WrappedText(palette::TextMuted, "Decrypt every cargo sent to this wallet and save it to a folder.");
        // Unloading needs the node for the chain scan, and it is not offered while any background
        // job is pending.
        ImGui::BeginDisabled(!status.online || !jobs.empty());
        if (DangerButton("Unload cargo", ImVec2(-1, 36 * s))) {
            // The click only records a request; no job starts here. The second flag is cleared so
            // that an earlier request for one transaction does not narrow this one.
            unloadConfirmRequested = true;
            unloadOneTransaction = false;
        }
        ImGui::EndDisabled();
        if (unloadResultShown) {
            const UnloadResult& r = unloadResult;
            WrappedText(palette::Positive,
                        (std::to_string(r.opened) + " cargo opened, " + std::to_string(r.filesWritten) + " file" +
                         (r.filesWritten == 1 ? "" : "s") + " written.")
                            .c_str());
            // Opened cargo is counted within withCargo, so the difference cannot wrap: 5 with
            // cargo and 3 opened gives 2 skipped.
            if (r.withCargo > r.opened)
                WrappedText(palette::TextMuted,
                            (std::to_string(r.withCargo - r.opened) + " cargo for other keys skipped.").c_str());
            if (ImGui::SmallButton("Open folder")) OpenWithShell(r.folder);
        }
    }
    EndCard();
    ImGui::EndGroup();
}

}  // namespace tovu::gui
