#pragma once
// The one sanitiser every cargo file name passes through: on packing, sizing, unpacking and before writing.
#include <cstdint>
#include <string>
#include <string_view>

namespace tovu {

inline constexpr uint64_t kCargoMaxNameBytes = 48;
// What a name becomes when nothing usable is left of it, and the name of a payload that does not unpack.
inline constexpr std::string_view kCargoFallbackName = "cargo.bin";

// A file name of 1 to 48 bytes of ASCII letters, digits, space, "-", "." and "_" that starts and ends with
// neither a dot nor a space (unless shortening cut it there). Only the part after the last "/" or "\" is
// kept, so no result can name a folder, "." or "..".
std::string SanitizeCargoFileName(std::string_view name);

}  // namespace tovu
