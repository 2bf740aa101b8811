#include "agent/state/secure_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "core/platform/folder.h"
#include "core/platform/unique_fd.h"

namespace tovu {

namespace {

constexpr size_t kIoChunk = 1048576;

bool UsablePath(const std::string& path) { return !Utf8ToWideStrict(path).empty(); }

bool KindMatches(const struct stat& st, SecurePathKind kind) {
    return kind == SecurePathKind::Directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// The checks of an open object: readable attributes, the expected kind (a link is never a file or folder here)
// and owner-only permissions.
bool OpenObjectIsSecure(int fd, SecurePathKind kind) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !KindMatches(st, kind)) return false;
    return IsSecureObject(fd);
}

}  // namespace

const UserId* CurrentUserSid() {
    static const UserId user = ::geteuid();
    return &user;
}

bool IsTrustedSid(const UserId* user) {
    const UserId* self = CurrentUserSid();
    if (user == nullptr || self == nullptr) return false;
    return *user == *self || *user == 0;
}

bool IsCurrentUserToken(UserId peer) {
    const UserId* self = CurrentUserSid();
    return self != nullptr && peer == *self;
}

bool IsSecureObject(int fd) {
    const UserId* self = CurrentUserSid();
    struct stat st {};
    if (self == nullptr || fd < 0 || ::fstat(fd, &st) != 0) return false;
    // The owner must be the user itself, not merely a trusted one; group and other bits are the access list.
    return st.st_uid == *self && (st.st_mode & 077) == 0;
}

void MakeOwnerOnlySecurity(OwnerOnlySecurity& security) {
    security = OwnerOnlySecurity{};
    if (CurrentUserSid() == nullptr) return;
    security.fileMode = 0600;
    security.directoryMode = 0700;
    security.ready = true;
}

std::u16string Utf8ToWideStrict(std::string_view text) {
    std::u16string out;
    if (text.empty()) return out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        uint32_t cp = 0;
        size_t len = 0;
        uint32_t min = 0;
        if (b == 0) return {};
        if (b < 0x80) {
            cp = b, len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F, len = 2, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F, len = 3, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07, len = 4, min = 0x10000;
        } else {
            return {};
        }
        if (n - i < len) return {};
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return {};
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (len > 1 && cp < min) return {};
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

SecurePathState ProbeSecurePath(const std::string& path, SecurePathKind kind) {
    if (!UsablePath(path)) return kSecurePathError;
    // O_PATH with O_NOFOLLOW opens a symbolic link itself rather than its target, and opens folders too.
    UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) return (errno == ENOENT || errno == ENOTDIR) ? kSecurePathAbsent : kSecurePathError;
    return OpenObjectIsSecure(fd.Get(), kind) ? kSecurePathSecure : kSecurePathRejected;
}

SecurePathState ProbeSecureFile(const std::string& path) { return ProbeSecurePath(path, SecurePathKind::File); }

SecurePathState ProbeSecureDirectory(const std::string& path) {
    return ProbeSecurePath(path, SecurePathKind::Directory);
}

std::string SecureFileProblem(const std::string& path) {
    const SecurePathState state = ProbeSecureFile(path);
    if (state <= kSecurePathSecure) return {};
    struct stat st {};
    if (state == kSecurePathError || ::lstat(path.c_str(), &st) != 0) return "cannot be inspected";
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (st.st_uid != *CurrentUserSid()) return "belongs to another user";
    return "is open to other users (mode " + ModeText(st.st_mode) + ")";
}

namespace {

constexpr int kMaxLinksFollowed = 40;

bool IsTrustedOwner(uid_t owner) { return IsTrustedSid(&owner); }

std::string Below(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Why a folder may not hold an owner-only folder, or empty when it may: someone other than this user or root could
// move what it holds away and put something else under the same name. A root-owned sticky folder such as /tmp lets
// others add names but not move or replace this user's.
std::string ParentProblem(int folder, const std::string& shown) {
    struct stat st {};
    if (::fstat(folder, &st) != 0) return shown + " cannot be inspected";
    if (!IsTrustedOwner(st.st_uid)) return shown + " belongs to another user";
    const bool sharedSticky = st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sharedSticky) {
        return shown + " is writable by other users (mode " + ModeText(st.st_mode) + ")";
    }
    return {};
}

bool ReadLinkAt(int folder, const std::string& name, std::string& target) {
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return false;
    target.assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

// Walks from the root to the folder that holds the last name of `path` (a relative path starts at the current
// folder), one name at a time and relative to the folder reached so far, so that no name is looked up twice. Each
// folder passed must satisfy ParentProblem. A link on the way is followed only when this user or root owns it,
// since its folder has passed, no one else could have planted or changed it; a missing folder is made owner-only
// when `createMissing` is set and is otherwise refused. On success `at` holds the folder, `name` the last name and
// `shown` its path text; otherwise the result says why, naming the path at fault.
std::string WalkToParent(const std::string& path, bool createMissing, UniqueFd& at, std::string& name,
                         std::string& shown) {
    std::string absolute = path;
    if (path.front() != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr) return path + " cannot be inspected";
        absolute = std::string(cwd) + "/" + path;
        std::free(cwd);
    }
    const std::vector<std::string> names = PathNames(absolute);
    std::deque<std::string> todo(names.begin(), names.end());
    // The root itself is taken as the folder "." inside it.
    if (todo.empty()) todo.push_back(".");
    at = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    shown = "/";
    if (!at.Valid()) return "/ cannot be inspected";
    int links = 0;
    while (true) {
        if (std::string problem = ParentProblem(at.Get(), shown); !problem.empty()) return problem;
        name = std::move(todo.front());
        todo.pop_front();
        if (todo.empty()) return {};
        const std::string here = Below(shown, name);
        UniqueFd next;
        struct stat st {};
        switch (OpenFolderAt(at.Get(), name, createMissing, 0700, next, st)) {
            case FolderAt::Opened:
            case FolderAt::Created:
                at = std::move(next);
                shown = here;
                break;
            case FolderAt::Missing:
                return here + " does not exist";
            case FolderAt::NotAFolder:
                return here + " is not a folder";
            case FolderAt::Failed:
                return here + (createMissing ? " cannot be created or opened" : " cannot be opened");
            case FolderAt::Link: {
                std::string target;
                if (!IsTrustedOwner(st.st_uid)) return here + " is a symbolic link of another user";
                if (++links > kMaxLinksFollowed || !ReadLinkAt(at.Get(), name, target)) {
                    return here + " is a symbolic link that cannot be followed";
                }
                const std::vector<std::string> targetNames = PathNames(target);
                todo.insert(todo.begin(), targetNames.begin(), targetNames.end());
                if (target.front() == '/') {
                    at = UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                    shown = "/";
                    if (!at.Valid()) return "/ cannot be inspected";
                }
                break;
            }
        }
    }
}

bool EnsureSecureFolder(const std::string& path, bool createParents, std::string* problem) {
    std::string why;
    OwnerOnlySecurity security;
    MakeOwnerOnlySecurity(security);
    UniqueFd parent, folder;
    std::string name, shown;
    struct stat st {};
    if (!security.ready || !UsablePath(path)) {
        why = "the path cannot be used";
    } else if (why = WalkToParent(path, createParents, parent, name, shown); why.empty()) {
        const std::string here = Below(shown, name);
        switch (OpenFolderAt(parent.Get(), name, true, security.directoryMode, folder, st)) {
            case FolderAt::Opened:
            case FolderAt::Created:
                // An existing folder is accepted only as it is: it is never repaired.
                if (st.st_uid != *CurrentUserSid()) {
                    why = here + " belongs to another user";
                } else if (!IsSecureObject(folder.Get())) {
                    why = here + " is open to other users (mode " + ModeText(st.st_mode) + ")";
                }
                break;
            case FolderAt::Link:
                why = here + " is a symbolic link";
                break;
            case FolderAt::NotAFolder:
                why = here + " is not a folder";
                break;
            case FolderAt::Missing:
            case FolderAt::Failed:
                why = here + " cannot be created";
                break;
        }
    }
    if (problem != nullptr) *problem = why;
    return why.empty();
}

}  // namespace

bool EnsureSecureDirectory(const std::string& path, std::string* problem) {
    return EnsureSecureFolder(path, false, problem);
}

bool EnsureSecureDirectories(const std::string& path, std::string* problem) {
    return EnsureSecureFolder(path, true, problem);
}

bool ReadSecureFile(const std::string& path, Bytes& out, uint64_t maxBytes, bool& absent) {
    absent = false;
    const SecurePathState state = ProbeSecureFile(path);
    if (state == kSecurePathAbsent) {
        absent = true;
        return true;
    }
    if (state != kSecurePathSecure) return false;
    // Non-blocking so that a FIFO swapped in after the probe cannot hold the caller.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) return false;
    // The open object is checked again: a file swapped after the probe is still caught.
    if (!OpenObjectIsSecure(fd.Get(), SecurePathKind::File)) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) return false;
    out.assign(static_cast<size_t>(st.st_size), 0);
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd.Get(), out.data() + done, std::min(out.size() - done, kIoChunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WriteNewSecureFile(const std::string& path, ByteSpan bytes) {
    OwnerOnlySecurity security;
    MakeOwnerOnlySecurity(security);
    if (!security.ready || !UsablePath(path)) return false;
    // O_EXCL refuses any existing object, a dangling link included.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, security.fileMode));
    if (fd.Get() < 0) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd.Get(), bytes.data() + done, std::min(bytes.size() - done, kIoChunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    ok = ok && ::fsync(fd.Get()) == 0 && OpenObjectIsSecure(fd.Get(), SecurePathKind::File);
    ok = fd.Close() && ok;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

bool DeleteFileUtf8(const std::string& path) { return UsablePath(path) && ::unlink(path.c_str()) == 0; }

bool ReplaceFileAtomically(const std::string& source, const std::string& target) {
    if (!UsablePath(source) || !UsablePath(target)) return false;
    return ::rename(source.c_str(), target.c_str()) == 0;
}

std::string ParentDirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool SyncParentDirectory(const std::string& folder) {
    if (!UsablePath(folder)) return false;
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Get() >= 0 && ::fsync(fd.Get()) == 0;
}

bool ReplaceSecureFile(const std::string& target, const std::string& tempPath, ByteSpan bytes,
                       const std::function<bool()>& beforeCommit) {
    // A failed create leaves whatever is at the temporary path alone: it may be another writer's.
    if (!WriteNewSecureFile(tempPath, bytes)) return false;
    if ((beforeCommit && !beforeCommit()) || ProbeSecureFile(target) > kSecurePathSecure ||
        !ReplaceFileAtomically(tempPath, target)) {
        DeleteFileUtf8(tempPath);
        return false;
    }
    // The new contents are in place once the rename is done; the folder flush only makes that durable.
    SyncParentDirectory(ParentDirectoryOf(target));
    return true;
}

}  // namespace tovu
