/*
 * Reads unsigned decimal numbers from text, storing position and value only once the whole run of
 * digits has fitted.
 */
#include "core/decimal_text.h"

namespace tovu {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool ReadDecimalDigits(std::string_view text, size_t& pos, uint64_t& value) {
    size_t at = pos;
    if (at >= text.size() || !IsDigit(text[at])) return false;
    uint64_t result = 0;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
        const auto digit = static_cast<uint64_t>(text[at] - '0');
        // Tested before multiplying, since a wrapped result would go unnoticed: after
        // 1844674407370955161 a further 5 fits and a 6 is refused.
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
    }
    pos = at;
    value = result;
    return true;
}

bool ParseDecimalU64(std::string_view text, uint64_t& out) {
    size_t pos = 0;
    uint64_t value = 0;
    if (!ReadDecimalDigits(text, pos, value) || pos != text.size()) return false;
    out = value;
    return true;
}

}  // namespace tovu
