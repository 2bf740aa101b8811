/*
 * Checks the text helpers, the folding of audit events into lines, and the poller that reads a
 * wallet agent and a companion service. The helper tests feed built JSON straight to the parsing
 * and merging functions. The poller tests switch automatic polling off, start the poller, set its
 * three addresses with Configure, and step it through RunOneRound, which returns a finished
 * round's snapshot for the expectations. Fake servers stand in for the two services and build
 * their answers from state that the test changes between rounds. Tests that use a token put it in
 * a read.token file in a temporary folder, so file, link and reply handling are exercised
 * together.
 */
#include "gui/shell/ai_port_poller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/shell/agent_client.h"
#include "tests/gui/shell/fake_agent.h"
#include "tests/support/fake_node.h"
#include "tests/support/temp_dir.h"

namespace tovu::gui {
namespace {

using namespace std::chrono_literals;

// A loopback HTTP server's handler answering GETs by path with a status code and body.
test::FakeNode::Handler Routes(std::map<std::string, std::pair<int, std::string>> routes) {
    // The table is moved into the closure, so the handler owns it and may outlive the argument
    // given here.
    return [routes = std::move(routes)](const std::string& request) {
        // The path lies between the method and the next space. For "GET /health HTTP/1.1" the
        // search from index 4 finds the space at 11, and 11 - 4 = 7 characters give "/health".
        const std::string path = request.substr(4, request.find(' ', 4) - 4);
        auto it = routes.find(path);
        // A path missing from the table answers 404 with an empty body, so a test lists just the
        // paths that should exist.
        const int code = it == routes.end() ? 404 : it->second.first;
        const std::string body = it == routes.end() ? "" : it->second.second;
        return "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
}

// Without a path the URL ends at the port, which ParseLoopbackUrl reads as "/".
std::string UrlOf(const test::FakeNode& companion, const std::string& path = "") {
    return "http://localhost:" + std::to_string(companion.Port()) + path;
}

// Asks for a round and waits until the poll count passes its earlier value, at most 500 x 10 ms,
// about five seconds. If that time runs out, the returned snapshot is still that of an earlier
// round, so expectations may then fail on old values rather than on a timeout message.
AiPortStatus RunOneRound(AiPortPoller& poller) {
    // The count is read before PollNow. Read afterwards, it could already include a quick round,
    // and the loop would wait for one more that nobody asked for.
    uint64_t before = poller.Snapshot().pollCount;
    poller.PollNow();
    for (int i = 0; i < 500; ++i) {
        AiPortStatus s = poller.Snapshot();
        if (s.pollCount > before) return s;
        std::this_thread::sleep_for(10ms);
    }
    return poller.Snapshot();
}

// One audit.read page as the first round of a run shows it, and the number of event objects in it.
std::vector<AiAuditEvent> ParseAuditEvents(const std::string& arrayText, uint64_t& count) {
    // The count is taken before the events are moved into Merge, and before folding. Eleven events
    // can therefore give a count of 11 and just five lines.
    std::vector<AiAuditEvent> events = AuditEventsOf(arrayText);
    count = events.size();
    AuditActivity activity;
    activity.Merge(std::move(events));
    return activity.Lines();
}

TEST(ParseLoopbackUrl, AcceptsOnlyLoopbackHttp) {
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"http://localhost:51280", true, "127.0.0.1", 51280, "/"},
        {" http://127.0.0.1/status ", true, "127.0.0.1", 80, "/status"},
        {"http://[::1]:9/x/y_z~.-", true, "::1", 9, "/x/y_z~.-"},
        {"http://LOCALHOST:1/", true, "127.0.0.1", 1, "/"},
        {"https://127.0.0.1/", false, "", 0, ""},
        {"http://example.com/", false, "", 0, ""},
        {"http://127.0.0.1/?q", false, "", 0, ""},
        {"http://user@127.0.0.1/", false, "", 0, ""},
        {"http://[::2]:1/", false, "", 0, ""},
        {"http://127.0.0.1:0/", false, "", 0, ""},
        {"http://127.0.0.1/a%20b", false, "", 0, ""},
        {"http:///", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        // A new target for each row keeps one row's result from satisfying the next.
        LoopbackTarget t;
        ASSERT_EQ(ParseLoopbackUrl(c.url, t), c.ok) << c.url;
        // For a refused URL the return value alone is checked; what the target holds then is left
        // open.
        if (!c.ok) continue;
        EXPECT_EQ(t.host, c.host) << c.url;
        EXPECT_EQ(t.port, c.port) << c.url;
        EXPECT_EQ(t.path, c.path) << c.url;
    }
}

TEST(AiPortText, RedactsTokensAndReadsArrays) {
    // Both occurrences of the nine-character token are replaced, not just the first. The
    // five-character one on the next line stays, since so short a token could match ordinary text.
    EXPECT_EQ(RedactToken("bad secret123 secret123", "secret123"), "bad [redacted] [redacted]");
    EXPECT_EQ(RedactToken("short abcde", "abcde"), "short abcde");
    // The second string holds an escaped quote followed by a closing bracket. A reader that
    // ignored string escapes would end the array there and count fewer than three.
    EXPECT_EQ(
        CountArrayStrings(JsonArrayField(R"({"allowed_recipients":["a","b\"]","c"],"x":1})", "allowed_recipients")),
        3u);
    EXPECT_EQ(CountArrayStrings(JsonArrayField(R"({"allowed_recipients":[]})", "allowed_recipients")), 0u);
    // A null field gives empty text, as it is no array.
    EXPECT_EQ(JsonArrayField(R"({"allowed_recipients":null})", "allowed_recipients"), "");

    // Seven events arrive in shuffled id order, so the newest-first result has to come from
    // sorting by id. The braces inside the action text check that objects are not split at a brace
    // within a string.
    std::string events = "[";
    for (int id : {3, 7, 1, 5, 2, 6, 4}) {
        if (events.size() > 1) events += ",";
        // Odd ids succeed and even ones fail, so the success flag can be checked against the id
        // after sorting.
        events += R"({"id":)" + std::to_string(id) + R"(,"timestamp":100,"action":"tx.prepare {x}","success":)" +
                  (id % 2 ? "true" : "false") + R"(,"proposal_id":"p"})";
    }
    events += "]";
    uint64_t count = 0;
    auto recent = ParseAuditEvents(events, count);
    EXPECT_EQ(count, 7u);
    // Lines gives five lines at most: from ids 7 to 1 it keeps 7, 6, 5, 4 and 3, while the count
    // above still says seven.
    ASSERT_EQ(recent.size(), 5u);
    EXPECT_EQ(recent[0].id, 7u);
    EXPECT_EQ(recent[4].id, 3u);
    EXPECT_EQ(recent[0].action, "tx.prepare {x}");
    EXPECT_TRUE(recent[0].success);
    EXPECT_FALSE(recent[1].success);
    EXPECT_TRUE(ParseAuditEvents("[]", count).empty());
    // The second call overwrites the count, so an empty page resets it rather than leaving 7 in
    // place.
    EXPECT_EQ(count, 0u);
}

// The window reads wallet.info every round, and each read is an event: a run of them is one line with its count,
// so the events between the runs stay in view.
TEST(AiPortText, FoldsConsecutiveReadsIntoOneLine) {
    const struct {
        uint64_t id;
        const char* action;
        bool success;
    } events[] = {{1, "read", true},     {2, "authorization", true}, {3, "read", true}, {4, "read", true},
                  {5, "read", true},     {6, "submission", true},    {7, "read", true}, {8, "capability-denied", false},
                  {9, "prepared", true}, {10, "read", true},         {11, "read", true}};
    std::string array = "[";
    for (const auto& e : events) {
        if (array.size() > 1) array += ",";
        array += R"({"id":)" + std::to_string(e.id) + R"(,"timestamp":7,"action":")" + e.action + R"(","success":)" +
                 (e.success ? "true" : "false") + "}";
    }
    array += "]";
    uint64_t count = 0;
    const std::vector<AiAuditEvent> lines = ParseAuditEvents(array, count);
    EXPECT_EQ(count, 11u);
    std::vector<std::string> texts;
    for (const AiAuditEvent& e : lines) texts.push_back(ActivityText(e));
    // Read from the newest: 11 and 10 fold into one line, 9, 8, 7 and 6 take a line each, and that
    // makes five. Events 1 to 5 fall off the end. Read 7 stands alone because 6 and 8 are not
    // reads.
    EXPECT_EQ(texts, (std::vector<std::string>{"#11  read x2", "#9  prepared", "#8  capability-denied", "#7  read",
                                               "#6  submission"}));
    // ActivityText does not show success, so the fold count and the failed event 8, which is the
    // third line, are checked on the structures themselves.
    EXPECT_EQ(lines[0].count, 2u);
    EXPECT_FALSE(lines[2].success);

    // A long run still leaves the rest of the list to what came before it.
    array = "[";
    // Ids 4 to 100 are one run of 97 reads, id 3 breaks it, and ids 2 and 1 form a run of two. The
    // limit applies to lines after folding; applied to events first, it would keep just ids 96 to
    // 100.
    for (uint64_t id = 1; id <= 100; ++id) {
        if (array.size() > 1) array += ",";
        array += R"({"id":)" + std::to_string(id) + R"(,"timestamp":7,"action":")" +
                 (id == 3 ? "authorization" : "read") + R"(","success":true})";
    }
    array += "]";
    texts.clear();
    for (const AiAuditEvent& e : ParseAuditEvents(array, count)) texts.push_back(ActivityText(e));
    EXPECT_EQ(texts, (std::vector<std::string>{"#100  read x97", "#3  authorization", "#2  read x2"}));
}

std::vector<std::string> TextsOf(const std::vector<AiAuditEvent>& lines) {
    std::vector<std::string> texts;
    for (const AiAuditEvent& e : lines) texts.push_back(ActivityText(e));
    return texts;
}

// The fixed default timestamp means that repeating an id with the same action and success repeats
// the whole event. Merge needs that to recognise an event it has already counted.
AiAuditEvent Event(uint64_t id, const char* action, bool success = true, uint64_t timestamp = 7) {
    AiAuditEvent e;
    e.id = id;
    e.timestamp = timestamp;
    e.action = action;
    e.success = success;
    return e;
}

// Pages overlap, since each is the newest events of the agent's trail: an event is counted once however many pages
// show it, and a page of another trail starts the lines afresh.
TEST(AiPortText, MergesEachPageIntoTheLinesSeenBefore) {
    struct Step {
        const char* what;
        std::vector<AiAuditEvent> page;
        std::vector<std::string> lines;
    };
    // The steps build on each other, so their order matters. In the fourth one the line "#8  read
    // x6" counts ids 2, 3, 4, 5, 7 and 8: the earlier reads are carried over, the doubled id 5
    // counts once, and the absent id 6 is not counted though the run passes over it.
    const std::vector<Step> steps = {
        {"the first page",
         {Event(2, "read"), Event(1, "authorization", false), Event(3, "read")},
         {"#3  read x2", "#1  authorization"}},
        {"the same page again",
         {Event(1, "authorization", false), Event(2, "read"), Event(3, "read")},
         {"#3  read x2", "#1  authorization"}},
        {"an overlapping page with new reads, one of them twice",
         {Event(2, "read"), Event(3, "read"), Event(4, "read"), Event(5, "read"), Event(5, "read")},
         {"#5  read x4", "#1  authorization"}},
        {"reads past the first page's reach",
         {Event(7, "read"), Event(8, "read"), Event(9, "prepared"), Event(10, "read")},
         {"#10  read", "#9  prepared", "#8  read x6", "#1  authorization"}},
        {"more lines than are shown",
         {Event(11, "submission"), Event(12, "read"), Event(13, "cancel"), Event(14, "read")},
         {"#14  read", "#13  cancel", "#12  read", "#11  submission", "#10  read"}},
        {"the newest event with other content: another trail",
         {Event(13, "cancel"), Event(14, "authentication", false)},
         {"#14  authentication", "#13  cancel"}},
        {"a trail that ends before the newest event: a log lost at a restart",
         {Event(1, "bootstrap"), Event(2, "read")},
         {"#2  read", "#1  bootstrap"}},
        {"an empty page: no trail that holds these events", {}, {}},
        {"then a page of its own", {Event(4, "read")}, {"#4  read"}},
    };
    // One object lives through all the steps, as it does across the poller's rounds. A new one for
    // each step would test single pages and no merging.
    AuditActivity activity;
    for (const Step& step : steps) {
        activity.Merge(step.page);
        EXPECT_EQ(TextsOf(activity.Lines()), step.lines) << step.what;
    }
}

TEST(AiPortPoller, ReportsTheAgentStates) {
    test::TempDir dir;
    // The process id keeps test programs running at the same time from sharing a pipe name.
    const std::string pipe = "\\\\.\\pipe\\tovu-gui-ai-" + std::to_string(::getpid());
    const std::string token(64, 'a');
    // Atomic, so the test can flip it while the agent's handler reads it on another thread.
    std::atomic<bool> serve{false};
    test::FakeAgent agent(pipe, [&](const std::string& envelope) {
        JsonValue v;
        ParseSingleJsonObject(envelope, v);
        // The request id is copied into the reply so that the client can match the two.
        std::string id = v.Member("id")->text;
        std::string method = v.Member("method")->text;
        std::string head = R"({"version":1,"id":")" + id + R"(",)";
        // Until the flag is set, whatever the method, the answer is a refusal. Its message holds
        // ten letters of the 64-letter token, a part and not the whole.
        if (!serve)
            return test::FrameOf(head + R"("ok":false,"error":{"code":"unauthorized","message":"token )" +
                                 std::string(10, 'a') + R"("}})");
        if (method == "policy.get")
            return test::FrameOf(head + R"("ok":true,"result":{"maximum_amount":500,"maximum_fee":20,)"
                                        R"("allowed_recipients":["x","y","z"]}})");
        if (method == "wallet.info") return test::FrameOf(head + R"("ok":true,"result":{"address":"t7addr"}})");
        // Whatever is neither policy.get nor wallet.info is answered as audit.read.
        return test::FrameOf(head + R"("ok":true,"result":{"events":[{"id":1,"timestamp":5,)"
                                    R"("action":"token.rotate","success":true}]}})");
    });
    ASSERT_TRUE(agent.Ok());
    AiPortPoller poller;
    // With automatic polling off, the test decides when to ask for a round and can change one
    // thing before it, so the reported state follows from that change.
    poller.SetAutoPoll(false);
    poller.Start();

    // An empty pipe path means not configured, even though a token folder is given.
    poller.Configure("", dir.Path().string(), "");
    AiPortStatus s = RunOneRound(poller);
    EXPECT_EQ(s.agentState, 0);
    EXPECT_EQ(s.agentStateText, "Not configured");
    EXPECT_EQ(s.companionState, 0);

    // With a pipe but no token file the state is 1, and the detail names the missing file.
    poller.Configure(pipe, dir.Path().string(), "");
    s = RunOneRound(poller);
    EXPECT_EQ(s.agentState, 1);
    EXPECT_EQ(s.agentDetail, "read.token not found in token folder.");

    // A token file in another place, reached through a link planted in the token folder, is never read.
    std::ofstream(dir.Sub("elsewhere")) << token << "\n";
    std::filesystem::create_symlink(dir.Sub("elsewhere"), dir.Sub("read.token"));
    s = RunOneRound(poller);
    EXPECT_EQ(s.agentState, 1);
    EXPECT_EQ(s.agentDetail, "read.token is a symbolic link; it is not read.");
    EXPECT_EQ(agent.LastEnvelope(), "");
    // The link has to go before the next write. Otherwise the stream would follow it and write
    // into the other file, leaving read.token a link.
    std::filesystem::remove(dir.Sub("read.token"));

    // A file of nothing but blanks counts as an empty token, which is state 2, unlike the missing
    // file's state 1.
    std::ofstream(dir.Sub("read.token")) << " \n\t";
    s = RunOneRound(poller);
    EXPECT_EQ(s.agentState, 2);
    EXPECT_EQ(s.agentStateText, "Token empty");

    std::ofstream(dir.Sub("read.token")) << token << "\n";
    s = RunOneRound(poller);
    EXPECT_EQ(s.agentState, 2);
    EXPECT_EQ(s.agentStateText, "Auth / policy error");
    // The detail joins the error code and its message. The ten letters stay because redaction
    // looks for the whole token.
    EXPECT_EQ(s.agentDetail, "unauthorized: token aaaaaaaaaa");
    // The last request the agent saw is policy.get, so the round asked nothing more after that
    // refusal.
    EXPECT_EQ(agent.LastEnvelope().find(R"("method":"policy.get")") != std::string::npos, true);

    serve = true;
    s = RunOneRound(poller);
    poller.Stop();
    EXPECT_EQ(s.agentState, 3);
    EXPECT_EQ(s.agentDetail, "Live local IPC connected.");
    EXPECT_TRUE(s.policyKnown);
    EXPECT_EQ(s.maximumAmount, 500u);
    EXPECT_EQ(s.maximumFee, 20u);
    // The policy reply has no daily limit, and the status says so instead of showing zero as a
    // limit. It is also silent about a password, and the status then reports that one is required.
    EXPECT_FALSE(s.dailyLimitKnown);
    EXPECT_TRUE(s.requirePassword);
    EXPECT_EQ(s.allowedRecipientCount, 3u);
    EXPECT_EQ(s.walletAddress, "t7addr");
    EXPECT_EQ(s.auditEventCount, 1u);
    ASSERT_EQ(s.recentEvents.size(), 1u);
    EXPECT_EQ(s.recentEvents[0].action, "token.rotate");
}

// An agent that keeps its trail as the real one does: each wallet.info is a "read" event, and audit.read answers
// the newest events up to the limit, oldest first.
class TrailAgent {
  public:
    explicit TrailAgent(const std::string& pipe)
        : agent_(pipe, [this](const std::string& envelope) { return Answer(envelope); }) {}
    bool Ok() const { return agent_.Ok(); }
    // Takes the lock itself, so it must be called without holding it: std::mutex is not recursive.
    void Append(const std::string& action, bool success) {
        std::lock_guard lock(mutex_);
        trail_.push_back({nextId_++, action, success});
    }
    // A start whose log could not be read: the ids begin again.
    void LoseTheLog() {
        std::lock_guard lock(mutex_);
        // Ids start at 1 again, so later entries reuse ids the poller may have seen with other
        // content.
        trail_.clear();
        nextId_ = 1;
    }

  private:
    struct Entry {
        uint64_t id;
        std::string action;
        bool success;
    };

    std::string Answer(const std::string& envelope) {
        JsonValue v;
        if (!ParseSingleJsonObject(envelope, v)) return "";
        // The head stops after "result":, so each answer adds its own object and the brace that
        // closes the envelope.
        const std::string head = R"({"version":1,"id":")" + v.Member("id")->text + R"(","ok":true,"result":)";
        const std::string method = v.Member("method")->text;
        if (method == "policy.get") return test::FrameOf(head + R"({"maximum_amount":500,"maximum_fee":20}})");
        if (method == "wallet.info") {
            // Recorded before the reply is sent, so an audit.read that follows in the same round
            // already includes this read. It also comes before Answer takes the lock further down,
            // which Append needs for itself.
            Append("read", true);
            return test::FrameOf(head + R"({"address":"t7addr"}})");
        }
        const size_t limit = std::stoul(v.Member("params")->Member("limit")->text);
        std::lock_guard lock(mutex_);
        std::string events;
        // Starts at the newest entries the limit allows. With 26 entries and a limit of 20 it
        // begins at index 6, which is id 7. The comparison comes first because the subtraction is
        // unsigned and would wrap for a shorter trail.
        for (size_t i = trail_.size() > limit ? trail_.size() - limit : 0; i < trail_.size(); ++i) {
            if (!events.empty()) events += ",";
            // The timestamp is constant, so an entry looks the same on each page that carries it
            // and merges as the same event.
            events += R"({"id":)" + std::to_string(trail_[i].id) + R"(,"timestamp":1767225600,"action":")" +
                      trail_[i].action + R"(","success":)" + (trail_[i].success ? "true" : "false") +
                      R"(,"proposal_id":")" + std::string(64, '0') + R"("})";
        }
        return test::FrameOf(head + R"({"events":[)" + events + "]}}");
    }

    std::mutex mutex_;
    std::vector<Entry> trail_;
    uint64_t nextId_ = 1;
    // Declared last because its handler uses the members above: they exist before it can be
    // called, and it is destroyed before they are.
    test::FakeAgent agent_;
};

// The window's own polling adds a read every round and the agent answers only its newest 20 events: the failed
// authorization must stay on the page however many rounds pass.
TEST(AiPortPoller, KeepsTheAgentsEventsInViewWhateverItsOwnReadsAdd) {
    test::TempDir dir;
    std::ofstream(dir.Sub("read.token")) << std::string(64, 'a') << "\n";
    const std::string pipe = "\\\\.\\pipe\\tovu-gui-trail-" + std::to_string(::getpid());
    TrailAgent agent(pipe);
    ASSERT_TRUE(agent.Ok());
    // Added before the first round, so it has id 1 and the polling's own reads follow it.
    agent.Append("authorization", false);
    AiPortPoller poller;
    poller.SetAutoPoll(false);
    poller.Start();
    poller.Configure(pipe, dir.Path().string(), "");
    AiPortStatus s;
    // The 25 rounds add reads 2 to 26. The last page covers ids 7 to 26, so the authorization and
    // the first five reads are known just from earlier pages.
    for (int round = 0; round < 25; ++round) s = RunOneRound(poller);
    // This counts the events on the last page, which the limit holds at 20, while the lines below
    // cover all 26.
    EXPECT_EQ(s.auditEventCount, 20u);
    EXPECT_EQ(TextsOf(s.recentEvents), (std::vector<std::string>{"#26  read x25", "#1  authorization"}));
    ASSERT_EQ(s.recentEvents.size(), 2u);
    EXPECT_FALSE(s.recentEvents[1].success);

    // What an agent showed is not the activity of the next one, nor of the same one once its log is lost.
    agent.LoseTheLog();
    // The new trail holds the bootstrap as 1 and the round's read as 2. It ends before the held
    // newest event, 26, so the old lines are dropped.
    agent.Append("bootstrap", true);
    s = RunOneRound(poller);
    EXPECT_EQ(TextsOf(s.recentEvents), (std::vector<std::string>{"#2  read", "#1  bootstrap"}));
    const std::string otherPipe = pipe + "-b";
    TrailAgent other(otherPipe);
    ASSERT_TRUE(other.Ok());
    // Its newest event is the one the page holds; the one before is not.
    other.Append("authorization", false);
    other.Append("read", true);
    poller.Configure(otherPipe, dir.Path().string(), "");
    s = RunOneRound(poller);
    EXPECT_EQ(TextsOf(s.recentEvents), (std::vector<std::string>{"#3  read x2", "#1  authorization"}));
    poller.Stop();
}

TEST(AiPortPoller, ProbesTheCompanion) {
    AiPortPoller poller;
    poller.SetAutoPoll(false);
    poller.Start();
    {
        // The handler writes the status line and headers itself, and the raw option goes with
        // that. As "/" is the one path served, state 3 shows that the probe goes on to it when
        // /status is missing.
        test::FakeNode companion(Routes({{"/", {200, R"({"version":"2.1","status":"ready"})"}}}),  // /status is 404
                                 {.raw = true});
        poller.Configure("", "", UrlOf(companion));
        AiPortStatus s = RunOneRound(poller);
        EXPECT_EQ(s.companionState, 3);
        EXPECT_EQ(s.companionVersion, "2.1");
        EXPECT_EQ(s.companionDetail, "Status: ready");
    }
    {
        // A companion that answers with an error code is state 1, with the code as the detail,
        // which sets it apart from a refused address.
        test::FakeNode companion(Routes({{"/health", {503, "{}"}}}), {.raw = true});
        poller.Configure("", "", UrlOf(companion, "/health"));
        AiPortStatus s = RunOneRound(poller);
        EXPECT_EQ(s.companionState, 1);
        EXPECT_EQ(s.companionDetail, "HTTP 503");
    }
    // The address is refused for its scheme, so the state is 2 and no server is needed here.
    poller.Configure("", "", "https://127.0.0.1/");
    AiPortStatus s = RunOneRound(poller);
    EXPECT_EQ(s.companionState, 2);
    EXPECT_EQ(s.companionStateText, "Refused (not loopback)");
    poller.Stop();
}

}  // namespace
}  // namespace tovu::gui

namespace tovu::gui {
namespace {

// An agent that repeats the token in its refusal: a short token is redacted from the detail, a full-length one
// makes the client refuse the whole reply, so the token never reaches the page either way.
TEST(AiPortPoller, NeverShowsTheTokenInADetail) {
    test::TempDir dir;
    const std::string pipe = "\\\\.\\pipe\\tovu-gui-redact-" + std::to_string(::getpid());
    // The handler repeats whatever token the request carried, so the reply always matches the file
    // written for that round.
    std::string token;
    test::FakeAgent agent(pipe, [&](const std::string& envelope) {
        JsonValue v;
        ParseSingleJsonObject(envelope, v);
        std::string echoed = v.Member("token")->text;
        return test::FrameOf(R"({"version":1,"id":")" + v.Member("id")->text +
                             R"(","ok":false,"error":{"code":"unauthorized","message":"bad token )" + echoed +
                             R"("}})");
    });
    ASSERT_TRUE(agent.Ok());
    AiPortPoller poller;
    poller.SetAutoPoll(false);
    poller.Start();
    poller.Configure(pipe, dir.Path().string(), "");
    for (size_t length : {20u, 64u}) {
        token = std::string(length, 'c');
        // The temporary stream closes at the end of the statement, so the token is on disk before
        // the round starts. Opening it again for the second length replaces the first token.
        std::ofstream(dir.Sub("read.token")) << token;
        AiPortStatus s = RunOneRound(poller);
        EXPECT_EQ(s.agentDetail.find(token), std::string::npos) << length;
        // With 20 characters the refusal is read and the token in it replaced, which gives state
        // 2. With 64 the reply is thrown away as a whole, so the agent's own error text is lost
        // and the state is 1.
        if (length == 20) {
            EXPECT_EQ(s.agentState, 2);
            EXPECT_EQ(s.agentDetail, "unauthorized: bad token [redacted]");
        } else {
            EXPECT_EQ(s.agentState, 1);
            EXPECT_EQ(s.agentDetail, "invalid response");
        }
    }
    poller.Stop();
}

}  // namespace
}  // namespace tovu::gui
