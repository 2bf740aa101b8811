#pragma once
// The desktop wallet's single application object. It owns everything the window shows: settings and the node's
// configuration, the open wallet, the two pollers and their last snapshots, the three child programs and their
// logs, the pages' fields, background jobs, toasts and the modal dialogs. All of it belongs to the UI thread;
// other threads reach it only through the pollers' snapshots, the children's output queues and the completions
// of background jobs, which App::Draw collects at the start of each frame.
//
// The shell (gui/shell) defines the App's machinery, settings and child control; the pages (gui/pages) define
// the page functions and the page helpers declared here.
#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/transaction.h"
#include "core/types.h"
#include "gui/shell/ai_port_poller.h"
#include "gui/shell/child_process.h"
#include "gui/shell/miner_lines.h"
#include "gui/shell/settings.h"
#include "gui/shell/status_poller.h"
#include "wallet/cargo_payload.h"
#include "wallet/wallet_record.h"

namespace tovu {
class Wallet;
}

namespace tovu::gui {

// Serialises the jobs that use the open wallet; the App and every such job hold a copy.
using WalletMutex = std::shared_ptr<std::mutex>;

// A job's completion: run once on the UI thread by App::PumpTasks; may be empty.
using Completion = std::function<void()>;
using AsyncJob = std::future<Completion>;

struct Toast {
    std::string text;
    bool isError = false;
    double expiry = 0;  // Dear ImGui time in seconds
};

// Page records the App holds for the pages.
struct PaymentReview {
    Transaction transaction;
    std::string recipientText;
    uint64_t amount = 0;
    uint64_t fee = 0;
    uint64_t size = 0;
    uint64_t cargoBytes = 0;
    uint64_t baseFee = 0;
    uint64_t cargoSurcharge = 0;
    uint64_t chargedCargoBytes = 0;
    uint64_t surchargePerByte = 0;
    bool surchargeKnown = false;
};

// A payment whose send went unanswered: the node may hold it. It is kept past the review's lifetime, until the
// chain scan finds it or the user dismisses it; it is signed and recorded, so sending it again needs no password.
struct KeptPayment {
    PaymentReview review;
    Hash256 txid{};
    uint64_t firstSendHeight = 0;  // the tip when it was first sent: a block from there on may hold it
};

// What this window knows of a payment it signed and handed to the node in this run.
struct WindowPayment {
    std::string recipientText;
    uint64_t change = 0;  // what it pays back to the wallet
    bool taken = false;   // the node accepted it
    // The coins it spends. The node holds it while its coin list leaves them all out; a poll counted before
    // `judgedFromPoll` may have read the list before it was sent. A later payment of this window that spends one
    // of them supersedes it: only one of the two can be made.
    std::vector<OutPoint> spends;
    uint64_t judgedFromPoll = 0;
    bool superseded = false;
};

// A payment that may already have been made, named before the window signs another one.
struct PaymentOnRecord {
    Hash256 txid{};
    uint64_t amount = 0;
    std::string recipientText;  // empty when this window did not make it
};

struct UnloadResult {
    uint64_t examined = 0;
    uint64_t withCargo = 0;
    uint64_t opened = 0;
    uint64_t filesWritten = 0;
    std::string folder;
};

enum AppFont { FontBody = 0, FontSemibold = 1, FontPageTitle = 2, FontBigFigures = 3, FontMono = 4, FontSection = 5 };

inline constexpr int kPageCount = 10;
inline constexpr double kReviewLifetimeSeconds = 180.0;

class App {
  public:
    App(const std::array<ImFont*, 6>& fonts, float uiScale);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Frame loop (UI thread). Draw takes the pollers' snapshots, the children's output and the finished jobs,
    // then draws the window from them with DrawWindow.
    void Draw();
    void DrawWindow();
    bool IsBusy() const;
    void RequestClose();
    bool QuitRequested() const { return quit; }

    // Background jobs, toasts, password prompt.
    void RunAsync(std::function<Completion()> job);
    void PumpTasks();
    void ShowToast(const std::string& text, bool isError);
    void RequestPassword(const std::string& prompt, std::function<void(const std::string&)> callback);

    // Settings.
    void LoadSettings();
    void SaveSettings();
    GuiSettings CurrentSettings() const;

    // Children.
    void StartNode();
    void StopNode();
    void StartMiner();
    void StopMiner();
    void StartAgent();
    void StopAgent();
    void PollChildren();
    // The children's command lines (arguments after the program path).
    std::vector<std::string> NodeArguments() const;
    std::vector<std::string> MinerArguments(const Bytes& commitment) const;
    std::vector<std::string> AgentArguments(const std::string& walletFile) const;

    // Shell drawing.
    void DrawHeader();
    void DrawSidebar();
    void DrawModals();
    void DrawToasts();
    // The header's status words, left to right, with their text and fill colours.
    struct HeaderPill {
        std::string text;
        ImVec4 colour, fill;
    };
    std::vector<HeaderPill> HeaderPills();
    // The sidebar's vertical sizes in pixels: the full ones, or tighter ones when the window is too short to show
    // every entry and the footer with them.
    struct SidebarLayout {
        float itemHeight = 0;
        float itemSpacing = 0;
        float groupGap = 0;
    };
    // For the sidebar's inner height and the line height of the section font.
    SidebarLayout ChooseSidebarLayout(float available, float sectionLine) const;
    // What the close confirmation names: "the miner", "the node" or "the miner and the node".
    std::string CloseSentenceSubject();

    // Pages and page helpers (gui/pages).
    void DrawOverview();
    void DrawSend();
    void DrawReceive();
    void DrawHistory();
    void DrawCargo();
    void DrawMining();
    void DrawNetwork();
    void DrawConsole();
    void DrawAiPort();
    void DrawAbout();
    void DrawWalletSetup();
    void OpenWalletFile(const std::string& path);
    // Once the chain scan finds the kept unanswered payment, it is made: the Send page says so and keeps it no more.
    void FollowKeptPayment();
    void OnFileDropped(const std::string& path);
    void AddCargoFile(const std::string& path);
    void RunConsole(const std::string& line);
    void PageHeader(const char* title, const char* subtitle);
    void SectionTitle(const char* text);

    // Current Dear ImGui time in seconds (0 before the first frame); the clock of toasts, reviews and the miner.
    double Now() const;

    // Look and layout.
    std::array<ImFont*, 6> fonts{};
    float uiScale = 1.0f;
    int page = 0;
    bool quit = false;

    // Configuration and folders.
    std::string programFolder;
    std::string confPath;
    bool confFound = false;
    std::string dataFolder = "data";
    uint16_t p2pPort = 51212;
    uint16_t rpcPort = 51213;
    std::vector<std::string> confPeers;
    char payout[160]{};
    int threads = 1;
    int priority = 1;
    bool autostartNode = true;
    std::string walletPath;
    bool upnp = false;
    char aiSocket[256]{};
    char aiTokenDir[256]{};
    char nuboUrl[256]{};
    bool aiAutoPoll = true;

    // Services and snapshots.
    StatusPoller statusPoller;
    NodeStatus status;
    AiPortPoller aiPoller;
    AiPortStatus aiStatus;

    // Children.
    ChildProcess nodeChild;
    ChildProcess minerChild;
    ChildProcess agentChild;
    bool nodeStartedHere = false;
    bool autostartAttempted = false;
    bool agentStartedHere = false;
    LogLines nodeLog;
    LogLines minerLog;
    std::string nodeError;
    std::string minerError;
    std::string agentMessage;
    // The last line the agent started here printed, and that line once it exited with an error: its reason,
    // shown under agentMessage and cleared with it.
    std::string agentLastLine;
    std::string agentExitLine;
    MinerStats minerStats;

    // Wallet (the pointer is shared with the jobs that use it, so replacing it never frees one in use).
    std::shared_ptr<Wallet> wallet;
    std::string addressText;
    std::string commitmentHex;
    std::string cargoKeyText;
    char newWalletPath[512]{};
    char newPassword[256]{};
    char repeatPassword[256]{};

    // Send page.
    char sendRecipient[160]{};
    char sendAmount[48]{};
    int feeLevel = 1;
    bool attachCargo = true;
    bool reviewReady = false;
    PaymentReview review;
    std::string reviewPassword;
    double reviewTime = 0;
    std::string sendError;
    std::string lastTxid;
    std::optional<KeptPayment> keptPayment;
    // The open wallet's records as its last job left them (the UI thread never reads the wallet a job may
    // hold), and the payments this window made, by txid: what History and Overview show as pending until the
    // chain scan finds them.
    WalletHistory walletRecords;
    bool walletRecordsRead = false;  // a job read them with the password in this run
    std::map<Hash256, WindowPayment> windowPayments;
    // The question a new review meets while payments may already have been made: open while `payAgain` is not
    // empty; "Pay again" runs `payAgainProceed`. The txids the user chose to pay again despite are not named
    // again in this run.
    std::vector<PaymentOnRecord> payAgain;
    std::function<void()> payAgainProceed;
    std::set<Hash256> payAgainConfirmed;

    // Receive page.
    bool includeMined = false;

    // Cargo page.
    std::vector<CargoFile> cargoFiles;
    char cargoNote[513]{};
    bool encryptToRecipient = false;
    char recipientCargoKey[4096]{};
    UnloadResult unloadResult;
    bool unloadResultShown = false;

    // Network page.
    char peerInput[160]{};
    bool saveAddnodeToConf = false;
    std::string addPeerMessage;
    std::string upnpMessage;

    // Console.
    std::vector<std::string> consoleLines;
    std::vector<std::string> consoleHistory;
    int consoleHistoryCursor = -1;
    bool consoleScrollToEnd = false;
    char consoleInput[1024]{};

    // Background jobs and toasts.
    WalletMutex walletMutex;
    std::vector<AsyncJob> jobs;
    std::vector<Toast> toasts;

    // Modal dialogs.
    bool passwordRequested = false;
    std::string passwordPrompt;
    char passwordBuffer[256]{};
    std::function<void(const std::string&)> passwordCallback;
    bool unloadConfirmRequested = false;
    bool unloadOneTransaction = false;
    uint64_t unloadHeight = 0;
    Hash256 unloadTxid{};
    bool closeConfirmRequested = false;
};

// Copies `text` into a fixed buffer, cut to the buffer's size minus one byte.
template <size_t N>
void CopyToBuffer(char (&buffer)[N], const std::string& text) {
    size_t n = std::min(text.size(), N - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    std::fill(buffer + n, buffer + N, '\0');
}

// The unload confirmation's callback (gui/pages): starts the unload job with the entered password.
void UnloadPasswordCallback(App& app, const std::string& folder, bool oneTransaction, uint64_t height,
                            const Hash256& txid, const std::string& password);

}  // namespace tovu::gui
