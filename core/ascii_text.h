#pragma once
// Text that every program compares without regard to case: setting keys, host names, hex ids, file names. Only
// ASCII letters fold, whatever the process's locale.
#include <string>
#include <string_view>

namespace tovu {

std::string AsciiLower(std::string_view text);

}  // namespace tovu
