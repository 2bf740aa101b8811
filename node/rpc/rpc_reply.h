#pragma once
// How every RPC handler writes its reply: compact JSON, hashes and byte strings as lower-case hex.
#include <cstddef>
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

}  // namespace tovu
