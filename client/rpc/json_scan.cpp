/*
 * Finds values in a node reply by plain text search: each JsonFind function lets FindValue build
 * the quoted key pattern, then reads from the offset it returns. Nothing is kept between calls, so
 * lookups may come in any order.
 */
#include "client/rpc/json_scan.h"

#include <limits>

#include "core/decimal_text.h"

namespace tovu {

namespace {

// The offset just after the first "key": (followed by `suffix`), or npos.
size_t FindValue(std::string_view text, std::string_view key, std::string_view suffix = {}) {
    // The opening quote keeps key fee from matching inside "base_fee":. For key tip the pattern is
    // "tip": and the returned offset lies 6 bytes past its start.
    std::string pattern;
    pattern.reserve(key.size() + 3 + suffix.size());
    pattern += '"';
    pattern += key;
    pattern += "\":";
    pattern += suffix;
    const size_t at = text.find(pattern);
    return at == std::string_view::npos ? at : at + pattern.size();
}

}  // namespace

bool JsonFindBool(std::string_view text, std::string_view key, bool& value) {
    const size_t at = FindValue(text, key);
    if (at == std::string_view::npos) return false;
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("true")) {
        value = true;
        return true;
    }
    if (rest.starts_with("false")) {
        value = false;
        return true;
    }
    return false;
}

bool JsonFindString(std::string_view text, std::string_view key, std::string& value, size_t maxLength) {
    // The opening quote belongs to the pattern.
    const size_t begin = FindValue(text, key, "\"");
    if (begin == std::string_view::npos) return false;
    const size_t end = text.find('"', begin);
    // A value of exactly maxLength characters passes; a text that ends before the closing quote
    // counts as not found.
    if (end == std::string_view::npos || end - begin > maxLength) return false;
    value.assign(text.substr(begin, end - begin));
    return true;
}

bool JsonFindUnsigned(std::string_view text, std::string_view key, uint64_t& value) {
    size_t at = FindValue(text, key);
    if (at == std::string_view::npos) return false;
    return ReadDecimalDigits(text, at, value);
}

bool ContainsErrorKey(std::string_view text) { return text.find("\"error\"") != std::string_view::npos; }

}  // namespace tovu
