#include "wallet/cargo_unload.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>

#include "core/ascii_text.h"
#include "core/platform/atomic_file.h"
#include "core/platform/folder.h"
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

// Opens the folder the files go into. Its parents are made owner-only when missing and followed as the path names
// them; the folder itself is made with mkdir, and one that is already there is taken only when it is a real folder
// of this user that no one else may write to, since another user could have planted it (a link to the victim's
// own files, or a folder of theirs) under a name anyone can work out from the chain. False with the refusal in
// `error`.
bool OpenUnloadFolder(const std::string& folder, UniqueFd& out, std::string& error) {
    const size_t end = folder.find_last_not_of('/');
    const size_t slash = end == std::string::npos ? std::string::npos : folder.rfind('/', end);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = end == std::string::npos ? "" : folder.substr(begin, end + 1 - begin);
    UniqueFd above;
    struct stat st {};
    FolderAt opened = FolderAt::Failed;
    if (folder.find('\0') != std::string::npos) {
        opened = FolderAt::Failed;  // a NUL would silently cut the path short at the system call
    } else if (name.empty() || name == "." || name == "..") {
        // No name of its own that anyone could plant: only the folder itself is judged.
        if (OpenFolder(folder, false, 0700, out) && ::fstat(out.Get(), &st) == 0) opened = FolderAt::Opened;
    } else {
        const std::string parent = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
        if (OpenFolder(parent, true, 0700, above)) opened = OpenFolderAt(above.Get(), name, true, 0700, out, st);
    }
    std::string reason;
    if (opened == FolderAt::Link) {
        reason = "it is a symbolic link";
    } else if (opened != FolderAt::Opened && opened != FolderAt::Created) {
        error = "could not create " + folder;
        return false;
    } else if (st.st_uid != ProcessUser()) {
        reason = "it belongs to another user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = "other users may write to it (mode " + ModeText(st.st_mode) + ")";
    } else {
        return true;
    }
    out = UniqueFd();
    error = "refusing to unload into " + folder + ": " + reason;
    return false;
}

// `name`, or the first of name-2, name-3, ... (the number before the extension) that no earlier file of the
// cargo took, in any case: `taken` holds names with ASCII letters folded, as a folder that ignores case (vfat,
// exFAT, a casefold folder) compares them; sanitised names are ASCII only, so that is all such a folder folds.
// Sanitised names never start with a dot, so a dot always begins an extension.
std::string FreeName(const std::string& name, const std::set<std::string>& taken) {
    if (!taken.contains(AsciiLower(name))) return name;
    const size_t split = std::min(name.rfind('.'), name.size());
    for (uint64_t n = 2;; ++n) {
        std::string candidate = name.substr(0, split) + "-" + std::to_string(n) + name.substr(split);
        if (!taken.contains(AsciiLower(candidate))) return candidate;
    }
}

}  // namespace

bool WriteCargoFiles(const std::string& folder, const std::vector<CargoFile>& files, uint64_t& counter,
                     std::string& error) {
    if (!IsValidUtf8(folder)) {
        error = "Cannot convert character sequence";
        return false;
    }
    UniqueFd at;
    if (!OpenUnloadFolder(folder, at, error)) return false;
    // Files of one cargo that share a name (folders are never stored), or whose names differ only in case, each
    // keep a file of their own, on every kind of folder.
    std::set<std::string> taken;
    for (const CargoFile& file : files) {
        // Sanitised again here: the list may come from anywhere, not only from UnpackCargo. The result has no
        // separator and is never "." or "..", so the path stays directly inside the folder; a number added
        // before the extension keeps it so.
        const std::string name = FreeName(SanitizeCargoFileName(file.name), taken);
        taken.insert(AsciiLower(name));
        std::string why;
        if (!WriteFileAtomicallyAt(at.Get(), name, file.contents, 0600, &why)) {
            error = "could not write " + folder + (folder.ends_with('/') ? "" : "/") + name + ": " + why;
            return false;
        }
        ++counter;
    }
    return true;
}

bool CreateUnloadFolders(const std::string& folder) {
    UniqueFd opened;
    return IsValidUtf8(folder) && OpenFolder(folder, true, 0700, opened);
}

}  // namespace tovu
