#pragma once
// Byte-exact lookups in the node's compact JSON replies. They are not a parser: the first occurrence of
// "key": anywhere in the text is used whatever its nesting, no white space is skipped and strings have no
// escapes, so the node's compact form is the contract. Keys are passed without quotes; the output is written only
// when the value is found.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovu {

// The key is followed by exactly true or false.
bool JsonFindBool(std::string_view text, std::string_view key, bool& value);
// The key is followed by a quoted value of at most `maxLength` characters, which runs to the next double quote
// (a backslash stays in the value, and an escaped quote ends it). An empty value is found.
bool JsonFindString(std::string_view text, std::string_view key, std::string& value, size_t maxLength);
// The key is followed by decimal digits (leading zeros allowed), read up to the first non-digit; a sign, a quote,
// a space or a value over 64 bits is not found.
bool JsonFindUnsigned(std::string_view text, std::string_view key, uint64_t& value);

// The 7 bytes "error" with both quotes appear anywhere: the node's error replies are never read as results.
bool ContainsErrorKey(std::string_view text);

}  // namespace tovu
