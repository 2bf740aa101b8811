#include "core/platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "core/platform/unique_fd.h"

namespace tovu {

namespace {
constexpr size_t kMaxWriteChunk = size_t{1} << 30;
constexpr int kTempNameAttempts = 16;

enum class TargetKind { Missing, Regular, Refused };

// Sets `why`, when asked for, and gives false, so that each failure below is one line.
bool Fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

std::string ErrnoText(int error) { return std::system_category().message(error); }

TargetKind InspectTarget(int folder, const std::string& name, std::string* why = nullptr) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return TargetKind::Missing;
        Fail(why, ErrnoText(errno));
        return TargetKind::Refused;
    }
    if (S_ISREG(st.st_mode)) return TargetKind::Regular;
    Fail(why, S_ISLNK(st.st_mode)   ? "it is a symbolic link"
              : S_ISDIR(st.st_mode) ? "it is a folder"
                                    : "it is not a regular file");
    return TargetKind::Refused;
}

bool IsOneName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder that holds `path`, its links followed as before; the file's own name is looked up in it later.
UniqueFd OpenFolderOf(const std::string& path) {
    return UniqueFd(::open(FolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

bool WriteAll(int fd, ByteSpan bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t chunk = std::min(bytes.size() - done, kMaxWriteChunk);
        const ssize_t n = ::write(fd, bytes.data() + done, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // no progress and no reason: never loop on it
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void SyncFolder(int folder) {
    UniqueFd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.Valid()) (void)::fsync(readable.Get());
}
}  // namespace

bool ReadWholeFile(const std::string& path, uint64_t maxBytes, Bytes& out, bool followLink) {
    out.clear();
    // Non-blocking so that a FIFO at the path cannot hold the caller; regular files ignore the flag.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW)));
    if (!file.Valid()) return false;
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > maxBytes) {
        return false;
    }
    Bytes data(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(file.Get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    out = std::move(data);
    return true;
}

namespace {
// Moves the finished temporary file to a name that must still be free, never over a file that took the name while
// the bytes were written: the kernel refuses the move when the name is taken. A filesystem without the no-replace
// move gets a hard link, which is refused the same way; only where neither exists does a last look before an
// ordinary move remain.
bool MoveToFreeName(int folder, const std::string& tempName, const std::string& name) {
    if (::renameat2(folder, tempName.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    if (::linkat(folder, tempName.c_str(), folder, name.c_str(), 0) == 0) {
        ::unlinkat(folder, tempName.c_str(), 0);
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP) return false;
    return InspectTarget(folder, name) == TargetKind::Missing &&
           ::renameat(folder, tempName.c_str(), folder, name.c_str()) == 0;
}

bool WriteThroughTemporary(int folder, const std::string& name, ByteSpan bytes, mode_t mode, bool replace,
                           std::string* why) {
    if (folder < 0) return Fail(why, "its folder cannot be opened");
    if (!IsOneName(name)) return Fail(why, "it is not a file name");
    const TargetKind before = InspectTarget(folder, name, why);
    if (before == TargetKind::Refused) return false;
    if (!replace && before != TargetKind::Missing) return Fail(why, ErrnoText(EEXIST));

    std::string tempName;
    int fd = -1;
    for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
        uint8_t random[16];
        if (RAND_bytes(random, sizeof(random)) != 1) return Fail(why, "no random name for its temporary file");
        tempName = name + ".tmp." + HexEncode(ByteSpan(random, sizeof(random)));
        fd = ::openat(folder, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST) return Fail(why, ErrnoText(errno));
    }
    if (fd < 0) return Fail(why, ErrnoText(EEXIST));

    UniqueFd temp(fd);
    // Each reason is read off errno before the temporary file is removed.
    const auto abandon = [&](std::string reason) {
        ::unlinkat(folder, tempName.c_str(), 0);
        return Fail(why, std::move(reason));
    };
    if (!WriteAll(temp.Get(), bytes) || ::fsync(temp.Get()) != 0) return abandon(ErrnoText(errno));
    if (!temp.Close()) return abandon(ErrnoText(errno));
    if (InspectTarget(folder, name) != before) return abandon("it was changed while the file was written");
    errno = 0;
    if (!(replace ? ::renameat(folder, tempName.c_str(), folder, name.c_str()) == 0
                  : MoveToFreeName(folder, tempName, name))) {
        return abandon(ErrnoText(errno != 0 ? errno : EEXIST));
    }
    SyncFolder(folder);
    return true;
}

bool WriteThroughTemporary(const std::string& path, ByteSpan bytes, mode_t mode, bool replace) {
    if (path.empty() || path.back() == '/' || !IsOneName(NameOf(path))) return false;
    const UniqueFd folder = OpenFolderOf(path);
    return WriteThroughTemporary(folder.Get(), NameOf(path), bytes, mode, replace, nullptr);
}
}  // namespace

bool CanReplaceAtomically(const std::string& path) {
    return !path.empty() && path.back() != '/' && IsOneName(NameOf(path)) &&
           InspectTarget(AT_FDCWD, path) != TargetKind::Refused;
}

bool WriteFileAtomically(const std::string& path, ByteSpan bytes, mode_t mode) {
    return WriteThroughTemporary(path, bytes, mode, true);
}

bool WriteFileAtomicallyAt(int folder, const std::string& name, ByteSpan bytes, mode_t mode, std::string* why) {
    return WriteThroughTemporary(folder, name, bytes, mode, true, why);
}

bool CreateFileAtomically(const std::string& path, ByteSpan bytes, mode_t mode) {
    return WriteThroughTemporary(path, bytes, mode, false);
}

}  // namespace tovu
