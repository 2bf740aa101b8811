// The desktop wallet's readers of what the wallet agent and the assistant's status port answer: the agent client
// over its real local socket and the loopback HTTP reader over a real TCP connection, each to a stand-in server in
// this process that answers with the input, and then the field readers the assistant-port poller applies to the
// replies. The first input byte picks the reader (and, for the agent, whether the stand-in frames the rest or sends
// it as it is); the rest is the reply.
//
// Besides not crashing: an accepted agent reply is exactly one JSON value of the reply, an error reply carries a
// code and neither ever the bearer token; every failure names itself; the audit list holds the 5 highest ids in
// order; and a redacted text never shows the token.
#include "fuzz/agent_replies.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/platform/local_socket.h"
#include "core/platform/steady_clock.h"
#include "gui/shell/agent_client.h"
#include "gui/shell/ai_port_poller.h"
#include "gui/shell/text_util.h"

namespace tovu::fuzz {
namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

constexpr int64_t kServeDeadlineNs = 2000000000;

// What the stand-ins send next; the reader under test is blocked in its exchange while they do.
class ReplyBox {
  public:
    void Set(std::string reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }
    std::string Get() const {
        std::lock_guard lock(mutex_);
        return reply_;
    }

  private:
    mutable std::mutex mutex_;
    std::string reply_;
};

ReplyBox& Box() {
    static ReplyBox box;
    return box;
}

// The agent's side of one exchange: the whole request frame in, the reply out, then the connection closed so a
// short reply ends the client's read at once.
void ServeAgent(LocalListener& listener) {
    for (;;) {
        int client = -1;
        if (AcceptLocalClient(listener, -1, 1000, client) != 1) continue;
        const int64_t deadline = SteadyNowNs() + kServeDeadlineNs;
        unsigned char head[4];
        if (LocalTransferWithStop(client, -1, head, 4, false, deadline)) {
            const uint32_t length =
                uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 | head[3];
            std::string request(length, '\0');
            if (length <= 65536 && LocalTransferWithStop(client, -1, request.data(), length, false, deadline)) {
                std::string reply = Box().Get();
                LocalTransferWithStop(client, -1, reply.data(), reply.size(), true, deadline);
            }
        }
        CloseLocalSocket(client);
    }
}

// The status port's side: the request head in, the reply out, then closed.
void ServeHttp(int listener) {
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        const std::string reply = Box().Get();
        for (size_t sent = 0; sent < reply.size();) {
            const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(client, SHUT_WR);
        // Drains until the reader closes, so that no reset takes the reply away from it.
        while (::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(client);
    }
}

struct StandIns {
    gui::LoopbackTarget status{"127.0.0.1", 0, "/status"};
};

const StandIns& Servers() {
    static const StandIns servers = [] {
        StandIns s;
        static char folder[] = "/tmp/tovu-fuzz-XXXXXX";
        Require(::mkdtemp(folder) != nullptr);
        ::setenv("XDG_RUNTIME_DIR", folder, 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        std::string path;
        Require(LocalPipePath(kAgentRepliesPipe, path));
        // Never destroyed: the serving thread outlives every static.
        auto* listener = new LocalListener;
        Require(listener->Open(path) == LocalListenResult::Ok);
        std::thread(ServeAgent, std::ref(*listener)).detach();

        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        Require(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 4) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        s.status.port = ntohs(address.sin_port);
        std::thread(ServeHttp, fd).detach();
        return s;
    }();
    return servers;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

void CheckAuditEvents(const std::string& result) {
    uint64_t count = 99;
    const std::vector<gui::AiAuditEvent> events = gui::ParseAuditEvents(gui::JsonArrayField(result, "events"), count);
    Require(events.size() <= 5 && events.size() <= count);
    for (size_t i = 1; i < events.size(); ++i) Require(events[i - 1].id >= events[i].id);
}

// The fields the poller reads from the policy, wallet and audit replies.
void ReadPolicyFields(const std::string& result) {
    (void)gui::LeadingDigits(gui::JsonFindField(result, "maximum_amount"));
    (void)gui::LeadingDigits(gui::JsonFindField(result, "maximum_fee"));
    (void)gui::LeadingDigits(gui::JsonFindField(result, "daily_limit"));
    (void)gui::JsonFindField(result, "require_password");
    const std::string recipients = gui::JsonArrayField(result, "allowed_recipients");
    Require(recipients.empty() ||
            (recipients.front() == '[' && recipients.back() == ']' && Contains(result, recipients)));
    Require(gui::CountArrayStrings(recipients) <= recipients.size() / 2);
    (void)gui::Unquote(gui::JsonFindField(result, "address"));
    CheckAuditEvents(result);
}

void CheckAgentReply(std::string_view input, bool framed) {
    std::string reply;
    if (framed) {
        const auto n = static_cast<uint32_t>(input.size());
        reply = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                 static_cast<char>(n)};
    }
    reply.append(input);
    Box().Set(reply);
    const std::string token(kAgentRepliesToken);
    const gui::AgentIpcReply r =
        gui::AgentIpcCall(std::string(kAgentRepliesPipe), token, "policy.get", "{}", std::string(kAgentRepliesId));
    Require(r.id == kAgentRepliesId);
    if (r.ok) {
        Require(r.transportError.empty() && r.errorCode.empty() && r.errorMessage.empty());
        Require(!r.resultJson.empty() && Contains(reply, r.resultJson) && !Contains(r.resultJson, token));
        gui::JsonValue value;
        gui::JsonParser parser{r.resultJson, 0};
        Require(parser.Parse(value, 1) && parser.offset == r.resultJson.size());
        ReadPolicyFields(r.resultJson);
    } else if (r.transportError.empty()) {
        Require(r.resultJson.empty() && !r.errorCode.empty() && r.errorCode.size() <= 128 &&
                r.errorMessage.size() <= 4096);
        Require(!Contains(r.errorCode, token) && !Contains(r.errorMessage, token));
    } else {
        Require(r.resultJson.empty() && r.errorCode.empty());
    }
    const std::string detail = r.errorCode + ": " + r.errorMessage + std::string(input);
    Require(!Contains(gui::RedactToken(detail, token), token));
}

void CheckStatusReply(std::string_view input) {
    Box().Set(std::string(input));
    int code = -1;
    std::string body = "stale";
    std::string error = "stale";
    if (!gui::LoopbackHttpGet(Servers().status, code, body, error)) {
        Require(!error.empty() && body.empty());
        return;
    }
    Require(error.empty());
    const size_t head = input.find("\r\n\r\n");
    Require(head != std::string_view::npos && input.substr(head + 4).starts_with(body));
    (void)gui::Unquote(gui::JsonFindField(body, "version"));
    (void)gui::Unquote(gui::JsonFindField(body, "status"));
}

}  // namespace
}  // namespace tovu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovu::fuzz;
    (void)Servers();
    if (size == 0) return 0;
    const std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (static_cast<AgentRepliesReader>(data[0] % kAgentRepliesReaderCount)) {
        case AgentRepliesReader::FramedAgent:
            CheckAgentReply(reply, true);
            break;
        case AgentRepliesReader::RawAgent:
            CheckAgentReply(reply, false);
            break;
        case AgentRepliesReader::StatusPort:
            CheckStatusReply(reply);
            break;
    }
    return 0;
}
