#pragma once
// The desktop wallet as an ordinary local client of the wallet agent: one connection per request, one framed JSON
// request and one framed reply, the agent's socket checked to belong to the current user before anything is sent,
// and the reply's envelope checked strictly (never one that echoes the bearer token).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovu::gui {

struct AgentIpcReply {
    bool ok = false;
    std::string id;
    std::string resultJson;  // the exact bytes of the reply's "result" value
    std::string errorCode;
    std::string errorMessage;
    std::string transportError;
};

// One value of the client's strict JSON dialect (the agent's own): only the escapes \" \/ \\, unsigned digit
// runs as numbers, no repeated keys, nesting bounded at depth 32.
struct JsonValue {
    enum Type { String = 0, Number = 1, Object = 2, Array = 3, Boolean = 4, Null = 5 };
    int type = Null;
    std::string text;
    std::vector<std::pair<std::string, std::unique_ptr<JsonValue>>> members;
    std::vector<std::unique_ptr<JsonValue>> elements;
    size_t begin = 0;
    size_t end = 0;

    bool HasExactlyKeys(const std::vector<std::string_view>& keys) const;
    const JsonValue* Member(std::string_view key) const;
};

struct JsonParser {
    std::string_view text;
    size_t offset = 0;
    bool Parse(JsonValue& value, int depth);
};

// Exactly one JSON object (the dialect above) and nothing after it but white space.
bool ParseSingleJsonObject(std::string_view text, JsonValue& value);

std::string EscapeJsonQuotes(std::string_view text);
void SetInvalidResponse(AgentIpcReply& reply);

// One exchange with the agent at `pipePath` ("\\.\pipe\NAME", the agent's local socket). Never throws; every
// failure is in `transportError`.
AgentIpcReply AgentIpcCall(const std::string& pipePath, const std::string& token, const std::string& method,
                           const std::string& params, const std::string& id);

}  // namespace tovu::gui
