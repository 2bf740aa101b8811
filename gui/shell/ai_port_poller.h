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
    std::vector<AiAuditEvent> recentEvents;  // at most 5, highest id first, runs of reads folded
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
// Event objects of an audit.read "events" array: the count found and the 5 highest ids, highest first, with each
// run of consecutive "read" events folded into one entry that carries their number, so that a window's own
// polling does not fill the list.
std::vector<AiAuditEvent> ParseAuditEvents(const std::string& arrayText, uint64_t& count);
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
    AiPortStatus published_;
};

}  // namespace tovu::gui
