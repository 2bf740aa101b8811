#pragma once
// The agent's audit trail: the newest security-relevant outcomes in memory, mirrored whole in a text file that is
// rewritten through a new file and an atomic rename after every event and read back at start.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace tovu {

struct AuditEvent {
    uint64_t id = 0;
    uint64_t timestamp = 0;
    std::string action;
    bool success = false;
    Hash256 proposalId{};  // all zero when the event concerns no proposal
};

constexpr size_t kAuditRingCapacity = 1000;
constexpr size_t kAuditActionMaxBytes = 128;
constexpr uint64_t kAuditFileMaxBytes = 67108864;
inline constexpr std::string_view kAuditMagicLine = "T7AUDIT1";
// The action of a successful read of the wallet's facts.
inline constexpr std::string_view kAuditReadAction = "read";

// The whole file text for `events`: the magic line, then one "id|timestamp|action|success|proposal" line each.
std::string FormatAuditLog(const std::deque<AuditEvent>& events);

// Reads a file text; a wrong first line gives no events, a malformed later line is skipped. At most the last
// `kAuditRingCapacity` accepted events are kept, in file order.
std::deque<AuditEvent> ParseAuditLog(std::string_view text);

// One event line without its line end; false for any malformed field.
bool ParseAuditLine(std::string_view line, AuditEvent& out);

// The file each rewrite of the log at `path` goes through; one left by an interrupted rewrite stops every later one.
inline std::string AuditTempPath(const std::string& path) { return path + ".tmp"; }

// Why the log at `path` cannot be read or rewritten, as the rest of a sentence that starts with the path; empty
// when it can (also when no file is there yet).
std::string AuditLogProblem(const std::string& path);

class AuditLog {
  public:
    // An empty path keeps the trail in memory only.
    explicit AuditLog(std::string path) : path_(std::move(path)) {}

    // Fills the ring from the file once, at start. A missing, untrusted, oversized or malformed file gives an empty
    // ring and is left untouched until the next append replaces it.
    void Load();

    // Records one event with the next id and rewrites the file. When the ring is full the oldest "read" event
    // leaves, and only when none is left the oldest event. A failed rewrite is silent: the event stays in the ring
    // and reaches the file with the next successful rewrite.
    void Append(std::string action, bool success, const Hash256& proposalId, uint64_t timestamp);

    // Copies of the newest min(limit, size) events, oldest first.
    std::vector<AuditEvent> Newest(size_t limit) const;

    const std::deque<AuditEvent>& Events() const { return events_; }
    uint64_t NextId() const { return nextId_; }

  private:
    void Write() const;

    std::string path_;
    std::deque<AuditEvent> events_;
    uint64_t nextId_ = 1;
};

}  // namespace tovu
