/*
 * Runs the wallet window: it sets up state and background pollers, draws a frame per Draw call,
 * and stops pollers and child processes at the end. A frame first copies the pollers' latest
 * snapshots and collects finished background jobs, then lays out header, sidebar, content page,
 * modals and toasts from that state. Slow work goes through RunAsync to another thread and hands
 * back a Completion that runs on the drawing thread. Dialogs are requested by setting flags, which
 * DrawModals turns into popups. Confirming a close only sets quit; the children are stopped by the
 * destructor.
 */
#include "gui/shell/app.h"

#include <imgui.h>

#include "core/secure_bytes.h"
#include "gui/shell/format.h"
#include "gui/shell/gui_version.h"
#include "gui/shell/platform_files.h"
#include "gui/shell/settings.h"
#include "gui/shell/style.h"
#include "wallet/wallet.h"

namespace tovu::gui {

namespace {

using namespace palette;

// One sidebar entry. A non-null group draws that heading above the entry and covers the entries
// after it until the next non-null group.
struct PageEntry {
    const char* label;
    const char* group;
};
// The order fixes the page numbers: DrawWindow switches on the index, and indexes 0 to 4, Overview
// through Cargo, need an open wallet. Inserting or moving an entry means changing both the switch
// and the "page > 4" test.
constexpr PageEntry kPages[kPageCount] = {
    {"Overview", "WALLET"}, {"Send", nullptr},  {"Receive", nullptr},         {"History", nullptr},
    {"Cargo", nullptr},     {"Mining", "NODE"}, {"Network & peers", nullptr}, {"Console", nullptr},
    {"AI port", "AGENTS"},  {"About", "ABOUT"},
};

// Counted at compile time from the table, so the height sum in ChooseSidebarLayout follows when a
// heading is added. The four headings above give 4.
constexpr int kGroupCount = [] {
    int n = 0;
    for (const PageEntry& e : kPages) n += e.group != nullptr;
    return n;
}();

}  // namespace

// The order matters: the config file supplies the ports and data folder, saved settings come next,
// defaults fill what is still empty, and each poller starts only once its inputs are known.
App::App(const std::array<ImFont*, 6>& appFonts, float scale) : fonts(appFonts), uiScale(scale) {
    walletMutex = std::make_shared<std::mutex>();
    programFolder = ProgramFolder();
    confPath = JoinPath(programFolder, "tovu.conf");
    NodeConfig config = ParseNodeConfig(confPath);
    confFound = config.found;
    dataFolder = config.dataFolder;
    p2pPort = config.p2pPort;
    rpcPort = config.rpcPort;
    confPeers = config.peers;
    threads = LogicalCpuCount();
    // Runs after the config values and the thread count are set, so whatever it assigns replaces
    // them, and before the defaults below, which fill only fields still empty.
    LoadSettings();
    if (walletPath.empty()) walletPath = JoinPath(programFolder, "my.t7w");
    CopyToBuffer(newWalletPath, walletPath);
    statusPoller.Start(rpcPort);
    if (aiSocket[0] == '\0') CopyToBuffer(aiSocket, "\\\\.\\pipe\\tovu-wallet-agent");
    if (aiTokenDir[0] == '\0') CopyToBuffer(aiTokenDir, JoinPath(programFolder, "agent-tokens"));
    // Endpoints and the auto-poll choice are handed over before Start, so the poller's thread
    // never begins a round with the built-in defaults.
    aiPoller.Configure(aiSocket, aiTokenDir, nuboUrl);
    aiPoller.SetAutoPoll(aiAutoPoll);
    aiPoller.Start();
    // Without a file at this path no wallet is opened here, and DrawWindow shows the setup page in
    // place of pages 0 to 4.
    if (FileExists(walletPath)) OpenWalletFile(walletPath);
    consoleLines.push_back(
        "# Tovu RPC console. Type 'help' for commands. Talks to 127.0.0.1:" + std::to_string(rpcPort) + ".");
}

// The miner is stopped before the node. The agent and the node are stopped only if this window
// started them, so ones that were already running are left alone.
App::~App() {
    statusPoller.Stop();
    aiPoller.Stop();
    if (agentStartedHere) agentChild.Stop(6000);
    minerChild.Stop(5000);
    if (nodeStartedHere) nodeChild.Stop(8000);
    // Waits for background jobs while the members they may use still exist. Their results are not
    // fetched, so no Completion runs during shutdown and an exception held in a future is dropped.
    for (AsyncJob& job : jobs) {
        if (job.valid()) job.wait();
    }
    jobs.clear();
    WipeString(reviewPassword);
    Cleanse(passwordBuffer, sizeof passwordBuffer);
}

// Seconds on ImGui's clock, the time base for toast expiry and payment review age. ImGui::GetTime
// needs a context, so 0 stands in when there is none.
double App::Now() const { return ImGui::GetCurrentContext() != nullptr ? ImGui::GetTime() : 0.0; }

// Jobs count until PumpTasks has collected them, a password request until it is answered or
// cancelled, and a toast until DrawToasts removes it after expiry.
bool App::IsBusy() const { return !jobs.empty() || passwordRequested || !toasts.empty(); }

// Asks first only when closing would stop a running miner or a node this window started; these are
// the same conditions CloseSentenceSubject uses to name them.
void App::RequestClose() {
    if (minerChild.IsRunning() || (nodeStartedHere && nodeChild.IsRunning())) {
        closeConfirmRequested = true;
    } else {
        quit = true;
    }
}

// The job runs on its own thread and must leave drawing state alone; changes to that state belong
// in the Completion it returns, which PumpTasks calls on the drawing thread.
void App::RunAsync(std::function<Completion()> job) { jobs.push_back(std::async(std::launch::async, std::move(job))); }

// Polls each future with a zero wait, so a frame never blocks on unfinished work. After an erase
// the index stays put, because the next job has moved into that slot.
void App::PumpTasks() {
    for (size_t i = 0; i < jobs.size();) {
        if (jobs[i].wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++i;
            continue;
        }
        // The job leaves the vector before its result is used: a completion may call RunAsync and
        // grow jobs, and a job that throws must not remain there with a spent future.
        AsyncJob job = std::move(jobs[i]);
        jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(i));
        Completion completion = job.get();  // re-raises what escaped the job
        if (completion) completion();
    }
}

// Stores an absolute expiry: a toast pushed at second 10 lasts until 17 if it is an error and
// until 14 otherwise.
void App::ShowToast(const std::string& text, bool isError) {
    toasts.push_back({text, isError, Now() + (isError ? 7.0 : 4.0)});
}

// Holds one request at a time: a second call replaces the prompt and callback, and the earlier
// callback is never called. The callback runs later, from DrawModals, and only on unlock.
void App::RequestPassword(const std::string& prompt, std::function<void(const std::string&)> callback) {
    passwordPrompt = prompt;
    passwordCallback = std::move(callback);
    Cleanse(passwordBuffer, sizeof passwordBuffer);
    passwordRequested = true;
}

// Snapshots are taken once so that everything drawn in the frame agrees, and jobs are pumped
// before drawing so that their results show in the same frame.
void App::Draw() {
    status = statusPoller.Snapshot();
    aiStatus = aiPoller.Snapshot();
    PollChildren();
    PumpTasks();
    FollowKeptPayment();
    // Expiry is checked before the page is drawn, so an overdue review is already withdrawn and
    // its password wiped when the Send page runs.
    if (reviewReady && Now() - reviewTime > kReviewLifetimeSeconds) {
        reviewReady = false;
        WipeString(reviewPassword);
        sendError = "The reviewed payment expired. Review it again.";
    }
    DrawWindow();
}

void App::DrawWindow() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    // Begin reads the window padding, so the zero padding is pushed before it and popped right
    // after; otherwise child windows and popups would inherit it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar();
    DrawHeader();
    DrawSidebar();
    ImGui::SameLine(0, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(26 * uiScale, 20 * uiScale));
    ImGui::BeginChild("##content", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar();
    // Pages 0 to 4 need a wallet and give way to the setup page without one; the node, agent and
    // about pages work either way.
    if (wallet || page > 4) {
        switch (page) {
            case 0:
                DrawOverview();
                break;
            case 1:
                DrawSend();
                break;
            case 2:
                DrawReceive();
                break;
            case 3:
                DrawHistory();
                break;
            case 4:
                DrawCargo();
                break;
            case 5:
                DrawMining();
                break;
            case 6:
                DrawNetwork();
                break;
            case 7:
                DrawConsole();
                break;
            case 8:
                DrawAiPort();
                break;
            default:
                DrawAbout();
                break;
        }
    } else {
        DrawWalletSetup();
    }
    ImGui::EndChild();
    DrawModals();
    DrawToasts();
    ImGui::End();
}

// Removes expired toasts, then stacks the rest upward from the bottom right corner of the work
// area, each in a small window of its own.
void App::DrawToasts() {
    double now = Now();
    std::erase_if(toasts, [now](const Toast& t) { return t.expiry < now; });
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImVec2 corner(viewport->WorkPos.x + viewport->WorkSize.x - 16 * uiScale,
                  viewport->WorkPos.y + viewport->WorkSize.y - 16 * uiScale);
    // Newest at the bottom, older ones stacked above.
    for (size_t k = 0; k < toasts.size(); ++k) {
        // Walks the list backwards: with three toasts, k = 0 takes index 2, the newest, which gets
        // the lowest place.
        const Toast& toast = toasts[toasts.size() - 1 - k];
        // The pivot (1, 1) pins the window's bottom right corner to this point, so a toast of any
        // size grows up and to the left.
        ImGui::SetNextWindowPos(corner, ImGuiCond_Always, ImVec2(1, 1));
        ImGui::SetNextWindowBgAlpha(0.96f);
        ImGui::PushStyleColor(ImGuiCol_Border, toast.isError ? Negative : Accent);
        std::string name = "##toast" + std::to_string(k);
        // NoFocusOnAppearing keeps a new toast from taking the keyboard away from a field the user
        // is typing in.
        ImGui::Begin(name.c_str(), nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                         ImGuiWindowFlags_NoNav);
        ImGui::PushTextWrapPos(420 * uiScale);
        ImGui::PushStyleColor(ImGuiCol_Text, toast.isError ? Negative : TextMain);
        ImGui::TextUnformatted(toast.text.c_str());
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        float height = ImGui::GetWindowHeight();
        ImGui::End();
        ImGui::PopStyleColor();
        corner.y -= height + 8 * uiScale;
    }
}

// The band, line and badge go straight to the draw list, which takes no layout space, so each text
// group and the pills are placed by setting the cursor explicitly.
void App::DrawHeader() {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec2 origin = ImGui::GetCursorScreenPos();
    float width = ImGui::GetContentRegionAvail().x;
    float height = 64 * uiScale;
    draw->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + height), ImGui::GetColorU32(DarkFill));
    draw->AddLine(ImVec2(origin.x, origin.y + height - 1), ImVec2(origin.x + width, origin.y + height - 1),
                  ImGui::GetColorU32(LineColor), 1.0f);
    ImVec2 centre(origin.x + 34 * uiScale, origin.y + height / 2);
    draw->AddCircleFilled(centre, 17 * uiScale, ImGui::GetColorU32(SelectedFill), 48);
    draw->AddCircle(centre, 17 * uiScale, ImGui::GetColorU32(Accent), 48, 2.2f * uiScale);
    // A font slot may be null. Push and pop test the same slot, so ImGui's font stack stays
    // balanced.
    if (fonts[FontSemibold]) ImGui::PushFont(fonts[FontSemibold]);
    ImVec2 letter = ImGui::CalcTextSize("T");
    draw->AddText(ImVec2(centre.x - letter.x / 2, centre.y - letter.y / 2), ImGui::GetColorU32(AccentBright), "T");
    if (fonts[FontSemibold]) ImGui::PopFont();

    ImGui::SetCursorScreenPos(ImVec2(origin.x + 62 * uiScale, origin.y + 8 * uiScale));
    if (fonts[FontPageTitle]) ImGui::PushFont(fonts[FontPageTitle]);
    ImGui::TextColored(TextBright, "Tovu");
    if (fonts[FontPageTitle]) ImGui::PopFont();
    ImGui::SameLine();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 9 * uiScale);
    ImGui::TextColored(TextMuted, "Wallet");
    ImGui::SetCursorScreenPos(ImVec2(origin.x + 62 * uiScale, origin.y + 40 * uiScale));
    if (fonts[FontSection]) ImGui::PushFont(fonts[FontSection]);
    ImGui::TextColored(TextMuted, "%s",
                       "Built on CNSA 2.0 algorithms  \xe2\x80\xa2  ML-DSA-87  \xe2\x80\xa2  ML-KEM-1024  "
                       "\xe2\x80\xa2  Lumivane CPU mining");
    if (fonts[FontSection]) ImGui::PopFont();

    std::vector<HeaderPill> pills = HeaderPills();
    float total = 0;
    for (const HeaderPill& p : pills) total += TextWidthPadded(p.text.c_str());
    // HeaderPills returns at least four pills, so size() - 1 cannot wrap. Five pills have four
    // gaps, 32 pixels at scale 1.
    total += 8 * uiScale * static_cast<float>(pills.size() - 1);
    float pillHeight = ImGui::GetFrameHeight();
    // Right-aligns the row: at scale 1, a width of 1200 and a total of 532 start it 656 pixels
    // from the left edge, leaving 12 at the right.
    ImGui::SetCursorScreenPos(ImVec2(origin.x + width - 12 * uiScale - total, origin.y + (height - pillHeight) / 2));
    for (size_t i = 0; i < pills.size(); ++i) {
        if (i > 0) ImGui::SameLine(0, 8 * uiScale);
        DrawPill(pills[i].text.c_str(), pills[i].colour, pills[i].fill);
    }
    // Puts the cursor just below the band, where DrawSidebar starts; without it the sidebar would
    // begin beside the pills.
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + height));
}

// Gives five pills when the node answers and four when it does not, since the sync pill appears
// only with a live status.
std::vector<App::HeaderPill> App::HeaderPills() {
    std::vector<HeaderPill> pills;
    bool nodeRunning = nodeChild.IsRunning();
    if (status.online) {
        pills.push_back({"NODE ONLINE", Positive, PositiveFill});
        if (SyncStatusText(status, nodeRunning).synced) {
            pills.push_back({"SYNCED", Positive, PositiveFill});
        } else if (status.hasSyncFields && status.blocksBehind > 0) {
            pills.push_back({"BEHIND " + std::to_string(status.blocksBehind), Caution, CautionFill});
        } else {
            pills.push_back({"SYNCING", Caution, CautionFill});
        }
    } else {
        // A child process that runs but does not answer yet counts as starting.
        pills.push_back({nodeRunning ? "NODE STARTING" : "NODE OFFLINE", Caution, CautionFill});
    }
    pills.push_back({std::to_string(status.peerCount) + (status.peerCount == 1 ? " PEER" : " PEERS"),
                     status.peerCount > 0 ? TextMain : TextMuted, CardFill});
    if (minerChild.IsRunning()) {
        pills.push_back({"MINING " + FormatHashrate(minerStats.rate), AccentBright, HighlightCardFill});
    } else {
        pills.push_back({"MINER OFF", TextMuted, CardFill});
    }
    // Only state 3, connected, counts as live; not configured, offline and auth or policy errors
    // all read as off.
    if (aiStatus.agentState == 3) {
        pills.push_back({"AI PORT LIVE", Positive, PositiveFill});
    } else {
        pills.push_back({"AI PORT OFF", TextMuted, CardFill});
    }
    return pills;
}

// Takes the roomy layout if its whole height fits, else the compact one, without checking that the
// latter fits. With ten pages, scale 1, a 14 pixel section line and 8 pixel spacing, the roomy one
// needs 380 + 80 + 43 + 168 = 671 pixels and the compact one 340 + 68 + 43 + 63 = 514.
App::SidebarLayout App::ChooseSidebarLayout(float available, float sectionLine) const {
    // Every entry, the group headings (a gap and a line each) and the footer (a separator and three lines), with
    // the item spacing between each two of them.
    const auto height = [&](const SidebarLayout& l) {
        const int items = kPageCount + 2 * kGroupCount + 4;
        return kPageCount * l.itemHeight + kGroupCount * (l.groupGap + sectionLine) + 1 + 3 * sectionLine +
               static_cast<float>(items - 1) * l.itemSpacing;
    };
    const SidebarLayout full{38 * uiScale, ImGui::GetStyle().ItemSpacing.y, 6 * uiScale};
    if (height(full) <= available) return full;
    return SidebarLayout{34 * uiScale, 3 * uiScale, 3 * uiScale};
}

void App::DrawSidebar() {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, DarkFill);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * uiScale, 14 * uiScale));
    ImGui::BeginChild("##sidebar", ImVec2(208 * uiScale, 0), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar();
    if (fonts[FontSection]) ImGui::PushFont(fonts[FontSection]);
    // Measured with the section font pushed, because headings and footer use it and the height
    // sums must match what is drawn.
    const float sectionLine = ImGui::GetTextLineHeight();
    if (fonts[FontSection]) ImGui::PopFont();
    const SidebarLayout layout = ChooseSidebarLayout(ImGui::GetContentRegionAvail().y, sectionLine);
    // Stays pushed until the footer is drawn, since both the layout choice and the footer height
    // count on this spacing.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, layout.itemSpacing));
    for (int i = 0; i < kPageCount; ++i) {
        if (kPages[i].group) {
            ImGui::Dummy(ImVec2(0, layout.groupGap));
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 8 * uiScale);
            ImGui::PushStyleColor(ImGuiCol_Text, TextFaint);
            if (fonts[FontSection]) ImGui::PushFont(fonts[FontSection]);
            ImGui::TextUnformatted(kPages[i].group);
            if (fonts[FontSection]) ImGui::PopFont();
            ImGui::PopStyleColor();
        }
        // The sidebar is drawn before the content, so a click shows the new page in the same
        // frame.
        if (SidebarItem(kPages[i].label, page == i, layout.itemHeight)) page = i;
    }
    const float footer = 1 + 3 * sectionLine + 3 * layout.itemSpacing;
    const float left = ImGui::GetContentRegionAvail().y;
    // Pushes the footer to the bottom when there is room: with 200 pixels left and a 67 pixel
    // footer the cursor moves down 133. Otherwise the footer simply follows the last entry.
    if (left > 80 * uiScale && left > footer) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + left - footer);
    ImGui::Separator();
    if (fonts[FontSection]) ImGui::PushFont(fonts[FontSection]);
    ImGui::PushStyleColor(ImGuiCol_Text, TextMuted);
    ImGui::Text("Height %llu", static_cast<unsigned long long>(status.height));
    ImGui::PopStyleColor();
    ImGui::PushStyleColor(ImGuiCol_Text, TextFaint);
    ImGui::Text("RPC 127.0.0.1:%u", static_cast<unsigned>(rpcPort));
    ImGui::Text("Tovu %s", GuiVersionText().c_str());
    ImGui::PopStyleColor();
    if (fonts[FontSection]) ImGui::PopFont();
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

// ImGui ties a popup to the ID stack it is opened under, so OpenPopup and BeginPopupModal are both
// called here in the root window, while other code, often inside child windows, only sets flags.
void App::DrawModals() {
    // Wallet password.
    if (passwordRequested && !ImGui::IsPopupOpen("Wallet password")) ImGui::OpenPopup("Wallet password");
    // A height of 0 lets ImGui fit the dialog to its content.
    ImGui::SetNextWindowSize(ImVec2(440 * uiScale, 0));
    if (ImGui::BeginPopupModal("Wallet password", nullptr,
                               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::PushTextWrapPos(0);
        ImGui::PushStyleColor(ImGuiCol_Text, TextMain);
        ImGui::TextUnformatted(passwordPrompt.c_str());
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(-1);
        bool enter = InputTextWithMenu("##pw", passwordBuffer, sizeof passwordBuffer,
                                       ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::Dummy(ImVec2(0, 6 * uiScale));
        // The button stands first in the test because || skips its right side: with enter first,
        // the button would not be drawn in the frame Enter is pressed.
        bool unlock = PrimaryButton("Unlock", ImVec2(200 * uiScale, 0)) || enter;
        ImGui::SameLine();
        bool cancel = ImGui::Button("Cancel", ImVec2(-1, 0));
        if (unlock) {
            std::string password(passwordBuffer);
            Cleanse(passwordBuffer, sizeof passwordBuffer);
            // ImGui keeps its own copy of the text of a field being edited, which clearing
            // passwordBuffer does not reach.
            WipeFieldCopy("##pw");
            passwordRequested = false;
            ImGui::CloseCurrentPopup();
            // The request is fully cleared and the callback moved out before the call, so a
            // callback that asks for a password again does not have its new request erased. It
            // gets a reference to a string that is wiped right afterwards.
            auto callback = std::move(passwordCallback);
            passwordCallback = nullptr;
            if (callback) callback(password);
            WipeString(password);
        } else if (cancel) {
            Cleanse(passwordBuffer, sizeof passwordBuffer);
            WipeFieldCopy("##pw");
            passwordRequested = false;
            passwordCallback = nullptr;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }

    // Unload confirmation.
    if (unloadConfirmRequested) {
        // The flag is used once; from here ImGui keeps the popup open. The password flag instead
        // stays set until answered, so that dialog is reopened if it gets closed.
        ImGui::OpenPopup("Unload cargo?");
        unloadConfirmRequested = false;
    }
    ImGui::SetNextWindowSize(ImVec2(540 * uiScale, 0));
    if (ImGui::BeginPopupModal("Unload cargo?", nullptr,
                               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings)) {
        std::string folder = JoinPath(programFolder, "cargo-unloaded");
        ImGui::PushTextWrapPos(0);
        if (fonts[FontSemibold]) ImGui::PushFont(fonts[FontSemibold]);
        ImGui::TextColored(Caution, "Warning");
        if (fonts[FontSemibold]) ImGui::PopFont();
        ImGui::TextUnformatted(unloadOneTransaction
                                   ? "This decrypts the cargo in the selected transaction and writes it to:"
                                   : "Unloading decrypts every cargo sent to this wallet and writes it to:");
        if (fonts[FontMono]) ImGui::PushFont(fonts[FontMono]);
        ImGui::TextColored(TextBright, "%s", folder.c_str());
        if (fonts[FontMono]) ImGui::PopFont();
        ImGui::Dummy(ImVec2(0, 6 * uiScale));
        ImGui::PushStyleColor(ImGuiCol_Text, TextMuted);
        ImGui::TextUnformatted(
            "\xe2\x80\xa2 The files are saved unencrypted. Anyone who can use this computer can read them.");
        ImGui::TextUnformatted(
            "\xe2\x80\xa2 Anyone with your cargo key can send you cargo. Do not open or run files you did not "
            "expect.");
        ImGui::TextUnformatted("\xe2\x80\xa2 Files already unloaded with the same names are overwritten.");
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 6 * uiScale));
        if (DangerButton("Unload cargo", ImVec2(220 * uiScale, 0))) {
            ImGui::CloseCurrentPopup();
            // The choice is copied now and captured by value, so a selection that changes while
            // the password dialog is open cannot alter what was confirmed.
            bool one = unloadOneTransaction;
            uint64_t height = unloadHeight;
            Hash256 txid = unloadTxid;
            // The password section above has already run in this frame, so its dialog opens in the
            // next one, after this popup has closed.
            RequestPassword("Unlock the wallet to decrypt your cargo.",
                            [this, folder, one, height, txid](const std::string& password) {
                                UnloadPasswordCallback(*this, folder, one, height, txid, password);
                            });
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel##unload", ImVec2(-1, 0))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }

    // Close confirmation.
    if (closeConfirmRequested) {
        ImGui::OpenPopup("Close Tovu?");
        closeConfirmRequested = false;
    }
    ImGui::SetNextWindowSize(ImVec2(460 * uiScale, 0));
    if (ImGui::BeginPopupModal("Close Tovu?", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(("Closing this window stops " + CloseSentenceSubject() + " it started.").c_str());
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 6 * uiScale));
        if (DangerButton("Stop and close", ImVec2(200 * uiScale, 0))) {
            quit = true;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Keep running", ImVec2(-1, 0))) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

// Gives "the miner", "the node" or "the miner and the node" for the close dialog, and an empty
// string when neither applies. A node started elsewhere is not named, as closing leaves it
// running.
std::string App::CloseSentenceSubject() {
    std::string what;
    if (minerChild.IsRunning()) what = "the miner";
    if (nodeStartedHere && nodeChild.IsRunning()) what += what.empty() ? "the node" : " and the node";
    return what;
}

}  // namespace tovu::gui
