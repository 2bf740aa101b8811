// The About page: this build, the node it talks to, the network, the algorithms and where the files are.
#include <string>

#include "client/rpc/hex_text.h"
#include "core/chain_params.h"
#include "gui/pages/page_rules.h"
#include "gui/shell/app.h"
#include "gui/shell/gui_version.h"
#include "gui/shell/platform_files.h"
#include "gui/shell/platform_shell.h"
#include "gui/shell/style.h"

namespace tovu::gui {
namespace {

// The project's public pages. Reserved example names until the project's own addresses are fixed.
constexpr const char* kLinks[] = {
    "https://tovu.example/",
    "https://explorer.tovu.example/",
    "https://source.tovu.example/tovu/tovu",
    "https://mirror.tovu.example/tovu/tovu",
};

}  // namespace

// Fills one row of a two-column table the caller has already begun, so it belongs between
// BeginTable and EndTable. The value passes through "%s", so a percent sign in a folder name is
// printed as it stands. The font push and its pop hang on the same flag, which keeps ImGui's font
// stack balanced.
void DrawAboutRow(App& app, const char* label, const std::string& value, bool monospace) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(palette::TextMuted, "%s", label);
    ImGui::TableSetColumnIndex(1);
    if (monospace) ImGui::PushFont(app.fonts[FontMono]);
    ImGui::TextWrapped("%s", value.c_str());
    if (monospace) ImGui::PopFont();
}

void App::DrawAbout() {
    const float s = uiScale;
    PageHeader("About", "Version, build, and where this wallet keeps its files.");
    const std::string buildId = std::string(GuiBuildId());
    const std::string mine = std::string("v") + kProgramVersion;
    if (BeginCard("about", ImVec2(0, CardHeight("about", ImGui::GetContentRegionAvail().y)))) {
        ImGui::PushFont(fonts[FontPageTitle]);
        ImGui::TextColored(palette::TextBright, "Tovu %s", mine.c_str());
        ImGui::PopFont();
        ImGui::Spacing();
        // With no wallet path set, the page falls back to my.t7w in the program folder. The row
        // below and the FileExists test use this same string, so the notice speaks of the path
        // shown.
        const std::string walletFile = walletPath.empty() ? JoinPath(programFolder, "my.t7w") : walletPath;
        if (ImGui::BeginTable("aboutkv", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
            ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 130 * s);
            ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
            DrawAboutRow(*this, "Build", buildId, true);
            const VersionCell node = NodeVersionCell(status.online, status.nodeVersion, status.nodeCommit);
            DrawAboutRow(*this, "Node", node.text, node.monospace);
            DrawAboutRow(*this, "Network", "mainnet", false);
            // While status holds no genesis hash, the row shows the one built into the mainnet
            // parameters. A hash in status takes precedence, even where it differs from the
            // built-in one.
            DrawAboutRow(*this, "Genesis",
                         status.genesisHash.empty() ? BytesToHex(MainnetParams().genesisHash) : status.genesisHash,
                         true);
            DrawAboutRow(*this, "Algorithms", "ML-DSA-87, ML-KEM-1024, Lumivane (fork)", false);
            DrawAboutRow(*this, "Folder", programFolder, true);
            DrawAboutRow(*this, "Wallet file", walletFile, true);
            // EndTable may run only after BeginTable returned true, so it stays inside the branch.
            ImGui::EndTable();
        }
        ImGui::Spacing();
        // The note is worked out afresh on each draw, so it follows the node as status changes.
        // Tone None draws nothing, Caution gets the caution colour and any other tone is muted.
        const VersionNote note = AboutVersionNote(status.online, status.nodeVersion, status.nodeCommit, buildId);
        if (note.tone != NoteTone::None) {
            ImGui::PushStyleColor(ImGuiCol_Text,
                                  note.tone == NoteTone::Caution ? palette::Caution : palette::TextMuted);
            ImGui::TextWrapped("%s", note.text.c_str());
            ImGui::PopStyleColor();
        }
        // The file is looked up on each draw, so the notice goes away once the file exists,
        // without reopening the page.
        if (!FileExists(walletFile)) {
            ImGui::PushFont(fonts[FontSection]);
            ImGui::TextColored(palette::TextFaint, "No wallet file at that path yet.");
            ImGui::PopFont();
        }
        ImGui::Spacing();
        ImGui::TextColored(palette::TextFaint, "Links");
        for (const char* link : kLinks) {
            ImGui::PushStyleColor(ImGuiCol_Text, palette::Accent);
            ImGui::TextUnformatted(link);
            ImGui::PopStyleColor();
            // Both item tests refer to the last item submitted, here the link's text, so no other
            // widget may come between them. IsItemClicked holds for the one frame of the press, so
            // a click opens the link once.
            if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            if (ImGui::IsItemClicked()) OpenWithShell(link);
        }
        ImGui::Spacing();
        // An empty text still takes a line of height, which leaves room under the last link.
        ImGui::TextColored(palette::TextFaint, "%s", "");
    }
    EndCard();
}

}  // namespace tovu::gui
