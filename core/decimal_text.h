#pragma once
// Unsigned decimal numbers as every program reads them from text: ASCII digits only (no sign, no spaces), leading
// zeros allowed, refused when the value does not fit 64 bits.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovu {

// The digits at `pos` up to the first non-digit or the end; false when there is no digit at `pos` or the value
// does not fit. On success `pos` ends after the digits; on false `pos` and `value` are untouched.
bool ReadDecimalDigits(std::string_view text, size_t& pos, uint64_t& value);

// One or more digits and nothing else; `out` is untouched on false.
bool ParseDecimalU64(std::string_view text, uint64_t& out);

}  // namespace tovu
