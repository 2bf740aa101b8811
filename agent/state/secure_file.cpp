#include "agent/state/secure_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tovu {

namespace {

constexpr size_t kIoChunk = 1048576;

// One descriptor, closed on every path.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    bool Close() {
        if (fd_ < 0) return true;
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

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
    Fd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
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
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("is open to other users (mode ") + mode + ")";
}

bool EnsureSecureDirectory(const std::string& path) {
    if (path.empty()) return false;
    const SecurePathState state = ProbeSecureDirectory(path);
    if (state != kSecurePathAbsent) return state == kSecurePathSecure;
    OwnerOnlySecurity security;
    MakeOwnerOnlySecurity(security);
    if (!security.ready || !UsablePath(path)) return false;
    if (::mkdir(path.c_str(), security.directoryMode) != 0) return false;
    return ProbeSecureDirectory(path) == kSecurePathSecure;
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
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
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
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, security.fileMode));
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
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
