// The Console page: typed lines become node requests that run as background jobs; replies are pretty-printed
// into the output pane.
#include <string>

#include "client/rpc/rpc_client.h"
#include "gui/pages/console_syntax.h"
#include "gui/shell/app.h"
#include "gui/shell/style.h"

namespace tovu::gui {
namespace {

constexpr int32_t kConsoleRpcTimeoutMs = 15000;

// The port is the one the request went to, so the error line stays right even if the setting
// changes before the answer comes.
Completion ConsoleReplyCompletion(App& app, bool ok, std::string reply, uint16_t port) {
    return [&app, ok, reply = std::move(reply), port] {
        if (ok)
            AppendConsoleReply(app.consoleLines, FormatRpcReply(reply));
        else
            app.consoleLines.push_back("error: no answer from 127.0.0.1:" + std::to_string(port));
        // AppendConsoleReply trims for itself; this call covers the error line.
        TrimConsoleLines(app.consoleLines);
        app.consoleScrollToEnd = true;
    };
}

// ImGui calls this while the input field is active; UserData is the App pointer that DrawConsole
// passes in.
int ConsoleHistoryCallback(ImGuiInputTextCallbackData* data) {
    App& app = *static_cast<App*>(data->UserData);
    if (data->EventFlag != ImGuiInputTextFlags_CallbackHistory || app.consoleHistory.empty()) return 0;
    const bool up = data->EventKey == ImGuiKey_UpArrow;
    if (!up && data->EventKey != ImGuiKey_DownArrow) return 0;
    app.consoleHistoryCursor = ConsoleHistoryStep(app.consoleHistoryCursor, app.consoleHistory.size(), up);
    // The text is replaced through the callback's own functions, because ImGui edits its own copy
    // while the field is active and would not see a direct write to consoleInput. A cursor of -1
    // leaves the field empty, so Down past the newest entry clears it.
    data->DeleteChars(0, data->BufTextLen);
    if (app.consoleHistoryCursor != -1)
        data->InsertChars(0, app.consoleHistory[static_cast<size_t>(app.consoleHistoryCursor)].c_str());
    return 0;
}

}  // namespace

// Echoes and records the line first, so even a mistyped command can be recalled. help and clear
// are answered here; anything else is turned into JSON and sent to the node.
void App::RunConsole(const std::string& line) {
    consoleLines.push_back("> " + line);
    consoleHistory.push_back(line);
    // Back to -1, so the next Up starts from the line just entered.
    consoleHistoryCursor = -1;
    consoleScrollToEnd = true;
    if (line == "help") {
        for (const std::string& l : ConsoleHelpLines()) consoleLines.push_back(l);
    } else if (line == "clear") {
        // This also removes the echo of the clear command itself; the history is kept.
        consoleLines.clear();
    } else {
        std::string request, error;
        // A line that cannot be converted is reported at once, and no job is started.
        if (!ConsoleLineToJson(line, request, error)) {
            consoleLines.push_back("error: " + error);
        } else {
            // Copied here so that the job uses the port in force when the command was entered.
            const uint16_t port = rpcPort;
            RunAsync([this, request, port]() -> Completion {
                const RPCClient client("127.0.0.1", port, kConsoleRpcTimeoutMs);
                std::string reply;
                const bool ok = client.Call(request, reply);
                return ConsoleReplyCompletion(*this, ok, std::move(reply), port);
            });
        }
    }
    TrimConsoleLines(consoleLines);
}

void App::DrawConsole() {
    const float s = uiScale;
    PageHeader("Console", "Send RPC commands to your node. Type help for the list.");
    if (BeginCard("console")) {
        ImGui::PushFont(fonts[FontMono]);
        // Leaves room below the pane for one input row and a small gap.
        const float paneHeight = ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing() - 8 * s;
        ImGui::PushStyleColor(ImGuiCol_ChildBg, palette::InsetFill);
        // Reply lines keep their indentation whole; the pane scrolls sideways to the end of a long one.
        ImGui::BeginChild("##cout", ImVec2(-1, paneHeight), true, ImGuiWindowFlags_HorizontalScrollbar);
        for (const std::string& l : consoleLines) {
            const ImVec4* colour = &palette::TextMain;
            // rfind with position 0 tests only the start of the line, so "> " further along does
            // not colour it. The prefixes match what RunConsole and the completion write.
            if (l.rfind("> ", 0) == 0)
                colour = &palette::AccentBright;
            else if (l.rfind("#", 0) == 0)
                colour = &palette::TextMuted;
            else if (l.rfind("error", 0) == 0)
                colour = &palette::Negative;
            ImGui::PushStyleColor(ImGuiCol_Text, *colour);
            // Drawn without formatting, so a percent sign in a reply is plain text.
            ImGui::TextUnformatted(l.c_str());
            ImGui::PopStyleColor();
        }
        // Must follow the last line, since it scrolls to the current position. Clearing the flag
        // lets the user scroll back up in later frames.
        if (consoleScrollToEnd) {
            ImGui::SetScrollHereY(1.0f);
            consoleScrollToEnd = false;
        }
        ImGui::EndChild();
        ImGui::PopStyleColor();
        // Belongs to the last item, the output pane. The pane is read-only, so only Copy can be
        // enabled.
        if (ImGui::BeginPopupContextItem("##console_out_menu")) {
            ImGui::MenuItem("Paste", "Ctrl+V", false, false);
            if (ImGui::MenuItem("Copy", "Ctrl+C", false, !consoleLines.empty())) {
                std::string all;
                for (const std::string& l : consoleLines) all += l + "\n";
                ImGui::SetClipboardText(all.c_str());
            }
            ImGui::MenuItem("Cut", "Ctrl+X", false, false);
            ImGui::MenuItem("Select all", "Ctrl+A", false, false);
            ImGui::EndPopup();
        }

        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 110 * s);
        const bool enter = InputTextHintWithMenu(
            "##cin", "getblockchaininfo", consoleInput, sizeof consoleInput,
            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackHistory, ConsoleHistoryCallback, this);
        // An offset of -1 means the item just drawn: Enter would otherwise drop the focus, and the
        // next command could not be typed straight away.
        if (enter) ImGui::SetKeyboardFocusHere(-1);
        ImGui::PopFont();
        ImGui::SameLine();
        const bool run = PrimaryButton("Run", ImVec2(-1, 0));
        if ((enter || run) && consoleInput[0] != '\0') {
            // The line is copied before the buffer is emptied for the next command.
            const std::string line(consoleInput);
            consoleInput[0] = '\0';
            RunConsole(line);
        }
    }
    EndCard();
}

}  // namespace tovu::gui
