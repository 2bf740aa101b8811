// The Mining and "Network & peers" pages: the miner's controls and live figures, and the node's
// synchronisation, peers, port mapping, control and output.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/rpc/rpc_client.h"
#include "gui/pages/network_rules.h"
#include "gui/pages/page_jobs.h"
#include "gui/shell/app.h"
#include "gui/shell/format.h"
#include "gui/shell/miner_lines.h"
#include "gui/shell/platform_files.h"
#include "gui/shell/settings.h"
#include "gui/shell/style.h"

namespace tovu::gui {
namespace {

// Fifteen seconds for the add-peer and UPnP calls. Both are made inside RunAsync jobs.
constexpr int32_t kNetworkRpcTimeoutMs = 15000;

// Draws a log pane that keeps following new lines while it is scrolled to its end.
// It fills the rest of its card, but is never lower than `minHeight` (its card grows instead).
template <class Colour>
void LogPane(const char* id, const std::deque<std::string>& lines, ImFont* mono, const char* emptyText, float minHeight,
             Colour colourOf) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, palette::InsetFill);
    // A width of -1 stretches the pane to the right edge. The height is what remains in the card
    // or minHeight, whichever is larger.
    ImGui::BeginChild(id, ImVec2(-1, std::max(ImGui::GetContentRegionAvail().y, minHeight)), true);
    ImGui::PushFont(mono);
    // Measured before this frame's lines are drawn, because afterwards the answer could no longer
    // tell a user who scrolled up from one who was following. The 4 pixels of slack let a position
    // just short of the end still count as the end.
    const bool atEnd = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 4.0f;
    // Long lines wrap at the pane's edge, since the pane has no horizontal scroll.
    ImGui::PushTextWrapPos(0.0f);
    if (lines.empty()) ImGui::TextColored(palette::TextFaint, "%s", emptyText);
    for (const std::string& l : lines) {
        // The colour is chosen per line by the caller's function and popped straight after, so the
        // style stack is balanced however many lines there are.
        ImGui::PushStyleColor(ImGuiCol_Text, colourOf(l));
        // Unformatted output matters here: a percent sign in a log line would otherwise be read as
        // a format specifier.
        ImGui::TextUnformatted(l.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    // The cursor now stands below the last line, so aligning it with the pane's bottom (1.0)
    // brings the newest line into view. A user who has scrolled up is left where they are.
    if (atEnd) ImGui::SetScrollHereY(1.0f);
    ImGui::PopFont();
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

}  // namespace

// Sends the typed peer to the node in a background job. The input, port, save choice and path are
// copied first, so the job works with the values at the moment of the press even if the page
// changes them meanwhile. The job itself leaves the App's fields alone; results are written in the
// closure it returns.
void AddPeerFromInput(App& app) {
    const std::string peer = NormalizePeerText(app.peerInput, app.p2pPort);
    // The peer has been copied out above, so the field can be emptied at once, before the node has
    // answered.
    std::memset(app.peerInput, 0, sizeof app.peerInput);
    const uint16_t port = app.rpcPort;
    const bool save = app.saveAddnodeToConf;
    const std::string confPath = app.confPath;
    app.RunAsync([&app, peer, port, save, confPath]() -> Completion {
        const RPCClient client("127.0.0.1", port, kNetworkRpcTimeoutMs);
        std::string reply;
        const bool answered = client.Call(MakeAddNodeRequest(peer), reply);
        bool accepted = false;
        const std::string message = AddPeerMessage(answered, reply, peer, accepted);
        std::string saved;
        // Saving waits for the node's acceptance, so a rejected or unanswered peer does not reach
        // the config file. The text put in `saved` is shown in brackets after the main message.
        if (accepted && save) SaveAddnodeLine(confPath, peer, saved);
        return [&app, message, saved] {
            app.addPeerMessage = message + (saved.empty() ? "" : " (" + saved + ")");
            // The file is read again rather than appending the peer to confPeers, so the list on
            // the page shows what the file really holds after the save.
            const NodeConfig conf = ParseNodeConfig(app.confPath);
            app.confFound = conf.found;
            app.confPeers = conf.peers;
            // Asks for a fresh status so the peer list need not wait for the next regular poll.
            app.statusPoller.Refresh();
        };
    });
}

namespace {

// Sends the UPnP choice to a running node, with the same split as AddPeerFromInput: the port and
// choice are copied, the call runs in the job, and the returned closure updates the App. The
// setting is saved by the caller beforehand, which is why an unanswered call can still say that it
// applies at the next start.
void StartUpnp(App& app, bool enable) {
    const uint16_t port = app.rpcPort;
    app.RunAsync([&app, port, enable]() -> Completion {
        const RPCClient client("127.0.0.1", port, kNetworkRpcTimeoutMs);
        std::string reply;
        const bool answered = client.Call(MakeSetUpnpRequest(enable), reply);
        const std::string message = UpnpMessage(answered, reply, enable);
        return [&app, message] {
            app.upnpMessage = message;
            app.statusPoller.Refresh();
        };
    });
}

}  // namespace

// Draws the settings card on the left and the live figures on the right. The widgets edit the
// App's payout, threads and priority fields directly, and the buttons hand over to StartMiner and
// StopMiner.
void App::DrawMining() {
    const float s = uiScale;
    PageHeader("Mining", "Built-in solo miner: Lumivane proof of work on your CPU, paid straight to your address.");
    // Read once, so the locked inputs, the button and the figures agree within one frame even if
    // the miner exits while the page is being drawn.
    const bool running = minerChild.IsRunning();
    const int cpus = LogicalCpuCount();

    const float avail = ImGui::GetContentRegionAvail().y;
    // Both cards take the larger of their two heights, so they end level.
    const float height = std::max(CardHeight("mset", avail), CardHeight("mstat", avail));
    if (BeginCard("mset", ImVec2(ImGui::GetContentRegionAvail().x * 0.5f, height))) {
        SectionTitle("PAYOUT ADDRESS (REQUIRED)");
        // Payout, threads and priority are locked while the miner runs. Each section has its own
        // disabled block, so the explanatory texts between them are not greyed out.
        ImGui::BeginDisabled(running);
        ImGui::PushFont(fonts[FontMono]);
        ImGui::SetNextItemWidth(-1);
        InputTextHintWithMenu("##payout", "Paste your own t71 address", payout, sizeof payout);
        ImGui::PopFont();
        ImGui::EndDisabled();
        // An empty field gets an explanation instead of the red error, since nothing wrong has
        // been typed yet.
        if (payout[0] == '\0') {
            ImGui::PushStyleColor(ImGuiCol_Text, palette::TextMuted);
            ImGui::TextWrapped(
                "Mined blocks pay this address. It is never filled in for you: copy your own from the Receive page.");
            ImGui::PopStyleColor();
        } else {
            Bytes commitment;
            // strnlen keeps the read inside the buffer even if it held no terminator. The parsed
            // commitment is not used; the page needs just the yes or no, worked out again on each
            // frame.
            if (ParseOwnershipCommitment(std::string(payout, strnlen(payout, sizeof payout)), commitment))
                WrappedText(palette::Positive, "Valid payout address.");
            else
                WrappedText(palette::Negative, "Not a valid t71 address.");
        }
        ImGui::Spacing();
        SectionTitle("THREADS");
        ImGui::BeginDisabled(running);
        ImGui::SetNextItemWidth(-1);
        ImGui::SliderInt("##threads", &threads, 1, cpus, "%d threads");
        ImGui::EndDisabled();
        WrappedText(palette::TextFaint, ("This computer has " + std::to_string(cpus) + " logical CPUs.").c_str());
        ImGui::Spacing();
        SectionTitle("CPU PRIORITY");
        ImGui::BeginDisabled(running);
        const char* names[] = {"Low", "Below normal", "Normal"};
        const float choiceWidth = ChoiceButtonWidth(names, 3, 128 * s);
        for (int i = 0; i < 3; ++i) {
            // Without a common button width, the decision to wrap to a new row is made from the
            // width of this button's own label.
            if (i > 0) SameLineOrWrap(choiceWidth > 0 ? choiceWidth : ButtonWidth(names[i]));
            // The stored priority is the position in `names`: 0 for Low, 1 for Below normal and 2
            // for Normal. Reordering the labels would change what a stored number means.
            if (ChoiceButton(names[i], priority == i, ImVec2(choiceWidth, 0))) priority = i;
        }
        ImGui::EndDisabled();
        ImGui::PushStyleColor(ImGuiCol_Text, palette::TextFaint);
        ImGui::TextWrapped("Low and Below normal keep the computer responsive: other programs get the CPU first.");
        ImGui::PopStyleColor();
        ImGui::Spacing();
        ImGui::Spacing();
        if (running) {
            if (DangerButton("Stop mining", ImVec2(-1, 46 * s))) StopMiner();
        } else {
            ImGui::BeginDisabled(payout[0] == '\0');
            if (PrimaryButton("Start mining", ImVec2(-1, 46 * s))) StartMiner();
            ImGui::EndDisabled();
        }
        if (!minerError.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, palette::Negative);
            // The error goes through "%s" so that a percent sign in it is printed as it is.
            ImGui::TextWrapped("%s", minerError.c_str());
            ImGui::PopStyleColor();
        }
    }
    EndCard();

    ImGui::SameLine(0, 14 * s);
    if (BeginCard("mstat", ImVec2(0, height))) {
        SectionTitle("LIVE HASHRATE, ALL THREADS");
        ImGui::PushFont(fonts[FontBigFigures]);
        if (running)
            ImGui::TextColored(palette::AccentBright, "%s",
                               minerStats.rate > 0 ? FormatHashrate(minerStats.rate).c_str() : "Warming up");
        else
            ImGui::TextColored(palette::TextMuted, "Off");
        ImGui::PopFont();
        ImGui::PushStyleColor(ImGuiCol_Text, palette::TextMuted);
        if (running) {
            // The clamp keeps the uptime from going negative if the start time lies ahead of
            // Now(). Minutes are not split into hours: 125.9 seconds shows as 2:05 and 3725
            // seconds as 62:05.
            const double up = std::max(0.0, Now() - minerStats.startTime);
            const long long secs = static_cast<long long>(up);
            ImGui::TextWrapped(
                "Up %d:%02d  \xe2\x80\xa2  %llu hashes  \xe2\x80\xa2  %d accepted  \xe2\x80\xa2  %d side-chain",
                static_cast<int>(secs / 60), static_cast<int>(secs % 60),
                static_cast<unsigned long long>(minerStats.hashes), static_cast<int>(minerStats.accepted),
                static_cast<int>(minerStats.sideChain));
        } else {
            ImGui::TextWrapped("Fast mode uses about 2.3 GB of RAM and takes 30-60 s to warm up.");
        }
        ImGui::PopStyleColor();
        // Works on a copy, so the placeholder added below does not end up among the miner's real
        // samples. The placeholder is needed because max_element on an empty list returns the end,
        // which must not be dereferenced.
        std::vector<float> samples = minerStats.rateSamples;
        if (samples.empty()) samples.push_back(0.0f);
        // Leaves 15 percent of headroom above the highest sample. The extra 1 keeps the scale from
        // collapsing when the samples are 0: a peak of 200 gives 231, a peak of 0 gives 1.
        const float top = *std::max_element(samples.begin(), samples.end()) * 1.15f + 1.0f;
        ImGui::PushStyleColor(ImGuiCol_PlotLines, palette::Accent);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, palette::InsetFill);
        ImGui::PlotLines("##hs", samples.data(), static_cast<int>(samples.size()), 0, nullptr, 0.0f, top,
                         ImVec2(-1, 70 * s));
        ImGui::PopStyleColor(2);
        ImGui::Spacing();
        SectionTitle("MINER OUTPUT");
        // "accepted" may stand anywhere in a line, while "standby:" must open it, which rfind with
        // position 0 tests. A line matching both takes the accepted colour.
        LogPane("##mlog", minerLog.lines, fonts[FontMono], "(not started)", 120 * s, [](const std::string& l) {
            if (l.find("accepted") != std::string::npos) return palette::AccentBright;
            if (l.rfind("standby:", 0) == 0) return palette::Caution;
            return palette::TextMuted;
        });
    }
    EndCard();
}

// Draws four stacked cards on the left (sync, add peer, public node, peers) and the node's control
// and output on the right. What it shows of the node comes from `status`, while childRunning tells
// whether this window started the node.
void App::DrawNetwork() {
    const float s = uiScale;
    PageHeader("Network & peers", "Sync status, peers, and the tovud node this window runs or attaches to.");
    const float w = ImGui::GetContentRegionAvail().x * 0.5f;
    // The Dummy that carries this gap gets ImGui's item spacing both above and below it, so one
    // spacing is taken off here to avoid widening the space between cards.
    const float gap = 4 * s - ImGui::GetStyle().ItemSpacing.y;
    const bool childRunning = nodeChild.IsRunning();

    // The group makes the left column a single item, so the SameLine after EndGroup puts the node
    // card beside the whole column instead of beside its last card.
    ImGui::BeginGroup();
    if (BeginCard("sync", ImVec2(w, CardHeight("sync", 176 * s)))) {
        SectionTitle("SYNC");
        const SyncStatus sync = SyncStatusText(status, childRunning);
        ImGui::PushFont(fonts[FontPageTitle]);
        WrappedText(sync.synced ? palette::Positive : palette::Caution, sync.text.c_str());
        ImGui::PopFont();
        ProgressBar(sync.progress, ImVec2(-1, 8 * s), palette::Accent);
        char facts[128];
        // The casts match the arguments to the format's types, whatever types the status fields
        // have. snprintf cuts the text at the buffer's size instead of overrunning it.
        std::snprintf(facts, sizeof facts, "Height %llu  \xe2\x80\xa2  %zu peer%s  \xe2\x80\xa2  bits 0x%08x",
                      static_cast<unsigned long long>(status.height), static_cast<size_t>(status.peerCount),
                      status.peerCount == 1 ? "" : "s", static_cast<unsigned>(status.bits));
        WrappedText(palette::TextMuted, facts);
        ImGui::PushFont(fonts[FontSection]);
        auto hashLine = [](const char* label, const std::string& hash, const char* menu) {
            ImGui::TextColored(palette::TextFaint, "%s", label);
            ImGui::SameLine(0, 0);
            if (hash.empty())
                ImGui::TextColored(palette::TextFaint, "--");
            else
                ElidedText(hash, hash, palette::TextFaint, menu);
        };
        // The labels are padded to the same nine characters, and SameLine(0, 0) adds no space of
        // its own.
        hashLine("tip      ", status.tipHash, "##nettip");
        hashLine("genesis  ", status.genesisHash, "##netgenesis");
        ImGui::PopFont();
    }
    EndCard();
    ImGui::Dummy(ImVec2(0, gap));
    if (BeginCard("addpeer", ImVec2(w, CardHeight("addpeer", 156 * s)))) {
        SectionTitle("ADD PEER");
        ImGui::PushFont(fonts[FontMono]);
        ImGui::SetNextItemWidth(w - 170 * s);
        const bool enter = InputTextHintWithMenu("##peer", "IP:51212", peerInput, sizeof peerInput,
                                                 ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::PopFont();
        ImGui::SameLine();
        // Adding needs both some text and an online node. The test is repeated for Enter below,
        // because disabling the button does not stop the input field from reporting that key.
        const bool usable = peerInput[0] != '\0' && status.online;
        ImGui::BeginDisabled(!usable);
        const bool pressed = PrimaryButton("Add peer", ImVec2(-1, 0));
        ImGui::EndDisabled();
        if ((pressed || enter) && usable) AddPeerFromInput(*this);
        WrappedCheckbox("Also save to tovu.conf so it is used after a restart", &saveAddnodeToConf);
        if (!addPeerMessage.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, palette::TextMuted);
            ImGui::TextWrapped("%s", addPeerMessage.c_str());
            ImGui::PopStyleColor();
        }
    }
    EndCard();
    ImGui::Dummy(ImVec2(0, gap));
    if (BeginCard("publicnode", ImVec2(w, CardHeight("publicnode", 136 * s)))) {
        SectionTitle("PUBLIC NODE (OPTIONAL)");
        // The port the node listens on, which is the one the router has to open.
        const std::string upnpLabel = "Ask my router to open port " + std::to_string(p2pPort) + " (UPnP)";
        // The checkbox has already changed `upnp` when it returns true. The choice is saved first
        // in either case, then sent to the node if it is online; otherwise it waits for the next
        // start.
        if (WrappedCheckbox(upnpLabel.c_str(), &upnp)) {
            SaveSettings();
            if (status.online)
                StartUpnp(*this, upnp);
            else
                upnpMessage = "Saved; applies when the node starts.";
        }
        ImGui::PushFont(fonts[FontSection]);
        ImGui::PushStyleColor(ImGuiCol_Text, palette::TextFaint);
        ImGui::TextWrapped("Off by default. Lets other nodes connect to you. Your IP becomes visible to the network.");
        ImGui::PopStyleColor();
        ImGui::PushStyleColor(ImGuiCol_Text, palette::TextMuted);
        // Two separate sources: the router state from the node's status, and the outcome of the
        // last click in this window. Both can show at once.
        if (!status.upnpStatus.empty()) ImGui::TextWrapped("Router: %s", status.upnpStatus.c_str());
        if (!upnpMessage.empty()) ImGui::TextWrapped("%s", upnpMessage.c_str());
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }
    EndCard();
    ImGui::Dummy(ImVec2(0, gap));
    if (BeginCard("peers", ImVec2(w, CardHeight("peers", ImGui::GetContentRegionAvail().y)))) {
        SectionTitle("CONNECTED PEERS");
        ImGui::PushFont(fonts[FontMono]);
        // The counter runs on through both lists, so a peer that is connected and also in
        // tovu.conf gets two different ImGui IDs. Restarting it at 0 for the second list would
        // reuse IDs within the card.
        int n = 0;
        for (const std::string& p : status.peerAddresses) {
            ImGui::PushID(n++);
            ElidedText(p, p, palette::TextMain, "##peermenu");
            ImGui::PopID();
        }
        ImGui::PopFont();
        if (status.peerAddresses.empty()) ImGui::TextColored(palette::TextMuted, "None yet.");
        ImGui::Spacing();
        SectionTitle("ADDNODE LINES IN TOVU.CONF");
        ImGui::PushFont(fonts[FontMono]);
        for (const std::string& p : confPeers) {
            ImGui::PushID(n++);
            ElidedText(p, p, palette::TextMuted, "##confmenu");
            ImGui::PopID();
        }
        ImGui::PopFont();
        if (confPeers.empty()) WrappedText(palette::TextFaint, "None. Add a peer above or edit tovu.conf.");
    }
    EndCard();
    ImGui::EndGroup();

    ImGui::SameLine(0, 14 * s);
    if (BeginCard("nodectl", ImVec2(0, CardHeight("nodectl", ImGui::GetContentRegionAvail().y)))) {
        SectionTitle("NODE (tovud)");
        std::string line;
        const ImVec4* colour = &palette::Positive;
        // Online without a child means that someone else started the node; online with one means
        // it is ours. A child that is not online yet is still starting up, and the last case is
        // reached just then.
        if (status.online && !childRunning) {
            line = "Attached to a node that was already running on RPC port " + std::to_string(rpcPort) + ".";
        } else if (status.online) {
            line = "Running from this window.";
        } else if (!childRunning) {
            line = "Not running.";
            colour = &palette::Caution;
        } else {
            line = "Running from this window, starting up.";
        }
        ImGui::PushStyleColor(ImGuiCol_Text, *colour);
        ImGui::TextWrapped("%s", line.c_str());
        ImGui::PopStyleColor();
        WrappedText(palette::TextFaint, ("Settings: " + confPath + (confFound ? "" : " (missing)")).c_str());
        WrappedText(palette::TextFaint, ("Data folder " + dataFolder + "  \xe2\x80\xa2  P2P " +
                                         std::to_string(p2pPort) + "  \xe2\x80\xa2  RPC " + std::to_string(rpcPort))
                                            .c_str());
        // Stop is offered for a node this window started, and Start when there is neither a child
        // nor an online node. An attached node gets no button, as it is not this window's to stop.
        if (childRunning) {
            if (DangerButton("Stop node", ImVec2(150 * s, 0))) StopNode();
        } else if (!status.online) {
            if (PrimaryButton("Start node", ImVec2(150 * s, 0))) StartNode();
        }
        if (WrappedCheckbox("Start the node when this window opens", &autostartNode)) SaveSettings();
        if (!nodeError.empty()) WrappedText(palette::Negative, nodeError.c_str());
        ImGui::Spacing();
        SectionTitle("NODE OUTPUT");
        // The pane shows output captured from a node started here, so for an attached node the
        // empty text says where its output goes instead.
        LogPane("##nlog", nodeLog.lines, fonts[FontMono],
                status.online ? "(attached: this node prints to its own window)" : "(no output)", 160 * s,
                [](const std::string& l) {
                    // The search is case-sensitive: "ERROR" and "failed" turn a line to the
                    // caution colour, "error" does not.
                    if (l.find("ERROR") != std::string::npos || l.find("failed") != std::string::npos)
                        return palette::Caution;
                    return palette::TextMuted;
                });
    }
    EndCard();
}

}  // namespace tovu::gui
