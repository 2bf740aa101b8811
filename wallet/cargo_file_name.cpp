/*
 * Turns any text into a short ASCII file name in a fixed order: cut to the last path part, map,
 * trim, shorten. Trimming works on the mapped copy, and an empty result is caught before the
 * length limit is applied.
 */
#include "wallet/cargo_file_name.h"

namespace tovu {

namespace {

// ASCII only: a locale-dependent test could keep bytes of 128 and above.
bool IsKeptByte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '-' ||
           c == '.' || c == '_';
}

bool IsTrimmed(char c) { return c == '.' || c == ' '; }

// The longest extension, dot included, that shortening keeps.
constexpr size_t kKeptExtensionBytes = 8;

}  // namespace

std::string SanitizeCargoFileName(std::string_view name) {
    const size_t separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos) name.remove_prefix(separator + 1);

    std::string mapped;
    mapped.reserve(name.size());
    // Each byte maps on its own, so a two-byte UTF-8 letter becomes two underscores and the length
    // stays the same.
    for (const char c : name) mapped.push_back(IsKeptByte(static_cast<unsigned char>(c)) ? c : '_');

    size_t first = 0;
    while (first < mapped.size() && IsTrimmed(mapped[first])) ++first;
    size_t last = mapped.size();
    while (last > first && IsTrimmed(mapped[last - 1])) --last;
    if (first == last) return std::string(kCargoFallbackName);
    std::string result = mapped.substr(first, last - first);

    if (result.size() > kCargoMaxNameBytes) {
        const size_t dot = result.rfind('.');
        const size_t extension = dot == std::string::npos ? 0 : result.size() - dot;
        if (dot != std::string::npos && extension <= kKeptExtensionBytes) {
            // A 60-byte name ending in ".txt" has an extension of 4, so 44 bytes from the front
            // plus those 4 make 48.
            result = result.substr(0, kCargoMaxNameBytes - extension) + result.substr(dot);
        } else {
            result.resize(kCargoMaxNameBytes);
        }
    }
    return result;
}

}  // namespace tovu
