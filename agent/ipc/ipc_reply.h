#pragma once
// The reply envelope every answer of the agent carries, and the fixed vocabulary of its error codes.
#include <string>
#include <string_view>

namespace tovu {

// `{"version":1,"id":"<id>","ok":true,"result":<body>}` with the flag set, else the same with
// `"ok":false,"error":<body>`. The id is escaped; the body is written as given.
std::string MakeOkResponse(std::string_view id, bool ok, std::string_view body);

// The failure reply with the error object {"code":..., "message":...}. A code outside the fixed list is brought onto
// it (a few older spellings map to their codes, anything else becomes "internal_error"); the message is copied.
std::string MakeErrorResponse(std::string_view id, std::string_view code, std::string_view message);

// The code MakeErrorResponse writes for `code`.
std::string_view NormalizeErrorCode(std::string_view code);

}  // namespace tovu
