#pragma once
// The five token files through which the agent hands its bearer tokens to local programs of the same user: 64
// lower-case hex digits and one LF, owner-only, always created new and never rewritten in place.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovu {

struct TokenFileEntry {
    std::string_view fileName;      // inside the agent's token folder
    uint32_t capabilities;          // Capability bits of the file's token
    std::string_view rotationName;  // the value session.rotate accepts for it
};

// In bootstrap order: read, prepare, authorize, submit, admin (admin and read).
inline constexpr TokenFileEntry kTokenFiles[] = {
    {"read.token", 1, "read"},     {"prepare.token", 2, "prepare"}, {"authorize.token", 4, "authorize"},
    {"submit.token", 8, "submit"}, {"admin.token", 17, "admin"},
};
inline constexpr std::string_view kAdminTokenFileName = "admin.token";
// Every token that comes from or goes into a file lives this long from its registration.
inline constexpr uint64_t kTokenFileLifetimeSeconds = 86400;

// The row of an exact rotation name ("read", ..., "admin"); none for any other text, "Read" included.
std::optional<TokenFileEntry> TokenFileForRotation(std::string_view name);

// Exactly 65 bytes: 64 digits 0-9 or a-f and an LF. On failure `token` is empty; every copy read is wiped.
bool ReadTokenFile(const std::string& path, std::string& token);
// A new owner-only file with the 64-character text and an LF; an existing file makes it fail.
bool WriteTokenFile(const std::string& path, std::string_view token);

}  // namespace tovu
