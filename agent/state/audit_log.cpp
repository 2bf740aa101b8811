/*
 * Holds the audit trail as a bounded queue and mirrors it to a text file with a magic line and one
 * event of five '|'-separated fields per line. Load reads the file and moves the next id past the
 * ids found; Append numbers an event, trims the queue and rewrites the whole file through a
 * temporary path. Parsing drops a malformed line and goes on, but a wrong first line yields an
 * empty trail. Nothing here locks, so callers must serialise access.
 */
#include "agent/state/audit_log.h"

#include <algorithm>
#include <limits>

#include "agent/state/secure_file.h"

namespace tovu {

namespace {

// Unlike std::isspace, this does not depend on the locale and accepts negative char values.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A base-10 number the lenient way the file has always been read: leading blanks and one sign are accepted (a minus
// negates modulo 2^64), the digits end at the first non-digit and the rest is ignored. No digits or a value beyond
// 64 bits fails.
bool ParseLenientU64(std::string_view field, uint64_t& out) {
    size_t i = 0;
    while (i < field.size() && IsSpace(field[i])) ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    // Marks where digits must begin, so a lone sign or "+-5" fails for lack of digits.
    const size_t start = i;
    uint64_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(field[i] - '0');
        // Tested before multiplying, because unsigned overflow would wrap silently. With value
        // 1844674407370955161 a digit of 5 still fits, giving the 64-bit maximum, while 6 is
        // refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    if (i == start) return false;
    out = negative ? uint64_t{0} - value : value;
    return true;
}

bool ParseLowerHash(std::string_view text, Hash256& out) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return ParseHash256(text, out);
}

// Lets files with CRLF line ends parse. A second '\r' stays and makes the line fail its later
// checks.
std::string_view StripOneCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

std::string FormatAuditLog(const std::deque<AuditEvent>& events) {
    std::string text(kAuditMagicLine);
    text += '\n';
    for (const auto& e : events) {
        text += std::to_string(e.id);
        text += '|';
        text += std::to_string(e.timestamp);
        text += '|';
        // Written without escaping, so an action must contain neither '|' nor a line break, or the
        // line would be split differently when read back.
        text += e.action;
        text += e.success ? "|1|" : "|0|";
        text += HexEncode(e.proposalId);
        text += '\n';
    }
    return text;
}

bool ParseAuditLine(std::string_view line, AuditEvent& out) {
    std::string_view fields[5];
    for (int k = 0; k < 4; ++k) {
        const size_t bar = line.find('|');
        if (bar == std::string_view::npos) return false;
        fields[k] = line.substr(0, bar);
        line.remove_prefix(bar + 1);
    }
    // The last field takes all that remains, so a surplus '|' ends up in the hash text and is
    // refused there.
    fields[4] = line;
    AuditEvent e;
    if (fields[4].empty() || !ParseLenientU64(fields[0], e.id) || !ParseLenientU64(fields[1], e.timestamp)) {
        return false;
    }
    if (fields[2].size() > kAuditActionMaxBytes) return false;
    if (fields[3] != "0" && fields[3] != "1") return false;
    if (!ParseLowerHash(fields[4], e.proposalId)) return false;
    e.action = std::string(fields[2]);
    e.success = fields[3] == "1";
    // Assigned only after every field has passed, so `out` is untouched on false.
    out = std::move(e);
    return true;
}

std::deque<AuditEvent> ParseAuditLog(std::string_view text) {
    std::deque<AuditEvent> events;
    size_t eol = text.find('\n');
    if (StripOneCr(text.substr(0, eol)) != kAuditMagicLine) return events;
    size_t pos = eol == std::string_view::npos ? text.size() : eol + 1;
    while (pos < text.size()) {
        eol = text.find('\n', pos);
        const size_t end = eol == std::string_view::npos ? text.size() : eol;
        AuditEvent e;
        if (ParseAuditLine(StripOneCr(text.substr(pos, end - pos)), e)) {
            events.push_back(std::move(e));
            // Keeps the newest events of an overlong file, dropping from the front whatever their
            // action, unlike Append.
            if (events.size() > kAuditRingCapacity) events.pop_front();
        }
        // For a last line without '\n' this is one past the size, which ends the loop.
        pos = end + 1;
    }
    return events;
}

std::string AuditLogProblem(const std::string& path) {
    if (path.empty()) return {};
    if (std::string problem = SecureFileProblem(path); !problem.empty()) return problem;
    const std::string temp = AuditTempPath(path);
    // Any result but absent counts as a problem, not just an ordinary leftover file.
    if (ProbeSecurePath(temp, SecurePathKind::File) != kSecurePathAbsent) {
        return "cannot be rewritten while " + temp + " from an interrupted rewrite is there (remove it)";
    }
    return {};
}

void AuditLog::Load() {
    if (path_.empty()) return;
    Bytes data;
    bool absent = false;
    // An absent or unreadable file leaves the trail empty and the next id at its initial value.
    if (!ReadSecureFile(path_, data, kAuditFileMaxBytes, absent) || absent) return;
    events_ = ParseAuditLog(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    for (const auto& e : events_) {
        // Saturate rather than wrap back to ids already used.
        const uint64_t after = e.id == std::numeric_limits<uint64_t>::max() ? e.id : e.id + 1;
        // The maximum is taken over all events because nothing guarantees that the ids in the file
        // ascend.
        nextId_ = std::max(nextId_, after);
    }
}

void AuditLog::Append(std::string action, bool success, const Hash256& proposalId, uint64_t timestamp) {
    AuditEvent e;
    e.id = nextId_++;
    e.timestamp = timestamp;
    e.action = std::move(action);
    e.success = success;
    e.proposalId = proposalId;
    events_.push_back(std::move(e));
    // Reads are by far the most frequent events (a window polling the agent adds one every few seconds), so they
    // make room first: the ring keeps the authorisations, submissions and refusals they would otherwise push out.
    while (events_.size() > kAuditRingCapacity) {
        // Finds the oldest read event. If the one just appended is the only read event in a full
        // ring, it is itself removed; with no read event at all, the oldest entry goes.
        const auto read = std::find_if(events_.begin(), events_.end(),
                                       [](const AuditEvent& old) { return old.action == kAuditReadAction; });
        events_.erase(read != events_.end() ? read : events_.begin());
    }
    Write();
}

void AuditLog::Write() const {
    // The comparison relies on the order of the probe constants: results above kSecurePathSecure
    // stop the write, leaving the events in memory only.
    if (path_.empty() || ProbeSecureFile(path_) > kSecurePathSecure) return;
    const std::string text = FormatAuditLog(events_);
    // The outcome is not passed on. Since each write carries the whole ring, the next Append
    // writes the retained events again.
    ReplaceSecureFile(path_, AuditTempPath(path_),
                      ByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::vector<AuditEvent> AuditLog::Newest(size_t limit) const {
    // Without the cap, a limit of 100 on 3 events would step before the start of the deque; here
    // it returns all 3.
    const size_t n = std::min(limit, events_.size());
    return std::vector<AuditEvent>(events_.end() - static_cast<std::ptrdiff_t>(n), events_.end());
}

}  // namespace tovu
