#pragma once
// Strict syntax check of an RPC request body. Nothing is parsed into a tree; handlers read members later
// through RequestParams.
#include <cstddef>
#include <string_view>

namespace tovu {

// Nesting deeper than this is refused, which also bounds the checker's recursion.
inline constexpr int kMaxJsonDepth = 64;

struct JsonSyntaxCursor {
    std::string_view text;
    size_t pos = 0;
};

// The six whitespace characters of the request dialect: space, tab, line feed, vertical tab, form feed, CR.
bool IsRequestWhitespace(char c);
void SkipRequestWhitespace(JsonSyntaxCursor& cursor);

// The body of a request text: what follows the first blank line of the HTTP header, or the whole text.
std::string_view RequestBody(std::string_view requestText);

// The cursor stands on "{"; on success it stands just after the matching "}". `depth` is the object's own
// depth (0 for the request object); its members are one deeper.
bool ValidateJsonObject(JsonSyntaxCursor& cursor, int depth);
// Skips leading whitespace and consumes one value of the given depth.
bool ValidateJsonValue(JsonSyntaxCursor& cursor, int depth);

}  // namespace tovu
