/*
 * Runs the application object without a real window and checks toasts, background jobs, password
 * handling, closing, child processes, header pills and the sidebar's fit. Most tests set the
 * application's fields directly, call one of its methods and then advance it with Frame, whose
 * argument moves the clock in seconds, or with PollChildren, which reads the children's output and
 * notices their end. Small shell scripts in the temporary folder take the place of the node, miner
 * and agent programs. As a child ends in its own time, the tests poll in bounded loops before they
 * look at the logs and messages.
 */
#include "gui/shell/app.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/gui/headless_app.h"

namespace tovu::gui {
namespace {

using namespace std::chrono_literals;

class AppTest : public HeadlessApp {
  protected:
    // Writes an executable script into the folder where the application looks for its programs.
    // The stream is a temporary, closed before the mode is set, so the file is complete when it is
    // run. A second call with the same name replaces the script.
    std::string Script(const std::string& name, const std::string& body) {
        std::string path = dir.Sub(name);
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0700);
        return path;
    }
    // Polls the children until the agent started here has been reported ended (two seconds at most).
    void WaitForAgentEnd() {
        for (int i = 0; i < 200 && app->agentStartedHere; ++i) {
            app->PollChildren();
            std::this_thread::sleep_for(10ms);
        }
    }
};

TEST_F(AppTest, ToastsExpireAfterTheirTimeAndKeepTheLoopBusy) {
    Frame();
    EXPECT_FALSE(app->IsBusy());
    app->ShowToast("info", false);
    app->ShowToast("bad", true);
    EXPECT_TRUE(app->IsBusy());
    // An information toast lasts 4 seconds and an error 7. The clock goes to 3.9, 4.1 and 7.1
    // seconds, just before the first limit and just past each of the two.
    Frame(3.9f);
    EXPECT_EQ(app->toasts.size(), 2u);
    Frame(0.2f);  // past 4 s
    ASSERT_EQ(app->toasts.size(), 1u);
    EXPECT_TRUE(app->toasts[0].isError);
    Frame(3.0f);  // past 7 s
    EXPECT_TRUE(app->toasts.empty());
}

TEST_F(AppTest, CompletionsRunOnTheUiThreadInOrderOnce) {
    std::vector<int> order;
    std::thread::id ui = std::this_thread::get_id();
    bool onUi = true;
    for (int i = 0; i < 3; ++i) {
        // The jobs sleep 90, 60 and 30 ms, so the one started last finishes first. The index is
        // captured by value because the loop variable is gone by the time the work and its
        // completion run.
        app->RunAsync([&, i]() -> Completion {
            std::this_thread::sleep_for(std::chrono::milliseconds(30 * (3 - i)));
            return [&, i] {
                order.push_back(i);
                // Plain variables are enough here as long as completions run on the thread that
                // calls Frame, which is what this comparison checks.
                onUi = onUi && std::this_thread::get_id() == ui;
            };
        });
    }
    app->RunAsync([]() -> Completion { return {}; });  // an empty completion is fine
    EXPECT_TRUE(app->IsBusy());
    // Completions need frames to run, so the loop keeps drawing until the job list is empty, for
    // at least half a second before it gives up.
    for (int k = 0; k < 100 && !app->jobs.empty(); ++k) {
        Frame();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(app->jobs.empty());
    EXPECT_EQ(order.size(), 3u);
    EXPECT_TRUE(onUi);
    // An exception that leaves a job does not end the program on the worker thread; PumpTasks
    // throws it again to its caller. The short sleep lets the job finish before the one call that
    // is expected to throw.
    app->RunAsync([]() -> Completion { throw std::runtime_error("escaped"); });
    std::this_thread::sleep_for(20ms);
    EXPECT_THROW(app->PumpTasks(), std::runtime_error);
}

TEST_F(AppTest, PasswordPromptReplacesItsCallbackAndClearsItsBuffer) {
    int firstCalls = 0;
    std::string got;
    app->RequestPassword("one", [&](const std::string&) { ++firstCalls; });
    // Written straight into the buffer, as if the user had typed before the second request came.
    // That request must empty it, or text meant for the first prompt would be handed to the second
    // callback.
    std::strcpy(app->passwordBuffer, "typed");
    app->RequestPassword("two", [&](const std::string& p) { got = p; });
    EXPECT_EQ(app->passwordBuffer[0], '\0');
    EXPECT_EQ(app->passwordPrompt, "two");
    EXPECT_TRUE(app->IsBusy());
    Frame();
    // With this flag Dear ImGui asks whether any popup is open at this level and does not use the
    // name.
    EXPECT_TRUE(ImGui::IsPopupOpen("Wallet password", ImGuiPopupFlags_AnyPopupId));
    EXPECT_EQ(firstCalls, 0);
}

// Dear ImGui edits a field in a copy of its own; the prompt's zeroed buffer is not enough when that copy keeps
// the typed password for as long as no other field is edited.
TEST_F(AppTest, ThePasswordPromptLeavesNoCopyOfThePasswordInDearImGui) {
    std::string received;
    Frame();
    app->RequestPassword("Unlock", [&](const std::string& p) { received = p; });
    Frame();
    Frame();  // the field takes the keyboard focus
    ImGuiIO& io = ImGui::GetIO();
    // The characters are queued and reach the focused field in the next frame.
    for (char c : std::string("pw-7Qx")) io.AddInputCharacter(static_cast<unsigned>(c));
    Frame();
    // Maps Dear ImGui's Enter key to slot 13 of the key array. The key is down for one frame and
    // up for the next, which makes a single press.
    io.KeyMap[ImGuiKey_Enter] = 13;
    io.KeysDown[13] = true;
    Frame();
    io.KeysDown[13] = false;
    Frame();
    ASSERT_EQ(received, "pw-7Qx");
    const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
    // The whole capacity is copied, not just the current text length, because old characters can
    // remain behind the end of a shortened text. Narrowing the wide characters keeps these ASCII
    // ones unchanged.
    const std::string wide(state.TextW.Data, state.TextW.Data + state.TextW.Capacity);
    const std::string narrow(state.TextA.Data, state.TextA.Data + state.TextA.Capacity);
    // The search is for the tail of the password, so a buffer whose first characters alone were
    // overwritten would still be found.
    EXPECT_EQ(wide.find("7Qx"), std::string::npos);
    EXPECT_EQ(narrow.find("7Qx"), std::string::npos);
}

TEST_F(AppTest, ReviewExpiresAfter180Seconds) {
    Frame();
    app->reviewReady = true;
    app->reviewPassword = "secret";
    // The age is measured from this time: the review is still there at 179 seconds and gone at
    // 181. Expiry also clears the kept password and leaves a message for the user.
    app->reviewTime = app->Now();
    Frame(179.0f);
    EXPECT_TRUE(app->reviewReady);
    Frame(2.0f);
    EXPECT_FALSE(app->reviewReady);
    EXPECT_TRUE(app->reviewPassword.empty());
    EXPECT_EQ(app->sendError, "The reviewed payment expired. Review it again.");
}

TEST_F(AppTest, CloseAsksOnlyWhileTheMinerOrALocalNodeRuns) {
    // With no child running, the request quits at once and asks nothing.
    app->RequestClose();
    EXPECT_TRUE(app->quit);
    app->quit = false;

    // The script ends with code 0 on an interrupt. It sleeps in short steps because the shell runs
    // a trap after the current command returns, so a long sleep would delay the exit.
    std::string sleeper = Script("sleeper.sh", "trap 'exit 0' INT\nwhile true; do sleep 0.05; done\n");
    std::string error;
    ASSERT_TRUE(app->agentChild.Start(sleeper, {}, dir.Path().string(), error));
    app->agentStartedHere = true;
    app->RequestClose();  // the agent does not hold the window open
    EXPECT_TRUE(app->quit);
    app->quit = false;

    ASSERT_TRUE(app->nodeChild.Start(sleeper, {}, dir.Path().string(), error));
    app->nodeStartedHere = true;
    EXPECT_EQ(app->CloseSentenceSubject(), "the node");
    // The miner counts as soon as its process runs, without a flag of its own.
    ASSERT_TRUE(app->minerChild.Start(sleeper, {}, dir.Path().string(), error));
    EXPECT_EQ(app->CloseSentenceSubject(), "the miner and the node");
    app->RequestClose();
    EXPECT_FALSE(app->quit);
    EXPECT_TRUE(app->closeConfirmRequested);
    // The node's process is still running, but without this flag it no longer counts as started
    // here and drops out of the sentence.
    app->nodeStartedHere = false;
    EXPECT_EQ(app->CloseSentenceSubject(), "the miner");
}

TEST_F(AppTest, NodeStartsWithItsOptionsAndIsReportedWhenItEnds) {
    app->StartNode();
    EXPECT_EQ(app->nodeError, "tovud is not in this folder.");
    // The script prints its arguments and ends with an unusual code, so the log can show that both
    // came through.
    Script("tovud", "echo \"args:$*\"\nexit 4\n");
    // Without a configuration file no --conf argument is passed, which leaves --upnp alone. The
    // last check of this test turns both around and gets --conf=tovu.conf alone.
    app->confFound = false;
    app->upnp = true;
    app->StartNode();
    EXPECT_TRUE(app->nodeError.empty());
    EXPECT_TRUE(app->nodeStartedHere);
    ASSERT_FALSE(app->nodeLog.lines.empty());
    EXPECT_EQ(app->nodeLog.lines.back(), "[gui] started tovud --upnp");
    for (int i = 0; i < 200 && app->nodeStartedHere; ++i) {
        app->PollChildren();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(app->nodeStartedHere);
    app->PollChildren();  // output read after the end was recorded
    std::vector<std::string> log(app->nodeLog.lines.begin(), app->nodeLog.lines.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "args:--upnp"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "[gui] node exited with code 4"), log.end());
    app->confFound = true;
    app->upnp = false;
    EXPECT_EQ(app->NodeArguments(), (std::vector<std::string>{"--conf=tovu.conf"}));
}

TEST_F(AppTest, MinerChecksComeInOrderAndItsLinesAreRead) {
    // The checks run in the order payout given, payout valid, node online, program present. Each
    // message shows that the ones before it passed, so the test mends one condition at a time.
    app->StartMiner();
    EXPECT_EQ(app->minerError, "Enter your payout address first. Mined coins go to it.");
    CopyToBuffer(app->payout, "not a payout");
    app->StartMiner();
    EXPECT_EQ(app->minerError, "That payout is not a valid t71 address (or 64-hex commitment).");
    // Blanks around the commitment are dropped and its letters turned to lower case: the miner's
    // argument below ends in 64 times "a".
    CopyToBuffer(app->payout, " " + std::string(64, 'A') + " ");
    app->status.online = false;
    app->StartMiner();
    EXPECT_EQ(app->minerError, "The node is not running yet.");

    app->status.online = true;
    app->StartMiner();
    EXPECT_EQ(app->minerError, "tovu-miner is not in this folder.");
    Script("tovu-miner",
           "echo \"$*\"\necho 'threads=2 hashes=1200 H/s=240.0'\necho 'height=5 hashes=1300 submit=accepted'\n"
           "trap 'exit 130' INT\nwhile true; do sleep 0.05; done\n");
    app->threads = 2;
    app->priority = 0;
    app->rpcPort = 51300;
    app->StartMiner();
    ASSERT_TRUE(app->minerError.empty()) << app->minerError;
    EXPECT_EQ(app->minerLog.lines.back(), "[gui] miner started: 2 threads, priority low");
    // The accepted share is in the last line the script prints, so once it is counted the lines
    // before it have been read too.
    for (int i = 0; i < 200 && app->minerStats.accepted == 0; ++i) {
        app->PollChildren();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(app->minerLog.lines[1],
              "--rpc-host=127.0.0.1 --rpc-port=51300 --priority=low --threads=2 "
              "--payout-commitment=" +
                  std::string(64, 'a'));
    // The rate comes from the first statistics line and stays, as the second has none. The hash
    // count is replaced by the later value, 1300, and not added to 1200.
    EXPECT_DOUBLE_EQ(app->minerStats.rate, 240.0);
    EXPECT_EQ(app->minerStats.hashes, 1300u);
    EXPECT_EQ(app->minerStats.accepted, 1u);
    // Starting the miner has also written the settings file, which is recognised here by its first
    // line.
    std::ifstream saved(dir.Sub("gui.conf"));
    std::string first;
    std::getline(saved, first);
    EXPECT_EQ(first, "# Tovu wallet window settings (written by tovu-gui).");

    // The stop message is logged by StopMiner itself. The exit code follows with the next
    // PollChildren, and a single call is enough.
    app->StopMiner();
    EXPECT_EQ(app->minerLog.lines.back(), "[gui] miner stopped");
    app->PollChildren();
    EXPECT_EQ(app->minerLog.lines.back(), "[gui] miner exited with code 130");
}

TEST_F(AppTest, NodeStartsByItselfOnceAfterTheFirstOfflineCycle) {
    Script("tovud", "exit 1\n");
    app->autostartNode = true;
    // A count of zero means that no status round has finished, so it is not yet known whether a
    // node is already running. The start waits for the first count above zero.
    app->status.pollCount = 0;
    app->PollChildren();
    EXPECT_FALSE(app->autostartAttempted);
    app->status.pollCount = 1;
    app->PollChildren();
    EXPECT_TRUE(app->autostartAttempted);
    EXPECT_TRUE(app->nodeStartedHere);
    // Polling goes on while the node runs and ends, with the status still offline. The attempt
    // flag keeps those calls from starting it again, which the single start line in the log
    // confirms.
    for (int i = 0; i < 200 && app->nodeStartedHere; ++i) {
        app->PollChildren();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(app->nodeStartedHere);
    size_t starts = 0;
    // A match at position 0 means the line begins with the text; the comparison adds 1 or 0.
    for (const auto& l : app->nodeLog.lines) starts += l.rfind("[gui] started", 0) == 0;
    EXPECT_EQ(starts, 1u);
}

TEST_F(AppTest, AgentChecksItsFilesAndSettings) {
    app->StartAgent();
    EXPECT_EQ(app->agentMessage, "tovu-wallet-agent not found next to tovu-gui in " + dir.Path().string() +
                                     ". Place it beside the GUI or start it manually.");
    Script("tovu-wallet-agent", "echo \"$*\"\necho 'unsafe runtime directory' >&2\nexit 2\n");
    // With no wallet path set, my.t7w in the application's folder is used, as the message shows.
    app->walletPath.clear();
    app->StartAgent();
    EXPECT_EQ(app->agentMessage, "Wallet file not found: " + dir.Sub("my.t7w"));
    // For the start it is enough that the file exists; the one letter in it is not a real wallet.
    std::ofstream(dir.Sub("my.t7w")) << "w";
    app->aiSocket[0] = '\0';
    app->StartAgent();
    EXPECT_EQ(app->agentMessage, "Set both socket/pipe path and token directory first.");
    CopyToBuffer(app->aiSocket, "\\\\.\\pipe\\x");
    // Neither level of this path exists yet, so the start has to create both, and the mode of each
    // is checked below.
    CopyToBuffer(app->aiTokenDir, dir.Sub("tokens/deep"));
    app->StartAgent();
    EXPECT_TRUE(app->agentStartedHere);
    // The agent accepts only owner-only folders, so every level the window makes is one.
    for (const char* made : {"tokens", "tokens/deep"}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.Sub(made).c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    EXPECT_EQ(app->AgentArguments(dir.Sub("my.t7w")).front(), "--wallet=" + dir.Sub("my.t7w"));
    EXPECT_EQ(app->AgentArguments("w").back(), "--network=mainnet");
    WaitForAgentEnd();
    EXPECT_EQ(app->agentMessage, "tovu-wallet-agent exited (code 2).");
    // The reason is the line the script wrote to standard error, not the arguments it printed to
    // standard output.
    EXPECT_EQ(app->agentExitLine, "unsafe runtime directory");
}

TEST_F(AppTest, AnAgentsExitReasonStaysUntilALaterStartConnects) {
    std::ofstream(dir.Sub("my.t7w")) << "w";
    app->walletPath = dir.Sub("my.t7w");
    CopyToBuffer(app->aiTokenDir, dir.Sub("tokens"));
    // The first of three runs prints to standard output and ends with 0, so its message has a code
    // but no reason line.
    Script("tovu-wallet-agent", "echo 'Tovu wallet agent ready'\nexit 0\n");
    app->StartAgent();
    WaitForAgentEnd();
    EXPECT_EQ(app->agentMessage, "tovu-wallet-agent exited (code 0).");
    EXPECT_EQ(app->agentExitLine, "");  // a clean exit gives no reason

    Script("tovu-wallet-agent", "echo 'unable to open wallet' >&2\nexit 1\n");
    app->StartAgent();
    WaitForAgentEnd();
    EXPECT_EQ(app->agentExitLine, "unable to open wallet");

    Script("tovu-wallet-agent", "trap 'exit 0' INT\nwhile true; do sleep 0.05; done\n");
    app->StartAgent();
    // The third agent is running but not connected, and the second one's message stays so that the
    // user can still read why it failed. State 3 is what clears both texts.
    app->aiStatus.agentState = 1;  // started, not answering yet
    app->PollChildren();
    EXPECT_EQ(app->agentMessage, "tovu-wallet-agent exited (code 1).");
    app->aiStatus.agentState = 3;
    app->PollChildren();
    EXPECT_EQ(app->agentMessage, "");
    EXPECT_EQ(app->agentExitLine, "");
}

}  // namespace
}  // namespace tovu::gui

namespace tovu::gui {
namespace {

// Reduces the pills to their texts, so a test compares wording and order and leaves the other
// properties aside.
std::vector<std::string> PillTexts(App& app) {
    std::vector<std::string> texts;
    for (const auto& p : app.HeaderPills()) texts.push_back(p.text);
    return texts;
}

TEST_F(AppTest, HeaderNamesTheNodeSyncPeersMinerAndAgentStates) {
    EXPECT_EQ(PillTexts(*app), (std::vector<std::string>{"NODE OFFLINE", "0 PEERS", "MINER OFF", "AI PORT OFF"}));
    std::string sleeper = Script("sleeper.sh", "trap 'exit 0' INT\nwhile true; do sleep 0.05; done\n");
    std::string error;
    ASSERT_TRUE(app->nodeChild.Start(sleeper, {}, dir.Path().string(), error));
    // A running node process that does not answer yet shows as starting, not as offline.
    EXPECT_EQ(PillTexts(*app)[0], "NODE STARTING");
    app->status.online = true;
    // The sync pill was absent from the first list; with the node online and its sync fields known
    // it comes second, and the peers, miner and agent pills move back one place. One peer also
    // takes the singular.
    app->status.hasSyncFields = true;
    app->status.synced = false;
    app->status.blocksBehind = 12;
    app->status.peerCount = 1;
    app->aiStatus.agentState = 3;
    EXPECT_EQ(PillTexts(*app),
              (std::vector<std::string>{"NODE ONLINE", "BEHIND 12", "1 PEER", "MINER OFF", "AI PORT LIVE"}));
}

}  // namespace
}  // namespace tovu::gui

namespace tovu::gui {
namespace {

TEST_F(AppTest, DestructionWaitsForRunningJobsWithoutRunningTheirCompletions) {
    std::atomic<bool> finished{false};
    bool completed = false;
    // The job writes to local variables of this test, so it must be over before the test returns.
    app->RunAsync([&]() -> Completion {
        std::this_thread::sleep_for(300ms);
        finished = true;
        return [&] { completed = true; };
    });
    // The application is destroyed while the job still sleeps. Finding the flag set right
    // afterwards shows that the destructor waited for it, and the completion is dropped because it
    // could use an application that is going away.
    app.reset();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(completed);
}

}  // namespace
}  // namespace tovu::gui

namespace tovu::gui {
namespace {

// In the window's own fonts and style, the smallest window (1000 x 640) shows every sidebar entry and the footer
// without scrolling, by tighter spacing; a window of the usual size keeps the full 38-pixel entries.
TEST(Sidebar, EveryEntryAndTheFooterShowAtTheSmallestWindow) {
    test::TempDir dir;
    for (const ImVec2 display : {ImVec2(1000, 640), ImVec2(1360, 860)}) {
        const auto fonts = CreateHeadlessContext(display, true);
        {
            // The application lives in an inner block, so it is gone before the context it draws
            // in is destroyed at the end of the round.
            auto app = MakeHeadlessApp(dir.Path().string(), fonts);
            app->page = 9;
            HeadlessFrame(*app);
            HeadlessFrame(*app);  // the scroll range follows the content of the frame before
            const ImGuiWindow* sidebar = WindowNamed("##sidebar");
            ASSERT_NE(sidebar, nullptr);
            // Two ways of checking the fit: no scroll range, and content plus the padding above
            // and below no taller than the window.
            EXPECT_EQ(sidebar->ScrollMax.y, 0.0f) << display.y;
            EXPECT_LE(sidebar->ContentSize.y + 2 * sidebar->WindowPadding.y, sidebar->Size.y) << display.y;
            // The layout is chosen from the height inside the padding. The 700 in the check just
            // separates the two window heights: 640 expects 34-pixel entries and 860 expects 38.
            const float inner = sidebar->Size.y - 2 * sidebar->WindowPadding.y;
            EXPECT_EQ(app->ChooseSidebarLayout(inner, fonts[FontSection]->FontSize).itemHeight,
                      display.y < 700 ? 34.0f : 38.0f);
        }
        ImGui::DestroyContext();
    }
}

}  // namespace
}  // namespace tovu::gui
