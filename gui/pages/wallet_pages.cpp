// The three read-only wallet pages: Overview, Receive and History. They draw from the App's status copy and
// the wallet texts, every frame, and never call the node.
#include <string>
#include <vector>

#include "client/rpc/hex_text.h"
#include "core/platform/wall_clock.h"
#include "gui/pages/page_rules.h"
#include "gui/shell/app.h"
#include "gui/shell/format.h"
#include "gui/shell/platform_files.h"
#include "gui/shell/style.h"

namespace tovu::gui {
namespace {

constexpr int kMiningPage = 5;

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

void CopyWithToast(App& app, const std::string& text, const char* toast) {
    ImGui::SetClipboardText(text.c_str());
    app.ShowToast(toast, false);
}

const ImVec4& TypeColour(const ScanHistoryEntry& e, bool receivePage) {
    if (e.coinbase) return palette::Accent;
    if (e.direction == 1) return palette::Positive;
    if (e.direction == 3) return receivePage ? palette::Positive : palette::TextMain;
    return palette::TextMain;
}

void StatusCell(const ScanHistoryEntry& e, uint64_t tip) {
    const EntryStatus st = HistoryStatusText(e, tip);
    ImGui::TextColored(st.immature || e.pending ? palette::Caution : palette::TextMuted, "%s", st.text.c_str());
}

}  // namespace

void SaveCargoKeyFile(App& app) {
    const std::string path = JoinPath(app.programFolder, "my-cargo-key.txt");
    std::vector<uint8_t> bytes(app.cargoKeyText.begin(), app.cargoKeyText.end());
    bytes.push_back('\n');
    if (WriteFileBytes(path, bytes))
        app.ShowToast("Saved " + path, false);
    else
        app.ShowToast("Could not write " + path, true);
}

void App::DrawOverview() {
    const float s = uiScale;
    PageHeader("Overview", "Your Tovu wallet, node and miner at a glance.");
    const float third = (ImGui::GetContentRegionAvail().x - 2 * 14 * s) / 3.0f;
    const ImVec2 small(third, 132 * s);

    const std::vector<ScanHistoryEntry> history = WindowHistory(status.history, walletRecords);
    // The node no longer lists the coins a pending payment spends, nor yet its change: the change is shown
    // apart, and counted in the balance, which is then what the wallet will hold.
    const uint64_t change = PendingChange(status.history, walletRecords, pendingChange);
    if (BeginCard("balance", small)) {
        SectionTitle("BALANCE");
        ImGui::PushFont(fonts[FontBigFigures]);
        ImGui::TextColored(palette::TextBright, "%s",
                           status.balanceValid ? FormatAmount(status.confirmedBalance + change, 2).c_str() : "--");
        ImGui::PopFont();
        if (status.balanceValid && change > 0)
            ImGui::TextColored(palette::TextMuted, "Tovu, with %s pending change", FormatAmount(change, 2).c_str());
        else
            ImGui::TextColored(palette::TextMuted, "Tovu confirmed");
    }
    EndCard();
    ImGui::SameLine(0, 14 * s);
    if (BeginCard("spendable", small)) {
        SectionTitle("SPENDABLE NOW");
        ImGui::PushFont(fonts[FontBigFigures]);
        ImGui::TextColored(palette::AccentBright, "%s",
                           status.balanceValid ? FormatAmount(status.spendableBalance, 2).c_str() : "--");
        ImGui::PopFont();
        ImGui::TextColored(palette::TextMuted, "mined coins unlock after %llu blocks",
                           static_cast<unsigned long long>(kCoinbaseMaturity));
    }
    EndCard();
    ImGui::SameLine(0, 14 * s);
    if (BeginCard("miner", small)) {
        SectionTitle("MINER");
        const bool running = minerChild.IsRunning();
        const std::string figure =
            !running ? "Off" : (minerStats.rate > 0 ? FormatHashrate(minerStats.rate) : "Warming up");
        ImGui::PushFont(fonts[FontBigFigures]);
        ImGui::TextColored(running ? palette::AccentBright : palette::TextMuted, "%s", figure.c_str());
        ImGui::PopFont();
        if (running) {
            ImGui::TextColored(palette::TextMuted, "%d threads, %s, %d block%s found", threads, PriorityName(priority),
                               static_cast<int>(minerStats.accepted), minerStats.accepted == 1 ? "" : "s");
        } else if (ImGui::SmallButton("Set up mining")) {
            page = kMiningPage;
        }
    }
    EndCard();

    ImGui::Dummy(ImVec2(0, 14 * s - ImGui::GetStyle().ItemSpacing.y));
    const float rowWidth = ImGui::GetContentRegionAvail().x;
    if (BeginCard("network", ImVec2(0.56f * (rowWidth - 14 * s), 252 * s))) {
        SectionTitle("NETWORK");
        const SyncStatus sync = SyncStatusText(status, nodeChild.IsRunning());
        ImGui::PushFont(fonts[FontSemibold]);
        ImGui::TextColored(sync.synced ? palette::Positive : palette::Caution, "%s", sync.text.c_str());
        ImGui::PopFont();
        ProgressBar(sync.progress, ImVec2(-1, 6 * s), palette::Accent);
        if (ImGui::BeginTable("netkv", 2)) {
            auto row = [](const char* label) {
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::TextColored(palette::TextMuted, "%s", label);
                ImGui::TableSetColumnIndex(1);
            };
            row("Height");
            ImGui::Text("%s", status.online ? std::to_string(status.height).c_str() : "--");
            row("Tip");
            if (status.online) {
                ImGui::PushFont(fonts[FontMono]);
                ImGui::Text("%s", ShortenHex(status.tipHash, 16).c_str());
                ImGui::PopFont();
            } else {
                ImGui::Text("--");
            }
            row("Last block");
            if (status.tipTime == 0) {
                ImGui::Text("--");
            } else {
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
    if (BeginCard("recent", ImVec2(0, 252 * s))) {
        SectionTitle("RECENT ACTIVITY");
        if (status.historyValid && history.empty()) ImGui::TextColored(palette::TextMuted, "No transactions yet.");
        if (!status.historyValid) ImGui::TextColored(palette::TextMuted, "%s", ScanWaitText(status.online, true));
        const size_t shown = history.size() < 6 ? history.size() : 6;
        for (size_t i = 0; i < shown; ++i) {
            const ScanHistoryEntry& e = history[i];
            const bool in = e.direction == 1 || e.direction == 3;
            const float x0 = ImGui::GetCursorPosX();
            ImGui::TextColored(in ? palette::Positive : palette::TextMain, "%s%s", in ? "+" : "-",
                               FormatAmount(e.amount, 2).c_str());
            ImGui::SameLine(x0 + 150 * s);
            ImGui::TextColored(palette::TextMuted, "%s%s", HistoryTypeWord(e), e.hasCargo ? " + cargo" : "");
            ImGui::SameLine(ImGui::GetWindowWidth() - ImGui::GetStyle().WindowPadding.x - 60 * s);
            if (e.pending)
                ImGui::TextColored(palette::Caution, "pending");
            else
                ImGui::TextColored(palette::TextFaint, "#%llu", static_cast<unsigned long long>(e.height));
        }
    }
    EndCard();

    ImGui::Dummy(ImVec2(0, 14 * s - ImGui::GetStyle().ItemSpacing.y));
    if (BeginCard("address", ImVec2(0, 100 * s))) {
        SectionTitle("YOUR ADDRESS");
        ImGui::PushFont(fonts[FontMono]);
        ImGui::TextUnformatted(addressText.c_str());
        ImGui::PopFont();
        ReadOnlyTextMenu(addressText.c_str(), "##ovaddr");
        ImGui::SameLine();
        if (ImGui::SmallButton("Copy")) CopyWithToast(*this, addressText, "Address copied.");
        ImGui::TextColored(palette::TextFaint, "Wallet file: %s", walletPath.c_str());
    }
    EndCard();
}

void App::DrawReceive() {
    const float s = uiScale;
    PageHeader("Receive", "Share your address to get paid. Share your cargo key to receive encrypted cargo.");
    float receivedHeight = ImGui::GetContentRegionAvail().y - 150 * s - 290 * s - 8 * s;
    if (receivedHeight < 180 * s) receivedHeight = 180 * s;
    if (BeginCard("received", ImVec2(0, receivedHeight))) {
        SectionTitle("RECEIVED");
        ImGui::TextColored(palette::TextMuted,
                           "Payments that arrived at this wallet, including payments you sent to yourself.");
        ImGui::Checkbox("Include mined blocks", &includeMined);
        const std::vector<size_t> rows = ReceivedEntries(status.history, includeMined);
        if (status.history.empty()) {
            ImGui::TextColored(palette::TextMuted, "%s",
                               status.historyValid ? "Nothing received yet." : ScanWaitText(status.online, false));
        } else if (!status.historyValid) {
            ImGui::TextColored(palette::TextMuted, "%s", ScanWaitText(status.online, false));
        } else if (rows.empty()) {
            ImGui::TextColored(palette::TextMuted, "Nothing received yet.");
        } else if (ImGui::BeginTable("receivedtable", 6,
                                     ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY)) {
            ImGui::TableSetupScrollFreeze(0, 1);
            ImGui::TableSetupColumn("Block", ImGuiTableColumnFlags_WidthFixed, 80 * s);
            ImGui::TableSetupColumn("Type", ImGuiTableColumnFlags_WidthFixed, 100 * s);
            ImGui::TableSetupColumn("Amount", ImGuiTableColumnFlags_WidthFixed, 150 * s);
            ImGui::TableSetupColumn("Confirmations", ImGuiTableColumnFlags_WidthFixed, 150 * s);
            ImGui::TableSetupColumn("Cargo", ImGuiTableColumnFlags_WidthFixed, 60 * s);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableHeadersRow();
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
                    ImGui::PushID(BytesToHex(e.txid).c_str());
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
    EndCard();

    ImGui::Dummy(ImVec2(0, 4 * s - ImGui::GetStyle().ItemSpacing.y));
    if (BeginCard("youraddress", ImVec2(0, 150 * s))) {
        SectionTitle("YOUR TOVU ADDRESS");
        ImGui::PushFont(fonts[FontPageTitle]);
        ImGui::PushStyleColor(ImGuiCol_Text, palette::AccentBright);
        ImGui::TextWrapped("%s", addressText.c_str());
        ImGui::PopStyleColor();
        ImGui::PopFont();
        ReadOnlyTextMenu(addressText.c_str(), "##rcvaddr");
        if (PrimaryButton("Copy address", ImVec2(160 * s, 0))) CopyWithToast(*this, addressText, "Address copied.");
        ImGui::SameLine();
        ImGui::TextColored(palette::TextFaint,
                           "To mine to this wallet, paste it into the payout box on the Mining page.");
    }
    EndCard();

    ImGui::Dummy(ImVec2(0, 4 * s - ImGui::GetStyle().ItemSpacing.y));
    if (BeginCard("cargokey")) {
        SectionTitle("YOUR CARGO KEY (ML-KEM-1024 PUBLIC KEY)");
        ImGui::PushStyleColor(ImGuiCol_Text, palette::TextMuted);
        ImGui::TextWrapped(
            "Senders need this key, not just your address, to encrypt cargo that only you can open. It is public, "
            "so sharing it is safe.");
        ImGui::PopStyleColor();
        ImGui::PushStyleColor(ImGuiCol_ChildBg, palette::InsetFill);
        ImGui::BeginChild("##cargokeytext", ImVec2(-1, 84 * s), true, ImGuiWindowFlags_AlwaysUseWindowPadding);
        ImGui::PushFont(fonts[FontMono]);
        ImGui::TextWrapped("%s", cargoKeyText.c_str());
        ImGui::PopFont();
        ReadOnlyTextMenu(cargoKeyText.c_str(), "##cargokeymenu");
        ImGui::EndChild();
        ImGui::PopStyleColor();
        if (ImGui::Button("Copy cargo key")) CopyWithToast(*this, cargoKeyText, "Cargo key copied.");
        ImGui::SameLine();
        if (ImGui::Button("Save as my-cargo-key.txt")) SaveCargoKeyFile(*this);
        ImGui::TextColored(palette::TextFaint, "Ownership commitment (what a block or payment pays to):");
        ImGui::PushFont(fonts[FontMono]);
        ImGui::TextColored(palette::TextMuted, "%s", commitmentHex.c_str());
        ImGui::PopFont();
        ReadOnlyTextMenu(commitmentHex.c_str(), "##commitmenu");
    }
    EndCard();
}

void App::DrawHistory() {
    const float s = uiScale;
    PageHeader("History", "Payments, mined blocks and cargo for this wallet, read live from your node.");
    const std::vector<ScanHistoryEntry> history = WindowHistory(status.history, walletRecords);
    if (BeginCard("history")) {
        if (!status.historyValid) {
            ImGui::TextColored(palette::TextMuted, "%s", ScanWaitText(status.online, false));
        } else if (history.empty()) {
            ImGui::TextColored(palette::TextMuted,
                               "No transactions yet. Mine a block or ask someone to pay your address.");
        } else if (ImGui::BeginTable("historytable", 7,
                                     ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY)) {
            ImGui::TableSetupScrollFreeze(0, 1);
            ImGui::TableSetupColumn("Block", ImGuiTableColumnFlags_WidthFixed, 80 * s);
            ImGui::TableSetupColumn("Type", ImGuiTableColumnFlags_WidthFixed, 100 * s);
            ImGui::TableSetupColumn("Amount", ImGuiTableColumnFlags_WidthFixed, 200 * s);
            ImGui::TableSetupColumn("Fee", ImGuiTableColumnFlags_WidthFixed, 110 * s);
            ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 150 * s);
            ImGui::TableSetupColumn("Cargo", ImGuiTableColumnFlags_WidthFixed, 60 * s);
            ImGui::TableSetupColumn("Transaction (click to copy)", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableHeadersRow();
            for (const ScanHistoryEntry& e : history) {
                const std::string amount = FormatAmount(e.amount, 2);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                if (e.pending)
                    ImGui::TextColored(palette::TextFaint, "--");
                else
                    ImGui::Text("%llu", static_cast<unsigned long long>(e.height));
                ImGui::TableSetColumnIndex(1);
                ImGui::TextColored(TypeColour(e, false), "%s", HistoryTypeWord(e));
                ImGui::TableSetColumnIndex(2);
                if (e.direction == 3) {
                    ImGui::TextColored(palette::Positive, "+%s", amount.c_str());
                    ImGui::SameLine(0, 4 * s);
                    ImGui::TextColored(palette::TextFaint, "/");
                    ImGui::SameLine(0, 4 * s);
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
                ImGui::PushID(txid.c_str());
                ImGui::PushFont(fonts[FontMono]);
                if (ImGui::Selectable(ShortenHex(txid, 20).c_str()))
                    CopyWithToast(*this, txid, "Transaction id copied.");
                ImGui::PopFont();
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
    }
    EndCard();
}

}  // namespace tovu::gui
