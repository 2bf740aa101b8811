// The three read-only wallet pages: Overview, Receive and History. They draw from the App's status copy and
// the wallet texts, every frame, and never call the node.
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "client/rpc/hex_text.h"
#include "core/platform/wall_clock.h"
#include "gui/pages/page_jobs.h"
#include "gui/pages/page_rules.h"
#include "gui/pages/payment.h"
#include "gui/shell/app.h"
#include "gui/shell/format.h"
#include "gui/shell/platform_files.h"
#include "gui/shell/style.h"
#include "wallet/wallet.h"

namespace tovu::gui {
namespace {

// The Overview's "Set up mining" button stores this number in page, so it has to keep matching the
// number under which the Mining page is drawn.
constexpr int kMiningPage = 5;

// Values other than 0 and 2 read "Below normal", so 1 gets its name through the default branch, as
// does an out-of-range setting.
const char* PriorityName(int priority) {
    switch (priority) {
        case 0:
            return "Low";
        case 2:
            return "Normal";
        default:
            return "Below normal";
    }
}

// The false marks an ordinary message; the failure messages in these pages pass true instead.
void CopyWithToast(App& app, const std::string& text, const char* toast) {
    ImGui::SetClipboardText(text.c_str());
    app.ShowToast(toast, false);
}

// The coinbase test comes first, so a mined entry gets the accent colour whatever its direction.
// Direction 1 is incoming; direction 3 is a payment to the wallet itself, green on Receive, where
// its incoming side counts, and plain on History, where both sides are shown. The result is a
// reference, so the palette colours must be lasting objects and not temporaries.
const ImVec4& TypeColour(const ScanHistoryEntry& e, bool receivePage) {
    if (e.coinbase) return palette::Accent;
    if (e.direction == 1) return palette::Positive;
    if (e.direction == 3) return receivePage ? palette::Positive : palette::TextMain;
    return palette::TextMain;
}

// Confirmations are worked out against tip, the node's current height. Immature and pending
// entries share the caution colour, since neither is settled yet.
void StatusCell(const ScanHistoryEntry& e, uint64_t tip) {
    const EntryStatus st = HistoryStatusText(e, tip);
    ImGui::TextColored(st.immature || e.pending ? palette::Caution : palette::TextMuted, "%s", st.text.c_str());
}

// The Overview's latest six entries: the signed amount, at 150 the type word, near the right edge the height
// (or "pending"). Where a long amount leaves no room for the type word on its line, the word goes on a line of its
// own below.
void DrawRecentActivity(const std::vector<ScanHistoryEntry>& history, float s) {
    // Takes the front of the list, so it relies on the history arriving newest first. The template
    // argument is spelled out because size() and 6 have different types.
    const size_t shown = std::min<size_t>(history.size(), 6);
    struct Row {
        std::string amount, type, height;
        bool in = false;
        bool pending = false;
    };
    // Texts are built and measured before anything is drawn, because the place of the type word
    // depends on the widest amount and the widest type of all the shown rows.
    std::vector<Row> rows;
    float amountWidth = 0, typeWidth = 0;
    for (size_t i = 0; i < shown; ++i) {
        const ScanHistoryEntry& e = history[i];
        Row r;
        // A payment to oneself (direction 3) counts as incoming here and gets a single "+", unlike
        // the History page, which shows it with both signs.
        r.in = e.direction == 1 || e.direction == 3;
        r.pending = e.pending;
        r.amount = (r.in ? "+" : "-") + FormatAmount(e.amount, 2);
        r.type = std::string(HistoryTypeWord(e)) + (e.hasCargo ? " + cargo" : "");
        r.height = e.pending ? "pending" : "#" + std::to_string(e.height);
        amountWidth = std::max(amountWidth, ImGui::CalcTextSize(r.amount.c_str()).x);
        typeWidth = std::max(typeWidth, ImGui::CalcTextSize(r.type.c_str()).x);
        rows.push_back(std::move(r));
    }
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetWindowContentRegionMax().x;
    // The usual start of the height text, 60 scaled pixels in from the right padding. It is in
    // window coordinates, as are x0, right and the offsets given to SameLine.
    const float heightX = ImGui::GetWindowWidth() - ImGui::GetStyle().WindowPadding.x - 60 * s;
    for (const Row& r : rows) {
        // The usual places first; then the height right-aligned, then the type word nearer the amount.
        const float x0 = ImGui::GetCursorPosX();
        // Measured for each row, unlike the two shared widths, so one row may fit on a line where
        // another with a longer height text does not.
        const float heightWidth = ImGui::CalcTextSize(r.height.c_str()).x;
        // Example at scale 1: x0 10, widest amount 100, widest type 90, spacing 8, right 300,
        // heightX 240, height text 50 wide. The type word starts at 160 and needs room up to 258,
        // past 240, so the height moves to 250. That is still too little, so the type word moves
        // to 118, ends at 216 with its spacing, and the row stays on one line.
        float typeX = x0 + std::max(150 * s, amountWidth + spacing);
        float atX = heightWidth <= right - heightX ? heightX : right - heightWidth;
        if (typeX + typeWidth + spacing > atX) atX = right - heightWidth;
        if (typeX + typeWidth + spacing > atX) typeX = x0 + amountWidth + spacing;
        const bool oneLine = typeX + typeWidth + spacing <= atX;
        ImGui::TextColored(r.in ? palette::Positive : palette::TextMain, "%s", r.amount.c_str());
        if (oneLine) {
            ImGui::SameLine(typeX);
            ImGui::TextColored(palette::TextMuted, "%s", r.type.c_str());
        }
        ImGui::SameLine(atX);
        ImGui::TextColored(r.pending ? palette::Caution : palette::TextFaint, "%s", r.height.c_str());
        // Drawn after the height, because the height must still join the amount's line through
        // SameLine. The indent is counted from x0, so the word reads as belonging to the row
        // above.
        if (!oneLine) {
            ImGui::SetCursorPosX(x0 + 16 * s);
            ImGui::TextColored(palette::TextMuted, "%s", r.type.c_str());
        }
    }
}

// A fixed column of its usual width, or as wide as its header or widest cell needs where that is more.
float ColumnWidth(float usual, const char* header, float widestCell) {
    return std::max({usual, ImGui::CalcTextSize(header).x, widestCell});
}

// The inner width of a table whose columns take `columnsWidth` (cell padding left out) over `columns`
// columns: the table's own width, or more, which the table then scrolls sideways to show.
float TableInnerWidth(float columnsWidth, int columns) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // Each column has padding on both sides: three columns of 300 in total with a padding of 4
    // need 300 + 2 * 4 * 3 = 324.
    const float needed = columnsWidth + 2 * style.CellPadding.x * static_cast<float>(columns);
    // The scrollbar's width is taken off so that a vertical scrollbar alone does not make the
    // table scroll sideways.
    return std::max(ImGui::GetContentRegionAvail().x - style.ScrollbarSize, needed);
}

// Opens a list table with a frozen header row: fixed columns of the given widths, then one stretched last column
// named by the last header. The table scrolls sideways when the columns need more than the card's width.
bool BeginListTable(const char* id, std::span<const char* const> headers, std::span<const float> widths) {
    // Returns false when ImGui skips the table, and the caller must then neither fill it nor call
    // EndTable. headers must not be empty, and widths needs an entry for each column but the last
    // at least.
    constexpr ImGuiTableFlags kListTableFlags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY | ImGuiTableFlags_ScrollX;
    const int columns = static_cast<int>(headers.size());
    float total = 0;
    // The last width is counted too when given, although that column is stretched: it reserves the
    // room which the stretched column then receives.
    for (float w : widths) total += w;
    if (!ImGui::BeginTable(id, columns, kListTableFlags, ImVec2(0, 0), TableInnerWidth(total, columns))) return false;
    // ImGui wants the freeze and the column setup before the first row is submitted, so both stay
    // ahead of TableHeadersRow.
    ImGui::TableSetupScrollFreeze(0, 1);
    for (int i = 0; i + 1 < columns; ++i)
        ImGui::TableSetupColumn(headers[i], ImGuiTableColumnFlags_WidthFixed, widths[i]);
    ImGui::TableSetupColumn(headers[columns - 1], ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();
    return true;
}

// The wallet's records open only with the password: until it was given in this run, pending payments are unknown.
void DrawPendingPaymentsNotice(App& app) {
    // KeepWalletRecords sets this flag, after which the notice no longer appears on either page
    // that calls for it.
    if (app.walletRecordsRead) return;
    WrappedText(palette::Caution, "Pending payments are not shown until you unlock the wallet.");
    // The click only starts the password prompt. The records arrive later, through the completion
    // in ShowPendingPayments, and a later frame shows them.
    if (ImGui::SmallButton("Show pending payments")) ShowPendingPayments(app);
}

}  // namespace

// Works in three steps: the password callback copies what the job needs, the job reads the
// wallet's records, and the completion it returns puts the outcome into the App. The job itself
// passes target on without touching the App's fields, so changes to them belong in the completion.
void ShowPendingPayments(App& app) {
    // A plain pointer is captured by the callback, the job and the completion, so the App must
    // outlive all three.
    App* target = &app;
    app.RequestPassword("Unlock the wallet to show its pending payments.", [target](const std::string& password) {
        const SharedSecret secret = MakeSecret(password);
        // Holding a share of the wallet keeps it alive until the job is done, even if the App
        // switches to another wallet meanwhile.
        std::shared_ptr<Wallet> wallet = target->wallet;
        WalletMutex mutex = target->walletMutex;
        // Taken by value before the job starts, so that the job does not read status while it is
        // being replaced.
        const std::vector<ScanHistoryEntry> found = ScannedEntries(target->status);
        target->RunAsync([target, secret, wallet, mutex, found]() -> Completion {
            WalletHistory records;
            bool read = false;
            if (wallet) {
                // The lock covers just the read and is released at the end of this block, before
                // the completion is made.
                WalletJobLock lock(mutex);
                read = ReadWalletRecords(*wallet, secret->text, found, records);
            }
            // Stands outside the wallet test so that the password text is wiped after a successful
            // read, after a failed one, and when there was no wallet at all.
            WipeString(secret->text);
            return [target, read, wallet, records = std::move(records)] {
                // If the wallet was closed or replaced while the job ran, its outcome is dropped
                // without a message, since a toast would seem to speak of the wallet now open.
                if (!wallet || wallet != target->wallet) return;
                if (!read) {
                    target->ShowToast("Wrong wallet password.", true);
                    return;
                }
                KeepWalletRecords(*target, wallet, records);
            };
        });
    });
}

// Takes the records by value so that a caller may move them in. The records and the flag are set
// together: the flag alone would hide the unlock notice while the list still lacked the pending
// payments.
void KeepWalletRecords(App& app, const std::shared_ptr<Wallet>& wallet, WalletHistory records) {
    // Compares the pointers, not the contents, so records from a wallet that is no longer the
    // App's current one are ignored.
    if (!wallet || wallet != app.wallet) return;
    app.walletRecords = std::move(records);
    app.walletRecordsRead = true;
}

// Writes the key text shown on the Receive page, followed by a newline, into the program's own
// folder, and reports success or failure with the full path.
void SaveCargoKeyFile(App& app) {
    const std::string path = JoinPath(app.programFolder, "my-cargo-key.txt");
    std::vector<uint8_t> bytes(app.cargoKeyText.begin(), app.cargoKeyText.end());
    bytes.push_back('\n');
    if (WriteFileBytes(path, bytes))
        app.ShowToast("Saved " + path, false);
    else
        app.ShowToast("Could not write " + path, true);
}

// Runs every frame. The figures are derived anew each time from status and the wallet records, so
// a new status or a finished unlock shows without any further step.
void App::DrawOverview() {
    const float s = uiScale;
    PageHeader("Overview", "Your Tovu wallet, node and miner at a glance.");
    // Two gaps of 14 lie between the three cards: with 928 available at scale 1, each card is (928
    // - 28) / 3 = 300 wide.
    const float third = (ImGui::GetContentRegionAvail().x - 2 * 14 * s) / 3.0f;
    // The three cards share one height: their usual one, or what the tallest needs on a narrow window.
    const float firstRow =
        std::max({CardHeight("balance", 132 * s), CardHeight("spendable", 132 * s), CardHeight("miner", 132 * s)});
    const ImVec2 small(third, firstRow);
    const std::initializer_list<ImFont*> figureFonts = {fonts[FontBigFigures], fonts[FontPageTitle],
                                                        fonts[FontSemibold]};

    // The History page calls this with the same arguments, so both pages list the same entries.
    // Change the two calls together.
    const std::vector<ScanHistoryEntry> history =
        WindowHistory(status.history, walletRecords, PaymentsNotHeld(status, windowPayments));
    // The node no longer lists the coins a pending payment spends, nor yet its change: the change is shown
    // apart, and counted in the balance, which is then what the wallet will hold.
    const uint64_t change = PendingChange(status, walletRecords, windowPayments);
    if (BeginCard("balance", small)) {
        SectionTitle("BALANCE");
        // With 70 confirmed and 25 of pending change the card shows 95, and the caption below
        // names the 25. Without a valid balance the figure is "--" and the change is left
        // unmentioned.
        FittedText(figureFonts, palette::TextBright,
                   status.balanceValid ? FormatAmount(status.confirmedBalance + change, 2).c_str() : "--");
        if (status.balanceValid && change > 0)
            WrappedText(palette::TextMuted, ("Tovu, with " + FormatAmount(change, 2) + " pending change").c_str());
        else
            WrappedText(palette::TextMuted, "Tovu confirmed");
    }
    // EndCard stands outside the if because it has to be called whatever BeginCard returned. The
    // tables differ: EndTable is called only when the table was opened.
    EndCard();
    ImGui::SameLine(0, 14 * s);
    if (BeginCard("spendable", small)) {
        SectionTitle("SPENDABLE NOW");
        // Pending change is left out here, as it cannot be spent yet; with a payment under way
        // this figure can lie well below the balance.
        FittedText(figureFonts, palette::AccentBright,
                   status.balanceValid ? FormatAmount(status.spendableBalance, 2).c_str() : "--");
        WrappedText(palette::TextMuted,
                    ("mined coins unlock after " + std::to_string(kCoinbaseMaturity) + " blocks").c_str());
    }
    EndCard();
    ImGui::SameLine(0, 14 * s);
    if (BeginCard("miner", small)) {
        SectionTitle("MINER");
        const bool running = minerChild.IsRunning();
        // A miner that runs but has no rate yet reads "Warming up", so that a zero rate is not
        // taken for a stopped miner.
        const std::string figure =
            !running ? "Off" : (minerStats.rate > 0 ? FormatHashrate(minerStats.rate) : "Warming up");
        FittedText(figureFonts, running ? palette::AccentBright : palette::TextMuted, figure.c_str());
        if (running) {
            const std::string line = std::to_string(threads) + " threads, " + PriorityName(priority) + ", " +
                                     std::to_string(minerStats.accepted) + " block" +
                                     (minerStats.accepted == 1 ? "" : "s") + " found";
            WrappedText(palette::TextMuted, line.c_str());
        } else if (ImGui::SmallButton("Set up mining")) {
            // Only the page number changes here; the rest of the Overview is still drawn in this
            // frame.
            page = kMiningPage;
        }
    }
    EndCard();

    // ImGui adds its item spacing after each item by itself, so one share of it is taken off the
    // height of the gap.
    ImGui::Dummy(ImVec2(0, 14 * s - ImGui::GetStyle().ItemSpacing.y));
    const float rowWidth = ImGui::GetContentRegionAvail().x;
    // Both cards of the row take the taller one's height. The names given to CardHeight are those
    // given to BeginCard and have to stay the same.
    const float secondRow = std::max(CardHeight("network", 252 * s), CardHeight("recent", 252 * s));
    // The network card gets 56 percent of the row less the gap, and the recent card, with width 0,
    // the rest: a row of 1014 at scale 1 gives 560 and 440.
    if (BeginCard("network", ImVec2(0.56f * (rowWidth - 14 * s), secondRow))) {
        SectionTitle("NETWORK");
        const SyncStatus sync = SyncStatusText(status, nodeChild.IsRunning());
        ImGui::PushFont(fonts[FontSemibold]);
        WrappedText(sync.synced ? palette::Positive : palette::Caution, sync.text.c_str());
        ImGui::PopFont();
        ProgressBar(sync.progress, ImVec2(-1, 6 * s), palette::Accent);
        // Used only to measure the label column. The row calls below repeat these words, so a new
        // or longer label must be added here as well.
        const char* labels[] = {"Height", "Tip", "Last block", "Peers", "Mempool"};
        float labelWidth = 0;
        for (const char* l : labels) labelWidth = std::max(labelWidth, ImGui::CalcTextSize(l).x);
        if (ImGui::BeginTable("netkv", 2)) {
            ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, labelWidth);
            ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
            // Leaves the cursor in the second column, so whatever is drawn after the call becomes
            // the row's value.
            auto row = [](const char* label) {
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::TextColored(palette::TextMuted, "%s", label);
                ImGui::TableSetColumnIndex(1);
            };
            row("Height");
            // The temporary string lives until the end of the whole call, which is why its c_str()
            // may be passed directly.
            ImGui::Text("%s", status.online ? std::to_string(status.height).c_str() : "--");
            row("Tip");
            if (status.online) {
                ImGui::PushFont(fonts[FontMono]);
                ElidedText(ShortenHex(status.tipHash, 16), status.tipHash, palette::TextMain, "##ovtip");
                ImGui::PopFont();
            } else {
                ImGui::Text("--");
            }
            row("Last block");
            // A zero time means that no tip time is known; without this test the age would be
            // counted from the epoch.
            if (status.tipTime == 0) {
                ImGui::Text("--");
            } else {
                // Both times are made signed before subtracting, because a block's time may lie
                // ahead of this computer's clock: 1000 - 1005 gives -5 and not a huge unsigned
                // number.
                const int64_t age = static_cast<int64_t>(WallClockSeconds()) - static_cast<int64_t>(status.tipTime);
                ImGui::Text("%s ago", FormatAge(age).c_str());
            }
            row("Peers");
            ImGui::Text("%llu", static_cast<unsigned long long>(status.peerCount));
            row("Mempool");
            ImGui::Text("%llu tx", static_cast<unsigned long long>(status.mempoolTransactions));
            ImGui::EndTable();
        }
    }
    EndCard();
    ImGui::SameLine(0, 14 * s);
    if (BeginCard("recent", ImVec2(0, secondRow))) {
        SectionTitle("RECENT ACTIVITY");
        DrawPendingPaymentsNotice(*this);
        // The empty message needs a valid scan, since an empty list before that proves nothing.
        // The list below is drawn in either case and draws nothing when it is empty.
        if (status.historyValid && history.empty()) ImGui::TextColored(palette::TextMuted, "No transactions yet.");
        if (!status.historyValid) ImGui::TextColored(palette::TextMuted, "%s", ScanWaitText(status.online, true));
        DrawRecentActivity(history, s);
    }
    EndCard();

    ImGui::Dummy(ImVec2(0, 14 * s - ImGui::GetStyle().ItemSpacing.y));
    if (BeginCard("address", ImVec2(0, CardHeight("address", 100 * s)))) {
        SectionTitle("YOUR ADDRESS");
        const float copyWidth = ButtonWidth("Copy");
        ImGui::PushFont(fonts[FontMono]);
        // The address may use the card's width less the Copy button and one spacing, so that the
        // button fits on the same line.
        ElidedText(addressText, addressText, palette::TextMain, "##ovaddr",
                   ImGui::GetContentRegionAvail().x - copyWidth - ImGui::GetStyle().ItemSpacing.x);
        ImGui::PopFont();
        ImGui::SameLine();
        if (ImGui::SmallButton("Copy")) CopyWithToast(*this, addressText, "Address copied.");
        WrappedText(palette::TextFaint, ("Wallet file: " + walletPath).c_str());
    }
    EndCard();
}

// Lists the node's scanned entries alone, without the wallet's pending records, so no unlock
// notice is needed here. The rows are indices into status.history and hold only as long as that
// list is unchanged, which is why they are made anew each frame.
void App::DrawReceive() {
    const float s = uiScale;
    PageHeader("Receive", "Share your address to get paid. Share your cargo key to receive encrypted cargo.");
    // With entries to list, room for the header and six rows at least; the page scrolls when the window is
    // shorter.
    const std::vector<size_t> rows = ReceivedEntries(status.history, includeMined);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The 7 is the header plus six rows, and the 120 leaves room for the title, text and checkbox
    // above. At scale 1 with a text line of 16, padding 4 and scrollbar 14 this is 120 + 7 * 24 +
    // 14 = 302.
    const float tableRows = 120 * s + 7 * (ImGui::GetTextLineHeight() + 2 * style.CellPadding.y) + style.ScrollbarSize;
    // What remains after 150 for the address card, 290 for the cargo key card and two gaps of 4.
    // With 900 available at scale 1 that is 452.
    float receivedHeight = ImGui::GetContentRegionAvail().y - 150 * s - 290 * s - 8 * s;
    // With 600 available the remainder is only 152, so the card gets 180 when there is nothing to
    // list, or the 302 of the example above when there is.
    receivedHeight = std::max({receivedHeight, 180 * s, status.historyValid && !rows.empty() ? tableRows : 0.0f});
    if (BeginCard("received", ImVec2(0, receivedHeight))) {
        SectionTitle("RECEIVED");
        WrappedText(palette::TextMuted,
                    "Payments that arrived at this wallet, including payments you sent to yourself.");
        WrappedCheckbox("Include mined blocks", &includeMined);
        if (status.history.empty()) {
            ImGui::TextColored(palette::TextMuted, "%s",
                               status.historyValid ? "Nothing received yet." : ScanWaitText(status.online, false));
        } else if (!status.historyValid) {
            ImGui::TextColored(palette::TextMuted, "%s", ScanWaitText(status.online, false));
        } else if (rows.empty()) {
            // Reached when the history has entries but none of them qualifies for this list, for
            // example only mined blocks while the checkbox is off.
            ImGui::TextColored(palette::TextMuted, "Nothing received yet.");
        } else {
            float amountWidth = 0, statusWidth = 0;
            // Measures the same texts that the second loop draws; a change to a cell's format has
            // to be made in both.
            for (size_t i : rows) {
                const ScanHistoryEntry& e = status.history[i];
                amountWidth = std::max(amountWidth, ImGui::CalcTextSize(("+" + FormatAmount(e.amount, 2)).c_str()).x);
                statusWidth =
                    std::max(statusWidth, ImGui::CalcTextSize(HistoryStatusText(e, status.height).text.c_str()).x);
            }
            // The order must follow headers and the column indices used below. The row of zeros
            // stands for a seven-digit height, and the last entry holds room for the button in the
            // column without a title.
            const float widths[] = {ColumnWidth(80 * s, "Block", ImGui::CalcTextSize("0000000").x),
                                    ColumnWidth(100 * s, "Type", ImGui::CalcTextSize("Received").x),
                                    ColumnWidth(150 * s, "Amount", amountWidth),
                                    ColumnWidth(150 * s, "Confirmations", statusWidth),
                                    ColumnWidth(60 * s, "Cargo", 0),
                                    ButtonWidth("Unload this cargo")};
            const char* const headers[] = {"Block", "Type", "Amount", "Confirmations", "Cargo", ""};
            if (BeginListTable("receivedtable", headers, widths)) {
                for (size_t i : rows) {
                    const ScanHistoryEntry& e = status.history[i];
                    ImGui::TableNextRow();
                    ImGui::TableSetColumnIndex(0);
                    ImGui::Text("%llu", static_cast<unsigned long long>(e.height));
                    ImGui::TableSetColumnIndex(1);
                    ImGui::TextColored(TypeColour(e, true), "%s", HistoryTypeWord(e));
                    ImGui::TableSetColumnIndex(2);
                    ImGui::TextColored(palette::Positive, "+%s", FormatAmount(e.amount, 2).c_str());
                    ImGui::TableSetColumnIndex(3);
                    StatusCell(e, status.height);
                    ImGui::TableSetColumnIndex(4);
                    if (e.hasCargo)
                        ImGui::TextColored(palette::Accent, "yes");
                    else
                        ImGui::TextColored(palette::TextFaint, "no");
                    ImGui::TableSetColumnIndex(5);
                    if (e.hasCargo) {
                        // The buttons share one label, and ImGui tells widgets apart by label and
                        // id, so the transaction id keeps a click from being taken for another
                        // row's.
                        ImGui::PushID(BytesToHex(e.txid).c_str());
                        // The click records which transaction is meant and raises the request;
                        // nothing is unloaded in this method. All four fields are set together so
                        // that the request does not carry an earlier row's height or id.
                        if (ImGui::SmallButton("Unload this cargo")) {
                            unloadOneTransaction = true;
                            unloadHeight = e.height;
                            unloadTxid = e.txid;
                            unloadConfirmRequested = true;
                        }
                        ImGui::PopID();
                    }
                }
                ImGui::EndTable();
            }
        }
    }
    EndCard();

    ImGui::Dummy(ImVec2(0, 4 * s - ImGui::GetStyle().ItemSpacing.y));
    if (BeginCard("youraddress", ImVec2(0, CardHeight("youraddress", 150 * s)))) {
        SectionTitle("YOUR TOVU ADDRESS");
        ImGui::PushFont(fonts[FontPageTitle]);
        WrappedText(palette::AccentBright, addressText.c_str());
        ImGui::PopFont();
        ReadOnlyTextMenu(addressText.c_str(), "##rcvaddr");
        if (PrimaryButton("Copy address", ImVec2(160 * s, 0))) CopyWithToast(*this, addressText, "Address copied.");
        ImGui::SameLine();
        // Lowers the text by the frame padding so that it lines up with the label of the button
        // beside it.
        ImGui::AlignTextToFramePadding();
        WrappedText(palette::TextFaint, "To mine to this wallet, paste it into the payout box on the Mining page.");
    }
    EndCard();

    ImGui::Dummy(ImVec2(0, 4 * s - ImGui::GetStyle().ItemSpacing.y));
    if (BeginCard("cargokey", ImVec2(0, CardHeight("cargokey", ImGui::GetContentRegionAvail().y)))) {
        SectionTitle("YOUR CARGO KEY (ML-KEM-1024 PUBLIC KEY)");
        WrappedText(palette::TextMuted,
                    "Senders need this key, not just your address, to encrypt cargo that only you can open. It is "
                    "public, so sharing it is safe.");
        ImGui::PushStyleColor(ImGuiCol_ChildBg, palette::InsetFill);
        // EndChild has to be called whatever BeginChild returns, so the result is not tested. The
        // font is pushed and popped inside the child, and the colour around it, to keep ImGui's
        // stacks balanced.
        ImGui::BeginChild("##cargokeytext", ImVec2(-1, 84 * s), true, ImGuiWindowFlags_AlwaysUseWindowPadding);
        ImGui::PushFont(fonts[FontMono]);
        ImGui::TextWrapped("%s", cargoKeyText.c_str());
        ImGui::PopFont();
        ReadOnlyTextMenu(cargoKeyText.c_str(), "##cargokeymenu");
        ImGui::EndChild();
        ImGui::PopStyleColor();
        if (ImGui::Button("Copy cargo key")) CopyWithToast(*this, cargoKeyText, "Cargo key copied.");
        // The width must be measured from the same label as the button on the next line, or the
        // choice to wrap would be made for the wrong size.
        SameLineOrWrap(ButtonWidth("Save as my-cargo-key.txt"));
        if (ImGui::Button("Save as my-cargo-key.txt")) SaveCargoKeyFile(*this);
        WrappedText(palette::TextFaint, "Ownership commitment (what a block or payment pays to):");
        ImGui::PushFont(fonts[FontMono]);
        ElidedText(commitmentHex, commitmentHex, palette::TextMuted, "##commitmenu");
        ImGui::PopFont();
    }
    EndCard();
}

// Shows the node's entries merged with the wallet's own pending ones. The first loop measures the
// texts, the second draws them, and both must agree on what each cell holds.
void App::DrawHistory() {
    const float s = uiScale;
    PageHeader("History", "Payments, mined blocks and cargo for this wallet, read live from your node.");
    const std::vector<ScanHistoryEntry> history =
        WindowHistory(status.history, walletRecords, PaymentsNotHeld(status, windowPayments));
    if (BeginCard("history")) {
        DrawPendingPaymentsNotice(*this);
        // Until the scan is valid nothing is listed, not even pending payments already read from
        // the wallet; the Overview does draw its list in that state.
        if (!status.historyValid) {
            ImGui::TextColored(palette::TextMuted, "%s", ScanWaitText(status.online, false));
        } else if (history.empty()) {
            WrappedText(palette::TextMuted, "No transactions yet. Mine a block or ask someone to pay your address.");
        } else {
            const float gap = 4 * s;
            const float slash = ImGui::CalcTextSize("/").x;
            float amountWidth = 0, feeWidth = 0, statusWidth = 0;
            for (const ScanHistoryEntry& e : history) {
                const float one = ImGui::CalcTextSize(("+" + FormatAmount(e.amount, 2)).c_str()).x;
                // A payment to oneself is drawn as "+a / -a", hence two amounts, two gaps and the
                // slash: an amount 60 wide with gaps of 4 and a slash of 5 needs 133. Both signs
                // are measured as "+".
                amountWidth = std::max(amountWidth, e.direction == 3 ? 2 * one + 2 * gap + slash : one);
                // The same test decides below whether a fee is drawn, so incoming entries and zero
                // fees do not widen the column.
                if (e.direction != 1 && e.fee != 0)
                    feeWidth = std::max(feeWidth, ImGui::CalcTextSize(FormatAmount(e.fee, 2).c_str()).x);
                statusWidth =
                    std::max(statusWidth, ImGui::CalcTextSize(HistoryStatusText(e, status.height).text.c_str()).x);
            }
            // The ids are drawn in the mono font, so they must be measured in it. A transaction id
            // has 64 hex digits, and in a mono font zeros are as wide as any others.
            ImGui::PushFont(fonts[FontMono]);
            const float txidWidth = ImGui::CalcTextSize(ShortenHex(std::string(64, '0'), 20).c_str()).x;
            ImGui::PopFont();
            const char* last = "Transaction (click to copy)";
            const float widths[] = {ColumnWidth(80 * s, "Block", ImGui::CalcTextSize("0000000").x),
                                    ColumnWidth(100 * s, "Type", ImGui::CalcTextSize("Received").x),
                                    ColumnWidth(200 * s, "Amount", amountWidth),
                                    ColumnWidth(110 * s, "Fee", feeWidth),
                                    ColumnWidth(150 * s, "Status", statusWidth),
                                    ColumnWidth(60 * s, "Cargo", 0),
                                    std::max(txidWidth, ImGui::CalcTextSize(last).x)};
            const char* const headers[] = {"Block", "Type", "Amount", "Fee", "Status", "Cargo", last};
            if (BeginListTable("historytable", headers, widths)) {
                for (const ScanHistoryEntry& e : history) {
                    const std::string amount = FormatAmount(e.amount, 2);
                    ImGui::TableNextRow();
                    ImGui::TableSetColumnIndex(0);
                    // A pending entry is in no block yet, so its height is not shown as if it were
                    // one.
                    if (e.pending)
                        ImGui::TextColored(palette::TextFaint, "--");
                    else
                        ImGui::Text("%llu", static_cast<unsigned long long>(e.height));
                    ImGui::TableSetColumnIndex(1);
                    ImGui::TextColored(TypeColour(e, false), "%s", HistoryTypeWord(e));
                    ImGui::TableSetColumnIndex(2);
                    if (e.direction == 3) {
                        ImGui::TextColored(palette::Positive, "+%s", amount.c_str());
                        ImGui::SameLine(0, gap);
                        ImGui::TextColored(palette::TextFaint, "/");
                        ImGui::SameLine(0, gap);
                        ImGui::TextColored(palette::TextMain, "-%s", amount.c_str());
                    } else if (e.direction == 1) {
                        ImGui::TextColored(palette::Positive, "+%s", amount.c_str());
                    } else {
                        ImGui::TextColored(palette::TextMain, "-%s", amount.c_str());
                    }
                    ImGui::TableSetColumnIndex(3);
                    if (e.direction != 1 && e.fee != 0)
                        ImGui::TextColored(palette::TextMuted, "%s", FormatAmount(e.fee, 2).c_str());
                    ImGui::TableSetColumnIndex(4);
                    StatusCell(e, status.height);
                    ImGui::TableSetColumnIndex(5);
                    if (e.hasCargo) ImGui::TextColored(palette::Accent, "yes");
                    ImGui::TableSetColumnIndex(6);
                    const std::string txid = BytesToHex(e.txid);
                    // Shortened ids could look alike, so the full id sets the rows apart for
                    // ImGui.
                    ImGui::PushID(txid.c_str());
                    ImGui::PushFont(fonts[FontMono]);
                    // Shows the shortened id but copies the full one.
                    if (ImGui::Selectable(ShortenHex(txid, 20).c_str()))
                        CopyWithToast(*this, txid, "Transaction id copied.");
                    ImGui::PopFont();
                    // Asks about the last item, so no other widget may come between the Selectable
                    // and this line. The mono font is already popped, which leaves the tooltip in
                    // the normal one.
                    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", txid.c_str());
                    ImGui::PopID();
                }
                ImGui::EndTable();
            }
        }
    }
    EndCard();
}

}  // namespace tovu::gui
