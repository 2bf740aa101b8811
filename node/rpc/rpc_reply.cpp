#include "node/rpc/rpc_reply.h"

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

std::string MakeResultReply(std::string_view valueJson) {
    std::string out = "{\"result\":";
    out += valueJson;
    out += '}';
    return out;
}

std::string MakeErrorReply(std::string_view code) { return "{\"error\":\"" + JsonEscape(code) + "\"}"; }

bool ParseHash256Hex(std::string_view text, Hash256& out) { return ParseHash256(text, out); }

bool ParseHexBytes(std::string_view text, size_t maxBytes, Bytes& out) {
    // The size test comes first so an oversized text is refused before anything is decoded.
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > maxBytes) return false;
    return HexDecode(text, out);
}

std::string FormatHexBytes(ByteSpan bytes) { return HexEncode(bytes); }

std::string FormatHash256Hex(const Hash256& hash) { return HexEncode(hash); }

}  // namespace tovu
