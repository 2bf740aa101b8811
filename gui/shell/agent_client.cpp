/*
 * Carries one request to the wallet agent over a local socket and turns the answer into an
 * AgentIpcReply. AgentIpcCall checks its arguments, wraps them in a JSON envelope, connects,
 * checks the peer, sends a length-prefixed frame and reads one back. The recursive parser serves
 * both directions: it proves that params is a single object before it is spliced into the
 * envelope, and it checks the shape of the reply. Parsed values keep their byte offsets, which is
 * how the result is cut from the body unchanged. Calls share only the atomic request counter.
 */
#include "gui/shell/agent_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/platform/local_socket.h"

namespace tovu::gui {

namespace {

// The root is depth 0, so a value at depth 32 is still parsed and one at 33 is refused. This
// bounds the recursion of Parse on a reply of up to 2 MiB.
constexpr int kMaxDepth = 32;
// Applies to the finished envelope: params of exactly 65536 bytes pass their own length test but
// fail here once the other fields are added.
constexpr size_t kMaxEnvelope = 65536;
constexpr size_t kMaxReplyFrame = 2097152;
constexpr int32_t kStepTimeoutMs = 1500;
constexpr size_t kChunk = 65536;

// Atomic so that calls on different threads draw different numbers; the process id in a generated
// id separates processes.
std::atomic<uint64_t> gRequestCounter{1};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool HasControlByte(std::string_view text) {
    // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative and
    // count as control bytes.
    for (unsigned char c : text) {
        if (c < 0x20) return true;
    }
    return false;
}

bool PipeNameIsSafe(std::string_view path) {
    constexpr std::string_view kPrefix = "\\\\.\\pipe\\";
    // The prefix has 9 characters, so 1 to 191 remain for the name. A slash or a further backslash
    // in the name is refused by the character test below.
    if (path.size() <= kPrefix.size() || path.size() > 200 || path.substr(0, kPrefix.size()) != kPrefix) return false;
    for (char c : path.substr(kPrefix.size())) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

// Moves exactly `count` bytes in chunks; each chunk may take up to the socket's 1.5 s time-out.
bool PipeTransfer(int fd, char* buffer, size_t count, bool write) {
    size_t done = 0;
    while (done < count) {
        size_t n = std::min(kChunk, count - done);
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would
        // end the process. Either call may move fewer than n bytes, so done advances by the count
        // returned.
        ssize_t r = write ? ::send(fd, buffer + done, n, MSG_NOSIGNAL) : ::recv(fd, buffer + done, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

bool Contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

bool JsonValue::HasExactlyKeys(const std::vector<std::string_view>& keys) const {
    // Equal counts plus every listed key present leave no room for an extra one, since the parser
    // refuses repeated keys and the callers list distinct ones. Order does not matter.
    if (type != Object || members.size() != keys.size()) return false;
    for (std::string_view k : keys) {
        if (Member(k) == nullptr) return false;
    }
    return true;
}

const JsonValue* JsonValue::Member(std::string_view key) const {
    for (const auto& [k, v] : members) {
        if (k == key) return v.get();
    }
    return nullptr;
}

// Reads one value at offset and leaves offset just past it, calling itself for nested values. On
// failure offset and value are left part-way, so callers give up on the whole text.
bool JsonParser::Parse(JsonValue& value, int depth) {
    if (depth > kMaxDepth) return false;
    while (offset < text.size() && IsSpace(text[offset])) ++offset;
    if (offset >= text.size()) return false;
    value = JsonValue{};
    value.begin = offset;
    char c = text[offset];
    auto parseString = [&](std::string& out) {
        if (offset >= text.size() || text[offset] != '"') return false;
        ++offset;
        while (offset < text.size()) {
            unsigned char ch = static_cast<unsigned char>(text[offset]);
            if (ch == '"') {
                ++offset;
                return true;
            }
            if (ch < 0x20) return false;
            if (ch == '\\') {
                if (offset + 1 >= text.size()) return false;
                char e = text[offset + 1];
                if (e != '"' && e != '/' && e != '\\') return false;
                out.push_back(e);
                offset += 2;
                continue;
            }
            out.push_back(static_cast<char>(ch));
            ++offset;
        }
        return false;
    };
    if (c == '"') {
        value.type = JsonValue::String;
        if (!parseString(value.text)) return false;
    } else if (c >= '0' && c <= '9') {
        // The digits are kept as text, so a long run cannot overflow. For 1.5 inside an array the
        // run stops after 1, and the array then fails on the dot where it wants a comma or its
        // close.
        value.type = JsonValue::Number;
        while (offset < text.size() && text[offset] >= '0' && text[offset] <= '9') value.text.push_back(text[offset++]);
    } else if (c == '{' || c == '[') {
        bool object = c == '{';
        value.type = object ? JsonValue::Object : JsonValue::Array;
        char close = object ? '}' : ']';
        ++offset;
        while (offset < text.size() && IsSpace(text[offset])) ++offset;
        if (offset < text.size() && text[offset] == close) {
            ++offset;
        } else {
            for (;;) {
                std::string key;
                if (object) {
                    while (offset < text.size() && IsSpace(text[offset])) ++offset;
                    if (!parseString(key)) return false;
                    if (value.Member(key) != nullptr) return false;
                    while (offset < text.size() && IsSpace(text[offset])) ++offset;
                    if (offset >= text.size() || text[offset] != ':') return false;
                    ++offset;
                }
                auto child = std::make_unique<JsonValue>();
                if (!Parse(*child, depth + 1)) return false;
                if (object) {
                    value.members.emplace_back(std::move(key), std::move(child));
                } else {
                    value.elements.push_back(std::move(child));
                }
                while (offset < text.size() && IsSpace(text[offset])) ++offset;
                if (offset >= text.size()) return false;
                if (text[offset] == ',') {
                    // After a comma another item must follow: in [1,] the next Parse meets the
                    // bracket and fails, and in {"a":1,} parseString meets the brace.
                    ++offset;
                    continue;
                }
                if (text[offset] != close) return false;
                ++offset;
                break;
            }
        }
    } else {
        static constexpr std::string_view kLiterals[] = {"true", "false", "null"};
        bool matched = false;
        for (std::string_view lit : kLiterals) {
            if (text.substr(offset, lit.size()) == lit) {
                value.type = lit == "null" ? JsonValue::Null : JsonValue::Boolean;
                value.text = std::string(lit);
                offset += lit.size();
                matched = true;
                break;
            }
        }
        if (!matched) return false;
    }
    value.end = offset;
    return true;
}

bool ParseSingleJsonObject(std::string_view text, JsonValue& value) {
    JsonParser parser{text, 0};
    if (!parser.Parse(value, 0) || value.type != JsonValue::Object) return false;
    while (parser.offset < text.size() && IsSpace(text[parser.offset])) ++parser.offset;
    return parser.offset == text.size();
}

std::string EscapeJsonQuotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // For example a"b\c becomes a\"b\\c. Control bytes pass through unchanged, which is why
        // AgentIpcCall refuses them beforehand.
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

void SetInvalidResponse(AgentIpcReply& reply) {
    reply.ok = false;
    reply.resultJson.clear();
    reply.errorCode.clear();
    reply.errorMessage.clear();
    reply.transportError = "invalid response";
}

// Three outcomes can be told apart: ok with resultJson, an agent error with errorCode set and
// transportError empty, and any other failure with transportError set.
AgentIpcReply AgentIpcCall(const std::string& pipePath, const std::string& token, const std::string& method,
                           const std::string& params, const std::string& id) {
    AgentIpcReply reply;
    reply.id = !id.empty() ? id : "ipc-" + std::to_string(::getpid()) + "-" + std::to_string(gRequestCounter++);

    JsonValue paramsValue;
    if (token.size() > 256 || HasControlByte(token) || method.empty() || method.size() > 64 || HasControlByte(method) ||
        reply.id.size() > 128 || HasControlByte(reply.id) || params.empty() || params.size() > 65536 ||
        !ParseSingleJsonObject(params, paramsValue)) {
        reply.transportError = "invalid request";
        return reply;
    }
    std::string envelope = "{\"version\":1,\"id\":\"" + EscapeJsonQuotes(reply.id) + "\",\"method\":\"" +
                           EscapeJsonQuotes(method) + "\",\"token\":\"" + EscapeJsonQuotes(token) +
                           "\",\"params\":" + params + "}";
    if (envelope.size() > kMaxEnvelope) {
        reply.transportError = "request too large";
        return reply;
    }
    if (!PipeNameIsSafe(pipePath)) {
        reply.transportError = "unsafe socket path";
        return reply;
    }
    if (!LocalPipeNameFits(pipePath)) {
        reply.transportError = LocalPipeNameTooLongText();
        return reply;
    }
    int fd = ConnectLocalPipe(pipePath, kStepTimeoutMs);
    if (fd < 0) {
        reply.transportError = "connect failed";
        return reply;
    }
    // For use between connecting and the CloseLocalSocket that follows the reads; after that the
    // descriptor is closed, so later failures return directly.
    auto fail = [&](const char* text) {
        CloseLocalSocket(fd);
        reply.transportError = text;
        return reply;
    };
    // The socket's far end must run as this user before a byte (the token) is written to it.
    if (!LocalPeerIsCurrentUser(fd)) return fail("peer validation failed");

    std::string frame(4, '\0');
    // The length goes out high byte first: 300 is sent as 00 00 01 2C.
    uint32_t n = static_cast<uint32_t>(envelope.size());
    frame[0] = static_cast<char>(n >> 24);
    frame[1] = static_cast<char>(n >> 16);
    frame[2] = static_cast<char>(n >> 8);
    frame[3] = static_cast<char>(n);
    frame += envelope;
    if (!PipeTransfer(fd, frame.data(), frame.size(), true)) return fail("write failed");

    unsigned char head[4];
    if (!PipeTransfer(fd, reinterpret_cast<char*>(head), 4, false)) return fail("truncated response");
    uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
    // Checked before the body is allocated, so the peer's number cannot ask for more than 2 MiB.
    if (length < 1 || length > kMaxReplyFrame) return fail("invalid response frame");
    std::string body(length, '\0');
    if (!PipeTransfer(fd, body.data(), length, false)) return fail("invalid response frame");
    CloseLocalSocket(fd);

    JsonValue root;
    if (!ParseSingleJsonObject(body, root)) {
        SetInvalidResponse(reply);
        return reply;
    }
    const JsonValue* version = root.Member("version");
    const JsonValue* rid = root.Member("id");
    const JsonValue* ok = root.Member("ok");
    auto versionIsOne = [&] {
        if (version == nullptr || version->type != JsonValue::Number) return false;
        // Leading zeros are allowed: 001 counts as 1, while 0 or 00 leaves nothing to compare and
        // fails.
        size_t i = version->text.find_first_not_of('0');
        return i != std::string::npos && version->text.substr(i) == "1";
    };
    if (!versionIsOne() || rid == nullptr || rid->type != JsonValue::String || rid->text != reply.id || ok == nullptr ||
        ok->type != JsonValue::Boolean) {
        SetInvalidResponse(reply);
        return reply;
    }
    bool revealsToken = false;
    if (ok->text == "true") {
        if (!root.HasExactlyKeys({"version", "id", "ok", "result"})) {
            SetInvalidResponse(reply);
            return reply;
        }
        const JsonValue* result = root.Member("result");
        // begin and end index the text that was parsed, so they are valid for body alone; white
        // space around the value is left out.
        std::string resultJson = body.substr(result->begin, result->end - result->begin);
        revealsToken = token.size() >= 32 && Contains(resultJson, token);
        if (revealsToken) {
            SetInvalidResponse(reply);
            return reply;
        }
        reply.ok = true;
        reply.resultJson = std::move(resultJson);
        return reply;
    }
    const JsonValue* error = root.Member("error");
    // The root test runs first and short-circuits, so error is non-null when it is dereferenced.
    // If it is not an object, its own key test is false.
    if (!root.HasExactlyKeys({"version", "id", "ok", "error"}) || !error->HasExactlyKeys({"code", "message"})) {
        SetInvalidResponse(reply);
        return reply;
    }
    const JsonValue* code = error->Member("code");
    const JsonValue* message = error->Member("message");
    if (code->type != JsonValue::String || message->type != JsonValue::String || code->text.empty() ||
        code->text.size() > 128 || message->text.size() > 4096 ||
        (token.size() >= 32 && (Contains(code->text, token) || Contains(message->text, token)))) {
        SetInvalidResponse(reply);
        return reply;
    }
    reply.errorCode = code->text;
    reply.errorMessage = message->text;
    return reply;
}

}  // namespace tovu::gui
