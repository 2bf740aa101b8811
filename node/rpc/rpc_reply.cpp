/*
 * Builds the JSON text of replies and converts hashes and byte strings to and from hex. A handler
 * usually adds members to a JsonObjectBuilder, takes the object with Finish and wraps it with
 * MakeResultReply; failures go through MakeErrorReply. Only some of these functions escape their
 * input, so the caller must choose the one that fits the text.
 */
#include "node/rpc/rpc_reply.h"

#include <utility>

namespace tovu {

std::string JsonEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        switch (ch) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default: {
                // Where char is signed, bytes from 0x80 up would be negative and pass the control
                // test; as unsigned they are copied unchanged, which keeps UTF-8 intact.
                const auto byte = static_cast<unsigned char>(ch);
                if (byte < 0x20) {
                    // A raw control byte would make the whole reply invalid JSON.
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0x0f]);
                } else {
                    out.push_back(ch);
                }
            }
        }
    }
    return out;
}

// The value is inserted as given, so it must already be complete JSON; a bare string needs its
// quotes and escapes first.
std::string MakeResultReply(std::string_view valueJson) {
    std::string out = "{\"result\":";
    out += valueJson;
    out += '}';
    return out;
}

std::string MakeErrorReply(std::string_view code) { return "{\"error\":\"" + JsonEscape(code) + "\"}"; }

bool ParseHash256Hex(std::string_view text, Hash256& out) { return ParseHash256(text, out); }

// With a limit of 2 bytes, "abcd" is accepted for decoding, "abcdef" is too long, and "abc" fails
// for its odd length.
bool ParseHexBytes(std::string_view text, size_t maxBytes, Bytes& out) {
    // The size test comes first so an oversized text is refused before anything is decoded.
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > maxBytes) return false;
    return HexDecode(text, out);
}

std::string FormatHexBytes(ByteSpan bytes) { return HexEncode(bytes); }

std::string FormatHash256Hex(const Hash256& hash) { return HexEncode(hash); }

void JsonObjectBuilder::Key(std::string_view key) {
    // The text is just the opening brace until a member is added, so a longer text means a comma
    // is due. Keys are not escaped and must be plain words.
    if (text_.size() > 1) text_ += ',';
    text_ += '"';
    text_ += key;
    text_ += "\":";
}

JsonObjectBuilder& JsonObjectBuilder::Number(std::string_view key, uint64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
}

JsonObjectBuilder& JsonObjectBuilder::Bool(std::string_view key, bool value) {
    Key(key);
    text_ += value ? "true" : "false";
    return *this;
}

JsonObjectBuilder& JsonObjectBuilder::Text(std::string_view key, std::string_view value) {
    return PlainText(key, JsonEscape(value));
}

// Skips escaping, so the value must hold no quote, backslash or control character; hex text
// qualifies.
JsonObjectBuilder& JsonObjectBuilder::PlainText(std::string_view key, std::string_view value) {
    Key(key);
    text_ += '"';
    text_ += value;
    text_ += '"';
    return *this;
}

JsonObjectBuilder& JsonObjectBuilder::Value(std::string_view key, std::string_view json) {
    Key(key);
    text_ += json;
    return *this;
}

std::string JsonObjectBuilder::Finish() {
    text_ += '}';
    std::string out = std::move(text_);
    // A moved-from string has no specified content; restoring the brace lets the builder start
    // another object.
    text_ = "{";
    return out;
}

}  // namespace tovu
