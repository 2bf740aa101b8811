/*
 * Checks JSON syntax by recursive descent over one shared cursor, decoding and storing nothing.
 * Each check consumes its construct from the front of the remaining text and returns false at the
 * first mismatch, leaving the cursor where it stopped. The value check picks an object, array,
 * string, literal or number by the first character, and containers call it back one level deeper.
 * Success covers one construct only, so a caller that allows nothing after it must look at the
 * rest itself.
 */
#include "node/rpc/json_syntax.h"

namespace tovu {

namespace {

bool AtEnd(const JsonSyntaxCursor& c) { return c.pos >= c.text.size(); }

bool Consume(JsonSyntaxCursor& c, char expected) {
    if (AtEnd(c) || c.text[c.pos] != expected) return false;
    ++c.pos;
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool ValidateString(JsonSyntaxCursor& c) {
    if (!Consume(c, '"')) return false;
    while (!AtEnd(c)) {
        // The cast keeps bytes from 0x80 up out of the control-character test where plain char is
        // signed; they pass without a UTF-8 check.
        const auto ch = static_cast<unsigned char>(c.text[c.pos++]);
        if (ch == '"') return true;
        if (ch < 32) return false;
        if (ch != '\\') continue;
        if (AtEnd(c)) return false;
        const char esc = c.text[c.pos++];
        switch (esc) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                break;
            case 'u':
                for (int i = 0; i < 4; ++i) {
                    if (AtEnd(c) || !IsHexDigit(c.text[c.pos])) return false;
                    ++c.pos;
                }
                break;
            default:
                return false;
        }
    }
    return false;
}

bool ConsumeDigits(JsonSyntaxCursor& c) {
    const size_t start = c.pos;
    while (!AtEnd(c) && IsDigit(c.text[c.pos])) ++c.pos;
    return c.pos > start;
}

bool ValidateNumber(JsonSyntaxCursor& c) {
    Consume(c, '-');
    if (AtEnd(c)) return false;
    // A leading zero stands alone: 0 and 0.5 pass, 01 is refused at its second digit.
    if (c.text[c.pos] == '0') {
        ++c.pos;
        if (!AtEnd(c) && IsDigit(c.text[c.pos])) return false;
    } else if (!ConsumeDigits(c)) {
        return false;
    }
    if (Consume(c, '.') && !ConsumeDigits(c)) return false;
    if (!AtEnd(c) && (c.text[c.pos] == 'e' || c.text[c.pos] == 'E')) {
        ++c.pos;
        if (!Consume(c, '+')) Consume(c, '-');
        if (!ConsumeDigits(c)) return false;
    }
    return true;
}

bool ValidateLiteral(JsonSyntaxCursor& c) {
    for (std::string_view word : {"true", "false", "null"}) {
        // Only a prefix is matched: in [truex] the word passes here and the array check then fails
        // on the x.
        if (c.text.substr(c.pos).starts_with(word)) {
            c.pos += word.size();
            return true;
        }
    }
    return false;
}

bool ValidateArray(JsonSyntaxCursor& c, int depth) {
    if (!Consume(c, '[')) return false;
    SkipRequestWhitespace(c);
    if (Consume(c, ']')) return true;
    while (true) {
        // A value must follow each comma, so [1,] fails here: the bracket falls through to the
        // number check, which finds no digit.
        if (!ValidateJsonValue(c, depth + 1)) return false;
        SkipRequestWhitespace(c);
        if (Consume(c, ']')) return true;
        if (!Consume(c, ',')) return false;
    }
}

}  // namespace

bool IsRequestWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void SkipRequestWhitespace(JsonSyntaxCursor& cursor) {
    while (!AtEnd(cursor) && IsRequestWhitespace(cursor.text[cursor.pos])) ++cursor.pos;
}

std::string_view RequestBody(std::string_view requestText) {
    const size_t headerEnd = requestText.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) return requestText;
    return requestText.substr(headerEnd + 4);
}

bool ValidateJsonObject(JsonSyntaxCursor& cursor, int depth) {
    if (!Consume(cursor, '{')) return false;
    SkipRequestWhitespace(cursor);
    if (Consume(cursor, '}')) return true;
    while (true) {
        if (!ValidateString(cursor)) return false;
        SkipRequestWhitespace(cursor);
        if (!Consume(cursor, ':')) return false;
        if (!ValidateJsonValue(cursor, depth + 1)) return false;
        SkipRequestWhitespace(cursor);
        if (Consume(cursor, '}')) return true;
        if (!Consume(cursor, ',')) return false;
        // The string check skips no whitespace itself, and a closing brace after the comma fails
        // it.
        SkipRequestWhitespace(cursor);
    }
}

bool ValidateJsonValue(JsonSyntaxCursor& cursor, int depth) {
    // With the request object at depth 0, values at depth 64 still pass and those at 65 fail,
    // scalars included. The test sits here because containers recurse only through this function.
    if (depth > kMaxJsonDepth) return false;
    SkipRequestWhitespace(cursor);
    if (AtEnd(cursor)) return false;
    switch (cursor.text[cursor.pos]) {
        case '{':
            return ValidateJsonObject(cursor, depth);
        case '[':
            return ValidateArray(cursor, depth);
        case '"':
            return ValidateString(cursor);
        case 't':
        case 'f':
        case 'n':
            return ValidateLiteral(cursor);
        default:
            return ValidateNumber(cursor);
    }
}

}  // namespace tovu
