/*
 * Plain byte scans that pull trimmed text, ports, numbers and JSON values out of strings. Input
 * that does not fit shows in the result, as false, an empty string or 0, and no state is kept
 * between calls. JsonFindField relies on Trim for values without quotes.
 */
#include "gui/shell/text_util.h"

#include <limits>

namespace tovu::gui {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string Trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

std::string Unquote(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return std::string(text.substr(1, text.size() - 2));
    }
    return std::string(text);
}

bool ParsePort(std::string_view text, uint16_t& port) {
    // Five digits reach 99999 at most, so v cannot overflow. Leading zeroes count as digits:
    // "00080" gives 80.
    if (text.empty() || text.size() > 5) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v < 1 || v > 65535) return false;
    // Written on success alone, so the caller's value survives a refused text.
    port = static_cast<uint16_t>(v);
    return true;
}

std::string JsonFindField(std::string_view json, std::string_view key) {
    std::string pattern;
    pattern.reserve(key.size() + 3);
    pattern += '"';
    pattern += key;
    pattern += "\":";
    // The colon is part of the pattern, so a key followed by a blank before its colon is not
    // matched.
    size_t at = json.find(pattern);
    if (at == std::string_view::npos) return {};
    size_t p = at + pattern.size();
    while (p < json.size() && json[p] == ' ') ++p;
    if (p >= json.size()) return {};
    if (json[p] == '"') {
        size_t start = ++p;
        while (p < json.size() && json[p] != '"') {
            if (json[p] == '\\') ++p;  // the escaped byte is never the closing quote
            ++p;
        }
        // A backslash as the last byte moves p one past the end, hence the min.
        return std::string(json.substr(start, std::min(p, json.size()) - start));
    }
    size_t end = json.find_first_of(",]}", p);
    if (end == std::string_view::npos) end = json.size();
    return Trim(json.substr(p, end - p));
}

uint64_t LeadingDigits(std::string_view text) {
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tested before multiplying: 1844674407370955161 followed by 5 is exactly the maximum and
        // passes; followed by 6 it saturates.
        if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::numeric_limits<uint64_t>::max();
        v = v * 10 + d;
    }
    return v;
}

}  // namespace tovu::gui
