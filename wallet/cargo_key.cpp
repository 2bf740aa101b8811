/*
 * Converts a public key to prefixed hex and reads it back, dropping whitespace first so that even
 * a prefix split across lines is recognised.
 */
#include "wallet/cargo_key.h"

namespace tovu {

namespace {

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

CargoKey FormatCargoKey(ByteSpan publicKey) { return std::string(kCargoKeyPrefix) + HexEncode(publicKey); }

bool ParseCargoKey(std::string_view text, Bytes& out) {
    if (text.empty()) return false;
    std::string compact;
    compact.reserve(text.size());
    for (const char c : text)
        if (!IsWhitespace(c)) compact.push_back(c);
    std::string_view hex = compact;
    if (hex.starts_with(kCargoKeyPrefix)) hex.remove_prefix(kCargoKeyPrefix.size());
    // 1568 bytes need 3136 hex digits; checking before decoding leaves `out` untouched for a key
    // of another length.
    if (hex.size() != 2 * kCargoKeyPublicKeyBytes) return false;
    return HexDecode(hex, out);
}

}  // namespace tovu
