/*
 * Turns request text into a tree of IpcJsonValue by recursive descent: ParseValue picks the form
 * from the first character, ParseObject and ParseArray call back into it, and all of them move one
 * shared cursor. A false result passes straight up through the levels and can leave the output
 * partly filled, so it is usable only after true. Texts may be secrets, so lists grow and locals
 * end through helpers that wipe what a move or a failure leaves behind. Parse stops after one
 * value; a caller that wants nothing to follow checks AtEnd.
 */
#include "agent/ipc/ipc_json.h"

#include <algorithm>
#include <unordered_set>

#include "core/decimal_text.h"
#include "core/secure_bytes.h"

namespace tovu {
namespace {

// What a move leaves in a value or member: a short text is copied rather than taken, so its bytes stay behind.
void WipeMovedFrom(IpcJsonValue& value) { WipeJsonValue(value); }
void WipeMovedFrom(IpcJsonMember& member) {
    WipeString(member.first);
    WipeJsonValue(member.second);
}

// push_back that never lets the list's old storage go back to the heap with texts in it.
template <class T>
void PushWiped(std::vector<T>& list, T& item) {
    // A full list of 4 moves into storage for 8, and the old entries are wiped before that storage
    // is freed, which the vector's own growth would not do. An empty list starts with room for 4.
    if (list.size() == list.capacity()) {
        std::vector<T> grown;
        grown.reserve(std::max<size_t>(4, 2 * list.capacity()));
        for (T& entry : list) grown.push_back(std::move(entry));
        for (T& entry : list) WipeMovedFrom(entry);
        list.swap(grown);
    }
    // Cannot reallocate, since the branch above has made room.
    list.push_back(std::move(item));
    WipeMovedFrom(item);
}

}  // namespace

// The range is judged here and not while parsing: 18446744073709551616 parses as a Number but is
// one too large for this call.
bool IpcJsonValue::AsUnsigned(uint64_t& out) const {
    return type == IpcJsonType::Number && ParseDecimalU64(text, out);
}

bool IpcJsonValue::HasExactlyKeys(std::initializer_list<std::string_view> keys) const {
    return HasExactlyKeys(std::vector<std::string_view>(keys));
}

bool IpcJsonValue::HasExactlyKeys(const std::vector<std::string_view>& keys) const {
    // The listed keys must differ from each other: "a" listed twice would match an object with the
    // keys "a" and "b".
    if (type != IpcJsonType::Object || members.size() != keys.size()) return false;
    // Keys are unique after parsing, so equal counts plus every listed key present means the same set.
    for (std::string_view key : keys) {
        if (Find(key) == nullptr) return false;
    }
    return true;
}

// The result points into `members`, so it is good only while that list is unchanged and alive.
const IpcJsonValue* IpcJsonValue::Find(std::string_view key) const {
    if (type != IpcJsonType::Object) return nullptr;
    for (const auto& [name, value] : members) {
        if (name == key) return &value;
    }
    return nullptr;
}

void SkipJsonWhitespace(IpcJsonParser& parser) {
    while (parser.pos_ != parser.end_ &&
           (*parser.pos_ == ' ' || *parser.pos_ == '\t' || *parser.pos_ == '\r' || *parser.pos_ == '\n')) {
        ++parser.pos_;
    }
}

bool IpcJsonParser::Parse(IpcJsonValue& out) {
    out = IpcJsonValue{};
    // Depth counts the containers already open, so the outermost value starts at 0.
    return ParseValue(out, 0);
}

bool IpcJsonParser::ParseValue(IpcJsonValue& out, size_t depth) {
    SkipJsonWhitespace(*this);
    if (pos_ == end_) return false;
    const char c = *pos_;
    if (c == '"') {
        out.type = IpcJsonType::String;
        return ParseString(out.text);
    }
    if (c == '{' || c == '[') {
        // With a limit of 16, the sixteenth nested container is entered at depth 15 and one inside
        // it is refused at depth 16, where plain values are still read.
        if (depth >= kIpcJsonMaxDepth) return false;
        return c == '{' ? ParseObject(out, depth + 1) : ParseArray(out, depth + 1);
    }
    // -1 fails on its sign, while 1.5 is read as 1 with the cursor left on the dot, which an
    // enclosing container then refuses.
    if (c >= '0' && c <= '9') {
        out.type = IpcJsonType::Number;
        const char* start = pos_;
        while (pos_ != end_ && *pos_ >= '0' && *pos_ <= '9') ++pos_;
        out.text.assign(start, pos_);
        return true;
    }
    if (c == 't' || c == 'f') {
        const std::string_view word = c == 't' ? "true" : "false";
        if (!ParseLiteral(word)) return false;
        out.type = IpcJsonType::Boolean;
        out.text = word;
        return true;
    }
    if (c == 'n') {
        out.type = IpcJsonType::Null;
        return ParseLiteral("null");
    }
    return false;
}

bool IpcJsonParser::ParseLiteral(std::string_view word) {
    // The length test comes first so that the view stays inside the text. What follows the word is
    // not looked at: "truex" matches and leaves the x to the caller.
    if (static_cast<size_t>(end_ - pos_) < word.size() || std::string_view(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
}

bool IpcJsonParser::ParseString(std::string& out) {
    if (pos_ == end_ || *pos_ != '"') return false;
    ++pos_;
    // The text's length is known before it is copied, so its buffer never grows and leaves a freed copy of a
    // token or password behind.
    size_t length = 0;
    // An escape pair counts as one byte, as it yields one, and its second character is stepped
    // over so that \" does not end the count.
    for (const char* p = pos_; p != end_ && *p != '"'; ++p, ++length) {
        if (*p == '\\' && ++p == end_) break;
    }
    WipeString(out);
    out.reserve(length);
    while (pos_ != end_) {
        const unsigned char c = static_cast<unsigned char>(*pos_++);
        if (c == '"') return true;
        // The comparison needs the unsigned type: as a signed char, bytes from 0x80 up would be
        // negative and refused as control characters.
        if (c < 0x20) return false;
        if (c == '\\') {
            if (pos_ == end_) return false;
            const char escaped = *pos_++;
            if (escaped != '"' && escaped != '/' && escaped != '\\') return false;
            out.push_back(escaped);
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    return false;
}

bool IpcJsonParser::ParseObject(IpcJsonValue& out, size_t depth) {
    out.type = IpcJsonType::Object;
    ++pos_;  // the opening brace
    SkipJsonWhitespace(*this);
    if (pos_ != end_ && *pos_ == '}') {
        ++pos_;
        return true;
    }
    std::unordered_set<std::string> seen;
    while (true) {
        IpcJsonMember member;
        // Whatever a failed parse leaves in the member goes wiped.
        struct Wipe {
            IpcJsonMember& member;
            ~Wipe() { WipeMovedFrom(member); }
        } wipe{member};
        // A quote is required here, so {"a":1,} fails on the brace after the comma.
        if (!ParseString(member.first)) return false;
        // Keys are compared unescaped, so "a\/b" and "a/b" in one object are a repeat.
        if (!seen.insert(member.first).second) return false;
        SkipJsonWhitespace(*this);
        if (pos_ == end_ || *pos_ != ':') return false;
        ++pos_;
        if (!ParseValue(member.second, depth)) return false;
        PushWiped(out.members, member);
        SkipJsonWhitespace(*this);
        if (pos_ == end_) return false;
        if (*pos_ == '}') {
            ++pos_;
            return true;
        }
        if (*pos_ != ',') return false;
        ++pos_;
        SkipJsonWhitespace(*this);
    }
}

bool IpcJsonParser::ParseArray(IpcJsonValue& out, size_t depth) {
    out.type = IpcJsonType::Array;
    ++pos_;  // the opening bracket
    SkipJsonWhitespace(*this);
    if (pos_ != end_ && *pos_ == ']') {
        ++pos_;
        return true;
    }
    while (true) {
        IpcJsonValue value;
        struct Wipe {
            IpcJsonValue& value;
            ~Wipe() { WipeJsonValue(value); }
        } wipe{value};
        if (!ParseValue(value, depth)) return false;
        PushWiped(out.elements, value);
        SkipJsonWhitespace(*this);
        if (pos_ == end_) return false;
        if (*pos_ == ']') {
            ++pos_;
            return true;
        }
        if (*pos_ != ',') return false;
        // White space after the comma is left to ParseValue, which skips it first.
        ++pos_;
    }
}

void WipeJsonValue(IpcJsonValue& value) {
    WipeString(value.text);
    for (auto& [key, member] : value.members) {
        WipeString(key);
        WipeJsonValue(member);
    }
    for (IpcJsonValue& element : value.elements) WipeJsonValue(element);
    // Comes last, because the reset frees the lists and their texts must be wiped while still
    // owned.
    value = IpcJsonValue{};
}

bool ParseHex32(std::string_view text, Hash256& out) {
    if (text.size() != 64) return false;
    return ParseHash256(text, out);
}

std::string IpcJsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Control bytes pass through, so the result fits a JSON string only for text without them;
        // text read by ParseString has none.
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string Hash32ToHex(const Hash256& hash) { return HexEncode(hash); }

}  // namespace tovu
