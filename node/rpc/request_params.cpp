/*
 * Finds members of the request's top-level object by scanning its text, without building a tree.
 * Find is the base of every lookup: it walks the members with DecodeKey and SkipValue and yields
 * the index where the value starts. Each typed reader then reads the value from that index in the
 * whole request text. Nothing is cached between calls, so lookups may come in any order.
 */
#include "node/rpc/request_params.h"

#include "core/decimal_text.h"
#include "core/types.h"
#include "node/rpc/json_syntax.h"

namespace tovu {

namespace {

// Decodes a member key at the cursor's opening quote; the cursor ends after the closing quote.
bool DecodeKey(JsonSyntaxCursor& c, std::string& key) {
    const std::string_view t = c.text;
    if (c.pos >= t.size() || t[c.pos] != '"') return false;
    ++c.pos;
    key.clear();
    while (c.pos < t.size()) {
        const char ch = t[c.pos++];
        if (ch == '"') return true;
        if (ch != '\\') {
            key.push_back(ch);
            continue;
        }
        if (c.pos >= t.size()) return false;
        const char esc = t[c.pos++];
        switch (esc) {
            case '"':
            case '/':
            case '\\':
                key.push_back(esc);
                break;
            case 'b':
                key.push_back('\b');
                break;
            case 'f':
                key.push_back('\f');
                break;
            case 'n':
                key.push_back('\n');
                break;
            case 'r':
                key.push_back('\r');
                break;
            case 't':
                key.push_back('\t');
                break;
            case 'u': {
                Bytes code;
                if (t.size() - c.pos < 4 || !HexDecode(t.substr(c.pos, 4), code)) return false;
                c.pos += 4;
                // Keys are plain ASCII words; anything wider can never match one.
                key.push_back(code[0] == 0 && code[1] < 128 ? static_cast<char>(code[1]) : '\0');
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

// Moves past one member value. The value ends at a comma outside any nesting (consumed) or at a closing
// bracket outside any nesting (left for the caller).
bool SkipValue(JsonSyntaxCursor& c) {
    const std::string_view t = c.text;
    int nesting = 0;
    while (c.pos < t.size()) {
        const char ch = t[c.pos];
        if (ch == '"') {
            // Strings are stepped over whole, so a bracket or comma inside one does not change the
            // nesting. A backslash takes the next character with it, which keeps an escaped quote
            // from ending the string.
            ++c.pos;
            while (c.pos < t.size() && t[c.pos] != '"') c.pos += (t[c.pos] == '\\') ? 2 : 1;
            if (c.pos >= t.size()) return false;
            ++c.pos;
            continue;
        }
        if (ch == '[' || ch == '{') {
            ++nesting;
        } else if (ch == ']' || ch == '}') {
            if (nesting == 0) return true;
            --nesting;
        } else if (ch == ',' && nesting == 0) {
            ++c.pos;
            return true;
        }
        ++c.pos;
    }
    return false;
}

}  // namespace

bool RequestParams::Find(std::string_view key, size_t& valuePos) const {
    const std::string_view body = RequestBody(text_);
    // The scan runs on the body, but callers index the whole text. With 120 bytes of text and a
    // 20-byte body, a value at body index 10 is reported as 110.
    const size_t bodyOffset = text_.size() - body.size();
    JsonSyntaxCursor c{body, 0};
    SkipRequestWhitespace(c);
    if (c.pos >= body.size() || body[c.pos] != '{') return false;
    ++c.pos;
    int count = 0;
    size_t found = 0;
    std::string memberKey;
    while (true) {
        SkipRequestWhitespace(c);
        if (c.pos >= body.size() || body[c.pos] == '}') break;
        if (!DecodeKey(c, memberKey)) return false;
        SkipRequestWhitespace(c);
        if (c.pos >= body.size() || body[c.pos] != ':') return false;
        ++c.pos;
        SkipRequestWhitespace(c);
        if (memberKey == key) {
            // The walk goes on after a match, because only a full pass can show that the key is
            // not repeated.
            ++count;
            found = c.pos;
        }
        if (!SkipValue(c)) return false;
    }
    if (count != 1) return false;
    valuePos = bodyOffset + found;
    return true;
}

bool RequestParams::Has(std::string_view key) const {
    size_t pos = 0;
    return Find(key, pos);
}

bool RequestParams::GetString(std::string_view key, std::string& out) const {
    size_t pos = 0;
    if (!Find(key, pos) || pos >= text_.size() || text_[pos] != '"') return false;
    // Collected in a local string, so text that ends before the closing quote leaves the caller's
    // string as it was.
    std::string value;
    for (++pos; pos < text_.size(); ++pos) {
        char ch = text_[pos];
        if (ch == '"') {
            out = std::move(value);
            return true;
        }
        if (ch == '\\') {
            if (++pos >= text_.size()) return false;
            ch = text_[pos];
            // Only the escapes clients actually send are decoded; any other escaped character stands for
            // itself.
            if (ch == 'n') {
                ch = '\n';
            } else if (ch == 'r') {
                ch = '\r';
            } else if (ch == 't') {
                ch = '\t';
            }
        }
        value.push_back(ch);
    }
    return false;
}

bool RequestParams::GetUnsigned(std::string_view key, uint64_t& out) const {
    size_t pos = 0;
    return Find(key, pos) && ReadDecimalDigits(text_, pos, out);
}

bool RequestParams::GetBool(std::string_view key, bool& out) const {
    size_t pos = 0;
    if (!Find(key, pos)) return false;
    // Matching starts at the value's first byte, so a quoted "true" begins with a quote and is
    // refused.
    const std::string_view value = text_.substr(pos);
    if (value.starts_with("true")) {
        out = true;
        return true;
    }
    if (value.starts_with("false")) {
        out = false;
        return true;
    }
    return false;
}

}  // namespace tovu
