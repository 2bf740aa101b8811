#pragma once
// Watches the wallet agent (through its local pipe, with the read token only) and the companion assistant's
// loopback status port on a thread of its own: every 3 seconds while auto-poll is on, or at once on request.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovu::gui {

struct AiAuditEvent {
    uint64_t id = 0;  // of the newest event when several are folded into one
    uint64_t timestamp = 0;
    std::string action;
    bool success = false;
    uint64_t count = 1;  // consecutive "read" events shown as one line
};

struct AiPortStatus {
    int agentState = 0;  // 0 not configured, 1 offline, 2 auth or policy error, 3 connected
    std::string agentStateText = "Not configured";
    std::string agentDetail;
    bool policyKnown = false;
    uint64_t maximumAmount = 0;
    uint64_t maximumFee = 0;
    bool dailyLimitKnown = false;
    uint64_t dailyLimit = 0;
    bool requirePassword = true;
    uint64_t allowedRecipientCount = 0;
    std::string walletAddress;
    uint64_t auditEventCount = 0;
    std::vector<AiAuditEvent> recentEvents;  // of the events seen in this run: AuditActivity's lines
    int companionState = 0;                  // 0 not configured, 1 offline, 2 refused, 3 online
    std::string companionStateText = "Not configured";
    std::string companionDetail;
    std::string companionVersion;
    uint64_t pollCount = 0;
};

struct LoopbackTarget {
    std::string host;  // "127.0.0.1" or "::1"
    uint16_t port = 80;
    std::string path;
};

bool ParseLoopbackUrl(const std::string& url, LoopbackTarget& target);
bool LoopbackHttpGet(const LoopbackTarget& target, int& status, std::string& body, std::string& error);
std::string RedactToken(const std::string& text, const std::string& token);

// The whole array value after "key": from its '[' to the matching ']' (brackets inside strings not counted);
// empty when the key is missing or its value is no array.
std::string JsonArrayField(const std::string& json, const std::string& key);
// The event objects of an audit.read "events" array, in the array's order.
std::vector<AiAuditEvent> AuditEventsOf(const std::string& arrayText);

// The lines of recent agent activity seen in one run of the window. Each round's audit.read page (the newest
// events) is merged in, so that the reads the window's own polling adds, one a round, fold into one line instead of
// pushing older events out of view. An event is known by its id, which the agent gives once and carries on across
// its restarts.
class AuditActivity {
  public:
    // Lines kept: the ones the page shows. Events merged later are newer, so a line pushed out never returns.
    static constexpr size_t kLines = 5;

    // Merges a page in any order; events seen before are skipped. A page that cannot be the same trail (empty,
    // ending before the newest event merged, or holding that event's id with another event) replaces what was kept.
    void Merge(std::vector<AiAuditEvent> page);
    void Clear();
    // Highest id first, each run of consecutive "read" events with the same outcome folded into one line that
    // carries the newest id and their number.
    const std::vector<AiAuditEvent>& Lines() const { return lines_; }

  private:
    std::vector<AiAuditEvent> lines_;
    bool merged_ = false;
    AiAuditEvent newest_;
};

// One line of the page's recent activity before its outcome: "#1234  read", or "#1234  read x40" for folded reads.
std::string ActivityText(const AiAuditEvent& event);
// The number of strings in an array text.
uint64_t CountArrayStrings(const std::string& arrayText);

class AiPortPoller {
  public:
    AiPortPoller() = default;
    ~AiPortPoller();
    AiPortPoller(const AiPortPoller&) = delete;
    AiPortPoller& operator=(const AiPortPoller&) = delete;

    void Start();
    void Stop();
    void Configure(const std::string& pipePath, const std::string& tokenFolder, const std::string& companionUrl);
    void SetAutoPoll(bool on);
    void PollNow();
    AiPortStatus Snapshot() const;

  private:
    void Run();
    void PollOnce();

    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool autoPoll_ = true;
    bool pollRequested_ = false;
    std::string pipePath_;
    std::string tokenFolder_;
    std::string companionUrl_;
    // Set when the agent's endpoints change: what another agent showed is not this one's activity.
    bool forgetActivity_ = false;
    AiPortStatus published_;
    // Only the monitor thread touches it.
    AuditActivity activity_;
};

}  // namespace tovu::gui
