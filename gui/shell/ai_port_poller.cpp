/*
 * Keeps a status picture of two local services, the wallet agent and an optional companion HTTP
 * server, by polling them from one worker thread. Configure, SetAutoPoll and PollNow leave
 * settings and requests under mutex_ and wake the worker. Run decides whether a round is due;
 * PollOnce copies the settings, talks to both services without the lock and then publishes a fresh
 * AiPortStatus, of which Snapshot hands out a copy. Fetched audit pages are folded into activity_,
 * which outlasts the rounds. Replies are read with small text scanners that step over strings.
 */
#include "gui/shell/ai_port_poller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/ascii_text.h"
#include "core/secure_bytes.h"
#include "gui/shell/agent_client.h"
#include "gui/shell/platform_files.h"
#include "gui/shell/text_util.h"

namespace tovu::gui {

namespace {

constexpr auto kRoundInterval = std::chrono::seconds(3);
constexpr size_t kTokenFileLimit = 4096;
constexpr int kHttpTimeoutMs = 1500;
// Tested before each read of up to 4096 bytes, so the kept response, headers included, can reach
// 65535 + 4096 = 69631 bytes.
constexpr size_t kHttpKeepLimit = 65535;

// Steps through a JSON text byte by byte, telling whether byte `i` lies inside a string; a backslash in a string
// skips the byte after it.
bool InsideString(const std::string& text, size_t& i, bool& inString) {
    // Both quotes count as inside: the opening one returns true here, and the closing one returns
    // true below after clearing the flag.
    if (!inString) {
        inString = text[i] == '"';
        return inString;
    }
    if (text[i] == '\\') {
        ++i;
    } else if (text[i] == '"') {
        inString = false;
    }
    return true;
}

// From `open` (an opening bracket or brace) to its match, brackets inside strings not counted; npos if unmatched.
size_t MatchingClose(const std::string& text, size_t open) {
    int depth = 0;
    bool inString = false;
    // Must start on the bracket itself, which makes depth 1. Brackets and braces share one count:
    // in [{"a":"]"}] the quoted bracket is skipped and index 10 is returned.
    for (size_t i = open; i < text.size(); ++i) {
        if (InsideString(text, i, inString)) continue;
        char c = text[i];
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) return i;
        }
    }
    return std::string::npos;
}

}  // namespace

std::string RedactToken(const std::string& text, const std::string& token) {
    if (token.size() <= 5) return text;
    std::string out = text;
    size_t at = 0;
    while ((at = out.find(token, at)) != std::string::npos) {
        out.replace(at, token.size(), "[redacted]");
        // This is the length of "[redacted]". The search resumes after the replacement, so the
        // loop ends even if the token occurs in that word.
        at += 10;
    }
    return out;
}

std::string JsonArrayField(const std::string& json, const std::string& key) {
    // Finds the first "key": in the text at whatever depth, with no space before the colon. A
    // missing key, another kind of value or an unmatched bracket gives an empty string, which
    // AuditEventsOf and CountArrayStrings take as no entries.
    std::string pattern = "\"" + key + "\":";
    size_t at = json.find(pattern);
    if (at == std::string::npos) return {};
    size_t p = at + pattern.size();
    while (p < json.size() && json[p] == ' ') ++p;
    if (p >= json.size() || json[p] != '[') return {};
    size_t end = MatchingClose(json, p);
    if (end == std::string::npos) return {};
    return json.substr(p, end - p + 1);
}

uint64_t CountArrayStrings(const std::string& arrayText) {
    uint64_t count = 0;
    bool inString = false;
    for (size_t i = 0; i < arrayText.size(); ++i) {
        // InsideString returns true for both quotes, so only the change from outside to inside
        // marks a new string: ["a","b"] gives 2.
        bool wasInString = inString;
        InsideString(arrayText, i, inString);
        if (!wasInString && inString) ++count;
    }
    return count;
}

std::vector<AiAuditEvent> AuditEventsOf(const std::string& arrayText) {
    std::vector<AiAuditEvent> events;
    if (arrayText.empty() || arrayText[0] != '[') return events;
    int depth = 0;
    bool inString = false;
    size_t start = 0;
    for (size_t i = 1; i < arrayText.size(); ++i) {
        if (InsideString(arrayText, i, inString)) continue;
        char c = arrayText[i];
        if (c == '{') {
            if (depth++ == 0) start = i;
        } else if (c == '}' && depth > 0) {
            if (--depth == 0) {
                std::string object = arrayText.substr(start, i - start + 1);
                AiAuditEvent e;
                e.id = LeadingDigits(JsonFindField(object, "id"));
                e.timestamp = LeadingDigits(JsonFindField(object, "timestamp"));
                e.action = Unquote(JsonFindField(object, "action"));
                e.success = JsonFindField(object, "success") == "true";
                events.push_back(std::move(e));
            }
        }
    }
    return events;
}

namespace {
bool SameEvent(const AiAuditEvent& a, const AiAuditEvent& b) {
    return a.id == b.id && a.timestamp == b.timestamp && a.action == b.action && a.success == b.success;
}
}  // namespace

void AuditActivity::Clear() {
    lines_.clear();
    merged_ = false;
    newest_ = {};
}

// Puts the events newer than newest_ in front of the stored lines. With newest_ at id 40, a page
// of ids 43 down to 24 adds only 43, 42 and 41.
void AuditActivity::Merge(std::vector<AiAuditEvent> page) {
    std::stable_sort(page.begin(), page.end(), [](const auto& a, const auto& b) { return a.id > b.id; });
    if (merged_) {
        // Another trail is assumed when the page is empty, its top id has dropped below newest_,
        // or the event with that id has changed. The old lines are then discarded and the whole
        // page counts as new.
        const bool sameTrail = !page.empty() && page.front().id >= newest_.id &&
                               std::none_of(page.begin(), page.end(), [&](const AiAuditEvent& e) {
                                   return e.id == newest_.id && !SameEvent(e, newest_);
                               });
        if (!sameTrail) Clear();
    }
    std::vector<AiAuditEvent> lines;
    const auto add = [&lines](AiAuditEvent e) {
        // Neighbouring reads with the same result become one line. Lines run newest first, so the
        // line keeps the newest id and adds up the counts.
        if (!lines.empty() && e.action == "read" && lines.back().action == "read" &&
            lines.back().success == e.success) {
            lines.back().count += e.count;
            return;
        }
        lines.push_back(std::move(e));
    };
    for (size_t i = 0; i < page.size(); ++i) {
        // Seen in an earlier page, or twice in this one.
        if ((merged_ && page[i].id <= newest_.id) || (i > 0 && page[i].id == page[i - 1].id)) continue;
        page[i].count = 1;
        add(page[i]);
    }
    // Stored lines go through add as well, so a run of reads can continue across pages: two new
    // reads in front of a stored read x5 give x7.
    for (AiAuditEvent& line : lines_) add(std::move(line));
    if (lines.size() > kLines) lines.resize(kLines);
    lines_ = std::move(lines);
    // page.front() is still intact because add was given copies. merged_ tells a real newest event
    // from the start value of newest_.
    if (!page.empty() && (!merged_ || page.front().id > newest_.id)) newest_ = page.front();
    merged_ = merged_ || !page.empty();
}

std::string ActivityText(const AiAuditEvent& event) {
    std::string text = "#" + std::to_string(event.id) + "  " + event.action;
    if (event.count > 1) text += " x" + std::to_string(event.count);
    return text;
}

bool ParseLoopbackUrl(const std::string& rawUrl, LoopbackTarget& target) {
    std::string url = Trim(rawUrl);
    if (url.size() < 8 || url.size() > 200) return false;
    for (unsigned char c : url) {
        // Without @ there can be no user part, which would put the real host after a name that
        // looks local. A query or fragment is refused as well.
        if (c < 0x21 || c == '#' || c == '?' || c == '@' || c == '\\') return false;
    }
    if (url.rfind("http://", 0) != 0) return false;
    std::string rest = url.substr(7);
    size_t slash = rest.find('/');
    std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (authority.empty()) return false;
    uint16_t port = 80;
    std::string host;
    if (authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos || authority.substr(1, close - 1) != "::1") return false;
        std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':' || !ParsePort(after.substr(1), port)) return false;
        }
        host = "::1";
    } else {
        size_t colon = authority.find(':');
        std::string name = AsciiLower(authority.substr(0, colon));
        if (name != "127.0.0.1" && name != "localhost") return false;
        if (colon != std::string::npos && !ParsePort(authority.substr(colon + 1), port)) return false;
        host = "127.0.0.1";
    }
    // The path goes unescaped into the request line, so blanks, line breaks and percent signs are
    // not let in. target is written only after this passes.
    for (char c : path) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  c == '/' || c == '_' || c == '~';
        if (!ok) return false;
    }
    target.host = host;
    target.port = port;
    target.path = path;
    return true;
}

// True means a response with a status field was read, whatever the status is; callers judge the
// code. On false, error holds the reason.
bool LoopbackHttpGet(const LoopbackTarget& target, int& status, std::string& body, std::string& error) {
    status = 0;
    body.clear();
    error.clear();
    bool v6 = target.host == "::1";
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "socket failed";
        return false;
    }
    // 1500 ms splits into 1 s and 500000 us. The limit holds for each socket call, not for the
    // whole exchange.
    timeval tv{kHttpTimeoutMs / 1000, (kHttpTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int rc;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(target.port);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(target.port);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        ::close(fd);
        error = "unreachable";
        return false;
    }
    std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: " + (v6 ? "[::1]" : "127.0.0.1") + ":" +
                          std::to_string(target.port) + "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            error = "send failed";
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    std::string response;
    char buf[4096];
    while (response.size() <= kHttpKeepLimit) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // The request asks for the connection to be closed, so the end of the stream marks the end
        // of the response. A time-out or error ends the loop too, and what has arrived is still
        // parsed.
        if (n <= 0) break;
        response.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t headEnd = response.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        error = "bad HTTP response";
        return false;
    }
    size_t space = response.find(' ');
    // Three characters must fit between the space and the end of the headers. In "HTTP/1.1 200 OK"
    // the space is at index 8, and atoi reads 200 from index 9.
    if (space == std::string::npos || space + 4 > headEnd) {
        error = "bad HTTP status";
        return false;
    }
    status = std::atoi(response.c_str() + space + 1);
    body = response.substr(headEnd + 4);
    return true;
}

AiPortPoller::~AiPortPoller() { Stop(); }

void AiPortPoller::Start() {
    // Joins a previous worker first, since assigning to a joinable std::thread ends the program.
    // stop_ is reset before the new thread starts, or Run could return at once.
    Stop();
    stop_ = false;
    thread_ = std::thread(&AiPortPoller::Run, this);
}

void AiPortPoller::Stop() {
    stop_ = true;
    {
        // Notifying under the mutex closes the gap between the worker's test of stop_ and its
        // sleep, so the wake-up is not lost. The lock is released before the join because the
        // worker needs it to finish.
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

void AiPortPoller::Configure(const std::string& pipePath, const std::string& tokenFolder,
                             const std::string& companionUrl) {
    std::lock_guard lock(mutex_);
    const std::string pipe = Trim(pipePath);
    const std::string folder = Trim(tokenFolder);
    // Only a flag is set here, because the worker uses activity_ without the lock; PollOnce does
    // the clearing at the start of its next round.
    if (pipe != pipePath_ || folder != tokenFolder_) forgetActivity_ = true;
    pipePath_ = pipe;
    tokenFolder_ = folder;
    companionUrl_ = Trim(companionUrl);
    pollRequested_ = true;
    wake_.notify_all();
}

void AiPortPoller::SetAutoPoll(bool on) {
    std::lock_guard lock(mutex_);
    autoPoll_ = on;
    if (on) pollRequested_ = true;
    wake_.notify_all();
}

void AiPortPoller::PollNow() {
    std::lock_guard lock(mutex_);
    pollRequested_ = true;
    wake_.notify_all();
}

AiPortStatus AiPortPoller::Snapshot() const {
    std::lock_guard lock(mutex_);
    return published_;
}

void AiPortPoller::Run() {
    while (!stop_) {
        bool round = false;
        {
            std::lock_guard lock(mutex_);
            if (pollRequested_) {
                // Cleared before the round, so a request made while it runs leads to another round
                // straight after.
                pollRequested_ = false;
                round = true;
            } else if (autoPoll_) {
                round = true;
            }
        }
        if (round) PollOnce();
        std::unique_lock lock(mutex_);
        auto deadline = std::chrono::steady_clock::now() + kRoundInterval;
        wake_.wait_until(lock, deadline, [&] { return stop_.load() || pollRequested_; });
    }
}

void AiPortPoller::PollOnce() {
    std::string pipePath, tokenFolder, url;
    {
        std::lock_guard lock(mutex_);
        pipePath = pipePath_;
        tokenFolder = tokenFolder_;
        url = companionUrl_;
        if (std::exchange(forgetActivity_, false)) activity_.Clear();
    }
    // In both state fields 0 means not configured, 1 offline, 2 refused or unusable, and 3
    // working.
    AiPortStatus s;
    s.agentDetail.clear();

    if (pipePath.empty() || tokenFolder.empty()) {
        s.agentState = 0;
        s.agentStateText = "Not configured";
        s.agentDetail = "Set socket path and token folder below.";
    } else {
        std::vector<uint8_t> bytes;
        bool isLink = false;
        // Never through a link: another user who planted one would choose the file the window sends as its token.
        if (!ReadFileBytesNoFollow(JoinPath(tokenFolder, "read.token"), kTokenFileLimit, bytes, isLink)) {
            // The token passes through bytes, raw and token, and each is wiped once the next copy
            // exists or the calls are done. bytes is wiped after a failed read too.
            WipeBytes(bytes);
            s.agentState = 1;
            s.agentStateText = "Offline";
            s.agentDetail =
                isLink ? "read.token is a symbolic link; it is not read." : "read.token not found in token folder.";
        } else {
            std::string raw(bytes.begin(), bytes.end());
            WipeBytes(bytes);
            std::string token = Trim(raw);
            WipeString(raw);
            if (token.empty()) {
                s.agentState = 2;
                s.agentStateText = "Token empty";
                s.agentDetail = "read.token is empty.";
            } else {
                // policy.get doubles as the connection test: the other two calls are made only
                // when it succeeds, and their failure leaves the state at Connected.
                AgentIpcReply r = AgentIpcCall(pipePath, token, "policy.get", "{}", "");
                if (r.ok) {
                    s.agentState = 3;
                    s.agentStateText = "Connected";
                    s.agentDetail = "Live local IPC connected.";
                    s.policyKnown = true;
                    s.maximumAmount = LeadingDigits(JsonFindField(r.resultJson, "maximum_amount"));
                    s.maximumFee = LeadingDigits(JsonFindField(r.resultJson, "maximum_fee"));
                    std::string daily = JsonFindField(r.resultJson, "daily_limit");
                    if (!daily.empty() && daily != "null") {
                        s.dailyLimitKnown = true;
                        s.dailyLimit = LeadingDigits(daily);
                    }
                    // Anything but a literal false counts as required, a missing field included.
                    s.requirePassword = JsonFindField(r.resultJson, "require_password") != "false";
                    s.allowedRecipientCount = CountArrayStrings(JsonArrayField(r.resultJson, "allowed_recipients"));

                    AgentIpcReply info = AgentIpcCall(pipePath, token, "wallet.info", "{}", "");
                    if (info.ok) s.walletAddress = Unquote(JsonFindField(info.resultJson, "address"));
                    AgentIpcReply audit = AgentIpcCall(pipePath, token, "audit.read", "{\"limit\":20}", "");
                    if (audit.ok) {
                        std::vector<AiAuditEvent> page = AuditEventsOf(JsonArrayField(audit.resultJson, "events"));
                        s.auditEventCount = page.size();
                        activity_.Merge(std::move(page));
                        s.recentEvents = activity_.Lines();
                    }
                } else if (!r.transportError.empty() || r.errorCode.empty()) {
                    s.agentState = 1;
                    s.agentStateText = "Offline";
                    s.agentDetail =
                        RedactToken(r.transportError.empty() ? "agent unreachable" : r.transportError, token);
                } else {
                    s.agentState = 2;
                    s.agentStateText = "Auth / policy error";
                    // AgentIpcCall refuses error texts that echo a token of 32 bytes or more;
                    // RedactToken also covers those of 6 to 31 before the agent's words are shown.
                    s.agentDetail = RedactToken(r.errorCode + ": " + r.errorMessage, token);
                }
            }
            WipeString(token);
        }
    }

    LoopbackTarget target;
    if (url.empty()) {
        s.companionState = 0;
        s.companionStateText = "Not configured";
        s.companionDetail = "Optional loopback URL (e.g. http://127.0.0.1:51280).";
    } else if (!ParseLoopbackUrl(url, target)) {
        s.companionState = 2;
        s.companionStateText = "Refused (not loopback)";
        s.companionDetail = "Only http://127.0.0.1, localhost, or [::1] URLs are allowed.";
    } else {
        int code = 0;
        std::string body, error;
        bool answered;
        if (target.path == "/") {
            LoopbackTarget status = target;
            status.path = "/status";
            answered = LoopbackHttpGet(status, code, body, error);
            // A server that answers 404 for /status is asked once more at the root.
            if (answered && code == 404) answered = LoopbackHttpGet(target, code, body, error);
        } else {
            answered = LoopbackHttpGet(target, code, body, error);
        }
        if (answered && code >= 200 && code <= 299) {
            s.companionState = 3;
            s.companionStateText = "Online";
            s.companionVersion = Unquote(JsonFindField(body, "version"));
            std::string text = Unquote(JsonFindField(body, "status"));
            s.companionDetail = !text.empty() ? "Status: " + text : "Loopback HTTP 200 OK";
        } else {
            s.companionState = 1;
            s.companionStateText = "Offline";
            // error is set when no usable response came; otherwise the status itself is shown,
            // such as HTTP 500.
            s.companionDetail = !error.empty() ? error : "HTTP " + std::to_string(code);
        }
    }

    std::lock_guard lock(mutex_);
    // s was built fresh for this round, so the running count is carried over from the last
    // published status while the lock is held.
    s.pollCount = published_.pollCount + 1;
    published_ = std::move(s);
}

}  // namespace tovu::gui
