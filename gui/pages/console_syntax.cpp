/*
 * Converts text between what the user types, what the node accepts and what the console pane
 * shows. A typed line becomes one flat JSON object, or passes through if it already starts with a
 * brace. A reply takes the opposite path: it is indented first, then split at its newlines into
 * pane lines, which are cut and trimmed to fixed limits. The functions keep no state apart from
 * the help list, so the pane lines and the history cursor belong to the caller.
 */
#include "gui/pages/console_syntax.h"

#include "gui/shell/text_util.h"

namespace tovu::gui {
namespace {

// Method names and keys go into the JSON without escaping, so this set must not grow to include
// quotes, backslashes or control characters.
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True for an empty string, so callers rule that out first: SplitWords yields no empty words, and
// a key of length zero is rejected by the eq test.
bool AllWordChars(std::string_view s) {
    for (char c : s)
        if (!IsWordChar(c)) return false;
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The results are views into s, so the text passed in must outlive them. ConsoleLineToJson keeps
// its trimmed copy for that reason.
std::vector<std::string_view> SplitWords(std::string_view s) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && IsBlank(s[i])) ++i;
        const size_t start = i;
        while (i < s.size() && !IsBlank(s[i])) ++i;
        // Trailing blanks leave i and start both at the end, and no empty word is added.
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

// Decides which values go out without quotes: 16 and true stay bare, while -1, 1.5 and an empty
// value become strings.
bool IsPlainLiteral(std::string_view v) {
    if (v == "true" || v == "false") return true;
    if (v.empty()) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

// depth must not be negative, because the cast would turn it into a huge count.
void Indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

}  // namespace

bool ConsoleLineToJson(std::string_view line, std::string& request, std::string& error) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty()) {
        error = "empty command";
        return false;
    }
    // Raw JSON skips all the checks below and is sent as typed, apart from the trimming.
    if (trimmed.front() == '{') {
        request = trimmed;
        return true;
    }
    const std::vector<std::string_view> words = SplitWords(trimmed);
    if (!AllWordChars(words[0])) {
        error = "bad method name";
        return false;
    }
    std::string out = "{\"method\":\"" + std::string(words[0]) + "\"";
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string_view word = words[i];
        // Splits at the first equals sign, so a=b=c gives the key a and the value b=c. A word
        // without one, or starting with one, is refused.
        const size_t eq = word.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            error = "arguments look like key=value (got '" + std::string(word) + "')";
            return false;
        }
        const std::string_view key = word.substr(0, eq);
        if (!AllWordChars(key)) {
            error = "bad key '" + std::string(key) + "'";
            return false;
        }
        const std::string_view value = word.substr(eq + 1);
        out += ",\"" + std::string(key) + "\":";
        if (IsPlainLiteral(value)) {
            out += value;
        } else {
            out += '"';
            // Quotes and backslashes inside the value are escaped so they cannot end the string
            // early. For example, getblock hash=ab becomes {"method":"getblock","hash":"ab"}.
            for (char c : Unquote(value)) {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            out += '"';
        }
    }
    out += '}';
    // request is written only on success; on an error the caller's string is left alone.
    request = std::move(out);
    return true;
}

// Works on single characters in one pass and does not check that the text is valid JSON.
// {"a":[1,2]} comes out as six lines: the brace, "a": [ at two spaces, 1, and 2 at four spaces, ]
// at two, and the closing brace.
std::string FormatRpcReply(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            out += c;
            // An escaped character is copied along with its backslash, so \" does not end the
            // string.
            if (c == '\\' && i + 1 < text.size()) {
                out += text[++i];
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                out += c;
                break;
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case '\v':
            case '\f':
                // Blanks outside strings are dropped, since the layout is made anew.
                break;
            case ',':
                out += ",\n";
                Indent(out, depth);
                break;
            case ':':
                out += ": ";
                break;
            case '{':
            case '[':
                out += c;
                // An empty object or array stays on one line and leaves the depth unchanged,
                // because its closing bracket is consumed here.
                if (i + 1 < text.size() && (text[i + 1] == ']' || text[i + 1] == '}')) {
                    out += text[++i];
                } else {
                    out += '\n';
                    ++depth;
                    Indent(out, depth);
                }
                break;
            case '}':
            case ']':
                out += '\n';
                // The closing bracket lines up with the line that opened it, one level out. The
                // clamp keeps a surplus bracket from taking the depth below zero.
                Indent(out, depth > 0 ? depth - 1 : 0);
                out += c;
                if (depth > 0) --depth;
                break;
            default:
                out += c;
        }
    }
    return out;
}

const std::vector<std::string>& ConsoleHelpLines() {
    // Built once, on the first call, so the returned reference stays valid for later frames.
    static const std::vector<std::string> lines = [] {
        struct Row {
            const char* command;
            const char* description;
        };
        const Row rows[] = {
            {"getblockchaininfo", "height, tip, genesis, version, commit, connections"},
            {"version", "node version and build commit"},
            {"getpeerinfo", "connected peers"},
            {"getmininginfo", "next height, difficulty, mempool"},
            {"getblock hash=<64 hex>", "one block"},
            {"addnode node=IP:51212", "connect to a peer now"},
            {"listwalletunspent ownershipcommitment=<64 hex>", "coins of one ownership commitment"},
            {"scanwallettransactions ownershipcommitment=<64 hex> startheight=0 maxblocks=16",
             "transactions that pay or spend it, a page of blocks"},
            {"{\"method\":\"...\"}", "raw JSON is sent as-is"},
            {"clear", "clear this console"},
            {"Up/Down arrows recall earlier commands.", nullptr},
        };
        std::vector<std::string> out;
        for (const Row& r : rows) {
            std::string line = r.command;
            if (r.description) {
                // A command too long for the column has its description on the next line, in the column.
                if (line.size() >= 38) {
                    out.push_back(std::move(line));
                    // A moved-from string has no guaranteed content, so it is cleared before being
                    // reused for the description line.
                    line.clear();
                }
                // The length is below 38 here, so the subtraction cannot wrap. getpeerinfo has 11
                // characters and gets 27 spaces.
                line.append(38 - line.size(), ' ');
                line += r.description;
            }
            out.push_back(std::move(line));
        }
        return out;
    }();
    return lines;
}

void TrimConsoleLines(std::vector<std::string>& lines) {
    // Drops the oldest lines from the front; a list exactly at the limit is left alone.
    if (lines.size() > kConsoleMaxLines)
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - kConsoleMaxLines));
}

// Each newline ends a line and the remainder is always added, so empty text gives one empty line
// and "a" with a newline after it gives two.
void AppendConsoleReply(std::vector<std::string>& lines, std::string_view formatted) {
    size_t start = 0;
    while (true) {
        const size_t nl = formatted.find('\n', start);
        const std::string_view line =
            formatted.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.size() > kConsoleMaxLineLength) {
            // The number shown is the full length before the cut.
            lines.push_back(std::string(line.substr(0, kConsoleMaxLineLength)) + "... (" + std::to_string(line.size()) +
                            " chars)");
        } else {
            lines.emplace_back(line);
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    TrimConsoleLines(lines);
}

// A cursor of -1 means no entry is recalled. With three entries, repeated Up goes from -1 to 2, 1,
// 0 and stays at 0; Down from 0 goes to 1, 2 and then back to -1.
int ConsoleHistoryStep(int cursor, size_t historySize, bool up) {
    if (historySize == 0) return cursor;
    const int newest = static_cast<int>(historySize) - 1;
    if (up) return cursor == -1 ? newest : (cursor > 0 ? cursor - 1 : 0);
    if (cursor == -1 || cursor >= newest) return -1;
    return cursor + 1;
}

}  // namespace tovu::gui
