#include "wallet/cargo_unload.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string_view>

#include "core/platform/atomic_file.h"
#include "wallet/cargo_file_name.h"

namespace tovu {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequences.
bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length;
        uint32_t code;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2;
            code = lead & 0x1f;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3;
            code = lead & 0x0f;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

bool IsFolder(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder and its missing parents owner-only, since what goes into them is decrypted cargo. An
// existing folder, or a link to one, is used as it is.
bool CreateFolders(const std::string& folder) {
    // A NUL would silently cut the path short at the system call.
    if (folder.empty() || folder.find('\0') != std::string::npos) return false;
    std::filesystem::path built;
    for (const std::filesystem::path& part : std::filesystem::path(folder)) {
        built /= part;
        if (part.empty()) continue;
        if (::mkdir(built.c_str(), 0700) != 0 && !IsFolder(built)) return false;
    }
    return IsFolder(folder);
}

// `name`, or the first of name-2, name-3, ... (the number before the extension) that no earlier file of the
// cargo took. Sanitised names never start with a dot, so a dot always begins an extension.
std::string FreeName(const std::string& name, const std::set<std::string>& taken) {
    if (!taken.contains(name)) return name;
    const size_t split = std::min(name.rfind('.'), name.size());
    for (uint64_t n = 2;; ++n) {
        std::string candidate = name.substr(0, split) + "-" + std::to_string(n) + name.substr(split);
        if (!taken.contains(candidate)) return candidate;
    }
}

}  // namespace

bool WriteCargoFiles(const std::string& folder, const std::vector<CargoFile>& files, uint64_t& counter,
                     std::string& error) {
    if (!IsValidUtf8(folder)) {
        error = "Cannot convert character sequence";
        return false;
    }
    if (!CreateFolders(folder)) {
        error = "could not create " + folder;
        return false;
    }
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    // Files of one cargo that share a name (folders are never stored) each keep a file of their own.
    std::set<std::string> taken;
    for (const CargoFile& file : files) {
        // Sanitised again here: the list may come from anywhere, not only from UnpackCargo. The result has no
        // separator and is never "." or "..", so the path stays directly inside the folder; a number added
        // before the extension keeps it so.
        const std::string name = FreeName(SanitizeCargoFileName(file.name), taken);
        taken.insert(name);
        if (WriteFileAtomically(prefix + name, file.contents, 0600)) ++counter;
    }
    return true;
}

}  // namespace tovu
