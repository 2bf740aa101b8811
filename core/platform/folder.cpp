#include "core/platform/folder.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tovu {

namespace {

// A path-only descriptor opens even a folder this user may not read, and with O_NOFOLLOW a link itself.
UniqueFd OpenName(int parent, const std::string& name) {
    return UniqueFd(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

FolderAt OpenFolderAt(int parent, const std::string& name, bool create, mode_t mode, UniqueFd& out, struct stat& st) {
    out = UniqueFd();
    st = {};
    if (parent < 0 || name.empty() || name.find('/') != std::string::npos) return FolderAt::Failed;
    bool created = false;
    UniqueFd fd = OpenName(parent, name);
    if (!fd.Valid() && errno == ENOENT) {
        if (!create) return FolderAt::Missing;
        if (::mkdirat(parent, name.c_str(), mode) == 0) {
            created = true;
        } else if (errno != EEXIST) {
            return FolderAt::Failed;
        }
        // What is there now is checked like anything found: the name may have been taken meanwhile.
        fd = OpenName(parent, name);
    }
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return FolderAt::Failed;
    if (S_ISLNK(st.st_mode)) return FolderAt::Link;
    if (!S_ISDIR(st.st_mode)) return FolderAt::NotAFolder;
    out = std::move(fd);
    return created ? FolderAt::Created : FolderAt::Opened;
}

bool OpenFolder(const std::string& path, bool create, mode_t mode, UniqueFd& out) {
    out = UniqueFd();
    // A NUL would silently cut the path short at the system call.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    if (create) {
        std::string built = path.front() == '/' ? "/" : "";
        for (const std::string& name : PathNames(path)) {
            built += name;
            (void)::mkdir(built.c_str(), mode);  // what stands in the way shows when the whole path is opened
            built += '/';
        }
    }
    out = UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return out.Valid();
}

std::vector<std::string> PathNames(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".") names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

uid_t ProcessUser() { return ::geteuid(); }

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace tovu
