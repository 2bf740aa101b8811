// The AI port page: the wallet agent's and the companion's live state, the agent's policy and recent audit
// events, and the loopback endpoints. Everything shown comes from the App's copy of the poller's record.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/amount.h"
#include "gui/pages/page_rules.h"
#include "gui/shell/app.h"
#include "gui/shell/format.h"
#include "gui/shell/style.h"

namespace tovu::gui {
namespace {

// Copies the text up to its terminator, or the whole buffer if there is none, so the read never
// passes size. A 4-byte buffer holding 'a', 'b', 0, 'x' gives "ab".
std::string BufferText(const char* buffer, size_t size) { return std::string(buffer, strnlen(buffer, size)); }

// Hands the poller what the three edit fields hold now. On this page, typing changes just the
// App's buffers; the poller learns of it when Refresh or Apply calls this, so the call has to come
// before PollNow. The sizeof arguments need the fields to stay arrays: for a pointer they would
// give the pointer's size.
void ConfigurePoller(App& app) {
    app.aiPoller.Configure(BufferText(app.aiSocket, sizeof app.aiSocket),
                           BufferText(app.aiTokenDir, sizeof app.aiTokenDir),
                           BufferText(app.nuboUrl, sizeof app.nuboUrl));
}

// Needs an open two-column table, as the policy card provides. A null font means the current one
// is kept, and then both push and pop are skipped; the page passes null for values that are words.
void PolicyRow(const char* label, const std::string& value, ImFont* font) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(palette::TextMuted, "%s", label);
    ImGui::TableSetColumnIndex(1);
    if (font) ImGui::PushFont(font);
    ImGui::TextWrapped("%s", value.c_str());
    if (font) ImGui::PopFont();
}

// The dot and its halo, before the texts.
float StatusDotMarkWidth(float s) { return 4 * s + 2.8f * 5.5f * s; }

}  // namespace

// Draws the mark by hand, then the texts as ordinary items on the same line. State 3 is positive,
// 2 caution, 1 negative, and any other value faint. StatusDotWidth repeats this layout in numbers,
// so a change to the items, the gaps or the brackets must be made there too.
void DrawStatusDot(App& app, const char* name, int state, const std::string& stateText, const std::string& extra) {
    const float s = app.uiScale;
    const ImVec4 colour = state == 3   ? palette::Positive
                          : state == 2 ? palette::Caution
                          : state == 1 ? palette::Negative
                                       : palette::TextFaint;
    const float r = 5.5f * s;
    const float fontSize = ImGui::GetFontSize();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 centre(p.x + r + 2 * s, p.y + fontSize * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The halo goes first, at a quarter of full opacity, so that the solid dot lies on top of it.
    dl->AddCircleFilled(centre, 1.7f * r, ImGui::GetColorU32(ImVec4(colour.x, colour.y, colour.z, 0.25f)));
    dl->AddCircleFilled(centre, r, ImGui::GetColorU32(colour));
    // Draw list shapes take no room in the layout, so this reserves it. At scale 1 the radius is
    // 5.5 and the centre 7.5 from the left; the halo, of radius 9.35, ends at 16.85, within the
    // 19.4 reserved.
    ImGui::Dummy(ImVec2(StatusDotMarkWidth(s), fontSize));
    ImGui::SameLine();
    ImGui::TextColored(palette::TextBright, "%s", name);
    ImGui::SameLine();
    ImGui::TextColored(colour, "%s", stateText.c_str());
    if (!extra.empty()) {
        ImGui::SameLine();
        ImGui::TextColored(palette::TextMuted, "(%s)", extra.c_str());
    }
}

namespace {
// The width DrawStatusDot takes for these texts.
float StatusDotWidth(App& app, const char* name, const std::string& stateText, const std::string& extra) {
    const float s = app.uiScale;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Each SameLine without arguments adds one ItemSpacing.x, hence one spacing between
    // neighbouring parts. CalcTextSize uses the current font, so the measuring must happen under
    // the font that will draw the texts.
    float w = StatusDotMarkWidth(s) + spacing + ImGui::CalcTextSize(name).x + spacing +
              ImGui::CalcTextSize(stateText.c_str()).x;
    if (!extra.empty()) w += spacing + ImGui::CalcTextSize(("(" + extra + ")").c_str()).x;
    return w;
}
}  // namespace

void App::DrawAiPort() {
    const float s = uiScale;
    PageHeader("AI port", "Live local loopback monitor and controls for tovu-wallet-agent and Nubo.");
    const AiPortStatus& ai = aiStatus;
    // Both halves are needed: the flag alone would stay set if the child ended by itself. The
    // value is taken once, so the label and the choice of button agree within a frame, even when
    // Stop is pressed in it.
    const bool managed = agentStartedHere && agentChild.IsRunning();

    // The status card takes its content's height so that the two cards below stay on the page.
    if (BeginCard("aistatus", ImVec2(0, CardHeight("aistatus", 1.0f)))) {
        SectionTitle("LIVE LOOPBACK STATUS");
        DrawStatusDot(*this, "tovu-wallet-agent", ai.agentState, ai.agentStateText, managed ? "managed by GUI" : "");
        const std::string version = ai.companionVersion.empty() ? "" : "v" + ai.companionVersion;
        // The width must come from the same name, state text and version as the dot drawn next, or
        // the wrapping would be decided for another length.
        SameLineOrWrap(StatusDotWidth(*this, "Nubo", ai.companionStateText, version), 28 * s);
        DrawStatusDot(*this, "Nubo", ai.companionState, ai.companionStateText, version);
        ImGui::Spacing();
        if (PrimaryButton("Refresh now", ImVec2(130 * s, 34 * s))) {
            ConfigurePoller(*this);
            aiPoller.PollNow();
        }
        SameLineOrWrap(CheckboxWidth("Auto-poll (3s)"), 12 * s);
        // Level with the buttons beside it.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (34 * s - ImGui::GetFrameHeight()) * 0.5f);
        // Checkbox returns true just in the frame of a change, with aiAutoPoll already updated, so
        // the setting is passed on and saved once per click.
        if (ImGui::Checkbox("Auto-poll (3s)", &aiAutoPoll)) {
            aiPoller.SetAutoPoll(aiAutoPoll);
            SaveSettings();
        }
        // These widths repeat those of the two buttons below and must change with them.
        SameLineOrWrap(managed ? 190 * s : 195 * s, 18 * s);
        if (managed) {
            if (DangerButton("Stop tovu-wallet-agent", ImVec2(190 * s, 34 * s))) {
                StopAgent();
                agentStartedHere = false;
                // Polling at once lets the stopped agent show without waiting for the next
                // automatic poll, which may be switched off.
                aiPoller.PollNow();
            }
        } else {
            // State 3 with no managed child means an agent that was not started here is running,
            // so Start is greyed out rather than launching a second one.
            ImGui::BeginDisabled(ai.agentState == 3);
            if (PrimaryButton("Start local wallet-agent", ImVec2(195 * s, 34 * s))) StartAgent();
            ImGui::EndDisabled();
            if (ai.agentState == 3) {
                const char* external = "External agent running";
                SameLineOrWrap(ImGui::CalcTextSize(external).x);
                // Centres the text on the button's height: with scale 1 and a line height of 14,
                // it moves down (34 - 14) / 2 = 10 pixels.
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (34 * s - ImGui::GetTextLineHeight()) * 0.5f);
                ImGui::TextColored(palette::TextMuted, "%s", external);
            }
        }
        if (!agentMessage.empty()) {
            ImGui::Spacing();
            WrappedText(palette::Caution, agentMessage.c_str());
        }
        if (!agentExitLine.empty()) {
            ImGui::PushFont(fonts[FontMono]);
            WrappedText(palette::TextMuted, agentExitLine.c_str());
            ImGui::PopFont();
        }
    }
    EndCard();

    ImGui::Spacing();
    const float avail = ImGui::GetContentRegionAvail().y;
    // Both lower cards get the larger of the two heights, so they end level. The space is measured
    // before either is drawn, as drawing the first would change it.
    const float height = std::max(CardHeight("aipolicy", avail), CardHeight("aiconfig", avail));
    if (BeginCard("aipolicy", ImVec2(ImGui::GetContentRegionAvail().x * 0.56f, height))) {
        SectionTitle("WALLET-AGENT POLICY LIMITS");
        if (!ai.policyKnown) {
            ImGui::PushStyleColor(ImGuiCol_Text, palette::TextMuted);
            // Without a policy the card says why: the agent's detail if there is one, otherwise
            // its state text.
            ImGui::TextWrapped("%s", ai.agentDetail.empty() ? ai.agentStateText.c_str() : ai.agentDetail.c_str());
            ImGui::PopStyleColor();
        } else if (ImGui::BeginTable("aipolicykv", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
            ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 155 * s);
            ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
            // A limit at or above MAX_MONEY restricts nothing, so it counts as no cap and its text
            // is not set in the monospaced font.
            const bool amountCapped = ai.maximumAmount < MAX_MONEY;
            const bool feeCapped = ai.maximumFee < MAX_MONEY;
            PolicyRow("Per-tx limit", PolicyLimitText(ai.maximumAmount), amountCapped ? fonts[FontMono] : nullptr);
            PolicyRow(
                "Daily limit",
                ai.dailyLimitKnown ? FormatAmount(ai.dailyLimit, 2) + " Tovu" : "Not capped (per-tx limit enforced)",
                ai.dailyLimitKnown ? fonts[FontMono] : nullptr);
            PolicyRow("Max fee", PolicyLimitText(ai.maximumFee), feeCapped ? fonts[FontMono] : nullptr);
            PolicyRow("Password required", ai.requirePassword ? "Yes (every tx.authorize)" : "No", nullptr);
            // A count of zero means that no allowlist applies, not that every recipient is
            // refused.
            PolicyRow("Allowed recipients",
                      ai.allowedRecipientCount > 0 ? std::to_string(ai.allowedRecipientCount) + " listed"
                                                   : "Any (no allowlist set)",
                      nullptr);
            if (!ai.walletAddress.empty()) {
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::TextColored(palette::TextMuted, "Wallet address");
                ImGui::TableSetColumnIndex(1);
                ImGui::PushFont(fonts[FontMono]);
                ElidedText(ai.walletAddress, ai.walletAddress, palette::TextMain, "##aiaddr");
                ImGui::PopFont();
            }
            PolicyRow("Recent audit entries", std::to_string(ai.auditEventCount), fonts[FontMono]);
            ImGui::EndTable();
        }
        ImGui::Spacing();
        SectionTitle("RECENT AGENT ACTIVITY");
        if (ai.recentEvents.empty()) ImGui::TextColored(palette::TextFaint, "No audit events recorded yet.");
        // A long event text wraps before its outcome, which stays at the end of the first line.
        const float tag = ImGui::CalcTextSize("[denied]").x;
        for (const AiAuditEvent& e : ai.recentEvents) {
            // TextWrapped keeps a wrap position that is already set, so the text stops short of
            // the card's edge by the width of the longer outcome, whichever outcome follows. The
            // zero spacing then joins the pieces into "[ok]" or "[denied]".
            ImGui::PushTextWrapPos(ImGui::GetWindowContentRegionMax().x - tag);
            ImGui::TextWrapped("%s  [", ActivityText(e).c_str());
            ImGui::PopTextWrapPos();
            ImGui::SameLine(0, 0);
            ImGui::TextColored(e.success ? palette::Positive : palette::Negative, "%s", e.success ? "ok" : "denied");
            ImGui::SameLine(0, 0);
            ImGui::TextUnformatted("]");
        }
    }
    EndCard();

    ImGui::SameLine(0, 14 * s);
    if (BeginCard("aiconfig", ImVec2(0, height), palette::HighlightCardFill)) {
        SectionTitle("LOCAL LOOPBACK ENDPOINTS");
        WrappedText(palette::TextMuted, "wallet-agent socket / pipe");
        ImGui::SetNextItemWidth(-1);
        InputTextWithMenu("##aisock", aiSocket, sizeof aiSocket);
        ImGui::Spacing();
        WrappedText(palette::TextMuted, "Token directory (reads read.token only)");
        ImGui::SetNextItemWidth(-1);
        InputTextWithMenu("##aitokdir", aiTokenDir, sizeof aiTokenDir);
        ImGui::Spacing();
        WrappedText(palette::TextMuted, "Optional Nubo loopback URL");
        // Dear ImGui's default width, as long as the card has room for it.
        ImGui::SetNextItemWidth(std::min(ImGui::CalcItemWidth(), ImGui::GetContentRegionAvail().x));
        InputTextHintWithMenu("##ainubo", "http://127.0.0.1:51280", nuboUrl, sizeof nuboUrl);
        // State 0 hides the detail. State 1 is shown in the caution colour here, though its dot
        // above is negative.
        if (!ai.companionDetail.empty() && ai.companionState != 0)
            WrappedText(ai.companionState == 3 ? palette::Positive : palette::Caution, ai.companionDetail.c_str());
        ImGui::Spacing();
        if (PrimaryButton("Apply & poll", ImVec2(-1, 36 * s))) {
            // Apply clears the messages in the status card, so they do not outlast the endpoints
            // they arose under; Refresh leaves them. It also saves the settings, which Refresh
            // does not.
            agentMessage.clear();
            agentExitLine.clear();
            ConfigurePoller(*this);
            aiPoller.PollNow();
            SaveSettings();
        }
        ImGui::Spacing();
        ImGui::PushStyleColor(ImGuiCol_Text, palette::TextMuted);
        ImGui::TextWrapped(
            "Loopback-only (127.0.0.1). Capability tokens and wallet passwords are never shown or logged. Keys never "
            "leave the wallet.");
        ImGui::PopStyleColor();
    }
    // EndCard runs even if BeginCard returned false, as for the other cards, so it stays outside
    // the branch.
    EndCard();
}

}  // namespace tovu::gui
