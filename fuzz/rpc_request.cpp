// The node's RPC request text as a client on the loopback port sends it: dispatch, the member readers and the
// hex and escape helpers every handler uses. Besides not crashing: a request answered by a handler has one JSON
// object as its body, every member the readers find starts a value the syntax check accepts, and what the
// readers and helpers give keeps their stated forms.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "node/rpc/json_syntax.h"
#include "node/rpc/request_params.h"
#include "node/rpc/rpc_dispatch.h"
#include "node/rpc/rpc_reply.h"

namespace tovu::fuzz {
namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

constexpr std::string_view kHandled = "{\"result\":\"handled\"}";

// Member names the handlers read, and a few that stress the key decoding.
constexpr std::string_view kKeys[] = {"method", "hash",   "height", "verbosity", "hex",      "ownershipcommitment",
                                      "limit",  "offset", "enable", "node",      "timeout", "", "a", "\"", "\\"};

bool IsOneObject(std::string_view text) {
    JsonSyntaxCursor cursor{text, 0};
    if (!ValidateJsonObject(cursor, 0)) return false;
    SkipRequestWhitespace(cursor);
    return cursor.pos == text.size();
}

void CheckMember(const RequestParams& params, std::string_view text, std::string_view key) {
    size_t pos = 0;
    const bool found = params.Find(key, pos);
    Require(found == params.Has(key));
    if (found) {
        Require(pos < text.size());
        // The walker's idea of where a value starts must agree with the syntax check.
        JsonSyntaxCursor value{text, pos};
        Require(ValidateJsonValue(value, 1));
    }

    std::string s = "untouched";
    if (params.GetString(key, s)) {
        Require(found && text[pos] == '"');
        // A decoded text may never be longer than its encoded form.
        Require(s.size() < text.size() - pos);
        const std::string escaped = JsonEscape(s);
        Require(IsOneObject("{\"k\":\"" + escaped + "\"}"));
        Bytes bytes = {7};
        if (ParseHexBytes(s, 2097152, bytes)) {
            Require(bytes.size() * 2 == s.size());
            std::string lower = s;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            Require(FormatHexBytes(bytes) == lower);
        } else {
            Require(bytes == Bytes{7});
        }
        Hash256 hash{};
        hash[0] = 9;
        if (ParseHash256Hex(s, hash)) {
            Require(s.size() == 64);
        } else {
            Require(hash[0] == 9);
        }
    } else {
        Require(s == "untouched");
    }

    uint64_t n = 7;
    if (params.GetUnsigned(key, n)) {
        Require(found && text[pos] >= '0' && text[pos] <= '9');
    } else {
        Require(n == 7);
    }
    bool b = false;
    if (params.GetBool(key, b)) Require(found && (text[pos] == 't' || text[pos] == 'f'));
}

}  // namespace
}  // namespace tovu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tovu;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Every slot answers with the same marker after reading what its handlers typically read.
    static const RPCDispatcher dispatcher = [] {
        RPCDispatcher d;
        for (size_t i = 0; i < kRPCHandlerCount; ++i) {
            d.SetHandler(static_cast<RPCHandlerId>(i), [](const RequestParams& params) {
                for (std::string_view key : fuzz::kKeys) fuzz::CheckMember(params, params.Text(), key);
                return std::string(fuzz::kHandled);
            });
        }
        return d;
    }();

    const std::string reply = dispatcher.Dispatch(text);
    const bool wellFormed = fuzz::IsOneObject([&] {
        JsonSyntaxCursor cursor{RequestBody(text), 0};
        SkipRequestWhitespace(cursor);
        return cursor.text.substr(cursor.pos);
    }());
    if (!wellFormed) {
        fuzz::Require(reply == "{\"error\":\"malformed-request\"}");
    } else {
        fuzz::Require(reply == fuzz::kHandled || reply == "{\"error\":\"missing-method\"}" ||
                      reply == "{\"error\":\"method-not-found\"}");
    }

    // The readers must also hold up on texts that never passed the syntax check.
    const RequestParams raw(text);
    for (std::string_view key : tovu::fuzz::kKeys) {
        size_t pos = 0;
        if (raw.Find(key, pos)) fuzz::Require(pos < text.size());
        std::string s;
        (void)raw.GetString(key, s);
        uint64_t n = 0;
        (void)raw.GetUnsigned(key, n);
        bool b = false;
        (void)raw.GetBool(key, b);
    }
    Bytes bytes;
    (void)ParseHexBytes(text, 64, bytes);
    Hash256 hash{};
    (void)ParseHash256Hex(text, hash);
    // Whatever bytes a peer or a file hands a reply, the escaped text keeps the reply one JSON object.
    fuzz::Require(fuzz::IsOneObject("{\"k\":\"" + JsonEscape(text) + "\"}"));
    return 0;
}
