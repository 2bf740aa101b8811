#pragma once
// Small text functions shared by the settings readers, the pollers and the pages, and the one reader of the
// compact JSON replies of the node and the assistant port (a key pattern search, not a JSON parser).
#include <cstdint>
#include <string>
#include <string_view>

namespace tovu::gui {

// Without leading and trailing space, tab, LF, VT, FF and CR.
std::string Trim(std::string_view text);

// The text between a first and last double quote when both are there (at least two characters).
std::string Unquote(std::string_view text);

// 1 to 5 decimal digits with a value from 1 to 65535; nothing else, not even a blank.
bool ParsePort(std::string_view text, uint16_t& port);

// The value after the first `"key":`: a string without its quotes (escapes kept as written), any other value up
// to the next ',', ']' or '}' and trimmed; empty when the key is not there.
std::string JsonFindField(std::string_view json, std::string_view key);

// The leading decimal digits of a text as an unsigned number; 0 when there are none. Saturates rather than wraps.
uint64_t LeadingDigits(std::string_view text);

}  // namespace tovu::gui
