#pragma once
// The agent's own JSON dialect for requests: strings with only the escapes \" \/ and \\, numbers as plain digit
// runs kept as text, the three lower-case literals, and no repeated key inside one object. Replies are not built
// with it: they are joined from fixed pieces, with IpcJsonEscape for the texts copied into them.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/types.h"

namespace tovu {

enum class IpcJsonType : uint8_t {
    String = 0,
    Number = 1,
    Object = 2,
    Array = 3,
    Boolean = 4,
    Null = 5,
};

// Deepest nesting of objects and arrays a request may use. The protocol needs three levels; anything deeper is
// refused rather than recursed into.
inline constexpr size_t kIpcJsonMaxDepth = 16;

struct IpcJsonValue {
    IpcJsonType type = IpcJsonType::Null;
    // String: the unescaped text. Number: the digits as written. Boolean: "true" or "false". Otherwise empty.
    std::string text;
    std::vector<std::pair<std::string, IpcJsonValue>> members;  // objects, in input order
    std::vector<IpcJsonValue> elements;                         // arrays, in input order

    bool IsString() const { return type == IpcJsonType::String; }
    bool IsNumber() const { return type == IpcJsonType::Number; }
    bool IsObject() const { return type == IpcJsonType::Object; }
    bool IsArray() const { return type == IpcJsonType::Array; }

    // A number whose value fits 64 bits unsigned (leading zeros allowed).
    bool AsUnsigned(uint64_t& out) const;
    // An object whose key set is exactly `keys`, in any order; an empty list means an empty object.
    bool HasExactlyKeys(std::initializer_list<std::string_view> keys) const;
    bool HasExactlyKeys(const std::vector<std::string_view>& keys) const;
    // The member with this key, or null (also for a value that is no object).
    const IpcJsonValue* Find(std::string_view key) const;
};

// A cursor over one request text; it never reads past the end.
class IpcJsonParser {
  public:
    explicit IpcJsonParser(std::string_view text) : pos_(text.data()), end_(text.data() + text.size()) {}

    // One value, after leading white space; on true the cursor stands right after it. `out` is replaced.
    bool Parse(IpcJsonValue& out);
    bool AtEnd() const { return pos_ == end_; }

  private:
    friend void SkipJsonWhitespace(IpcJsonParser& parser);

    bool ParseValue(IpcJsonValue& out, size_t depth);
    bool ParseString(std::string& out);
    bool ParseObject(IpcJsonValue& out, size_t depth);
    bool ParseArray(IpcJsonValue& out, size_t depth);
    bool ParseLiteral(std::string_view word);

    const char* pos_;
    const char* end_;
};

// Space, tab, CR and LF only.
void SkipJsonWhitespace(IpcJsonParser& parser);

// Exactly 64 hex digits of either case into 32 bytes; `out` is written only on success.
bool ParseHex32(std::string_view text, Hash256& out);

// A backslash before every double quote and backslash; every other byte unchanged.
std::string IpcJsonEscape(std::string_view text);

// 64 lower-case hex digits in stored order.
std::string Hash32ToHex(const Hash256& hash);

}  // namespace tovu
