#pragma once
// How every RPC handler writes its reply: compact JSON, hashes and byte strings as lower-case hex.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/types.h"

namespace tovu {

// Escapes a text for a JSON string: quote, backslash, tab, LF and CR get their short escapes, every other
// byte below 0x20 becomes \u00XX with lower-case hex digits, all other bytes are copied.
std::string JsonEscape(std::string_view text);

// {"result":VALUE} around an already formed JSON value.
std::string MakeResultReply(std::string_view valueJson);
// {"error":"CODE"}.
std::string MakeErrorReply(std::string_view code);

// Exactly 64 hex digits of either case, first two digits first byte. False leaves `out` unchanged.
bool ParseHash256Hex(std::string_view text, Hash256& out);
// A non-empty even-length hex text of at most `maxBytes` bytes. False leaves `out` unchanged.
bool ParseHexBytes(std::string_view text, size_t maxBytes, Bytes& out);

std::string FormatHexBytes(ByteSpan bytes);
std::string FormatHash256Hex(const Hash256& hash);

// One compact JSON object, members in the order they are added. Keys are the caller's fixed texts and are
// written as given.
class JsonObjectBuilder {
  public:
    JsonObjectBuilder& Number(std::string_view key, uint64_t value);
    JsonObjectBuilder& Bool(std::string_view key, bool value);
    // Escaped with JsonEscape.
    JsonObjectBuilder& Text(std::string_view key, std::string_view value);
    // A string whose characters need no escape, such as hex digits.
    JsonObjectBuilder& PlainText(std::string_view key, std::string_view value);
    // An already formed JSON value.
    JsonObjectBuilder& Value(std::string_view key, std::string_view json);
    // The object text; the builder is left empty.
    std::string Finish();

  private:
    void Key(std::string_view key);

    std::string text_ = "{";
};

}  // namespace tovu
