#include "core/platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tovu {

namespace {
// One open descriptor, closed on every path that does not close it explicitly.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    // Closes now and reports whether the close succeeded.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

constexpr size_t kMaxWriteChunk = size_t{1} << 30;
constexpr int kTempNameAttempts = 16;

enum class TargetKind { Missing, Regular, Refused };

TargetKind InspectTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? TargetKind::Missing : TargetKind::Refused;
    return S_ISREG(st.st_mode) ? TargetKind::Regular : TargetKind::Refused;
}

bool PathNamesAFile(const std::string& path) {
    if (path.empty() || path.back() == '/') return false;
    const size_t slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last != "." && last != "..";
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, ByteSpan bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t chunk = std::min(bytes.size() - done, kMaxWriteChunk);
        const ssize_t n = ::write(fd, bytes.data() + done, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void SyncFolder(const std::string& path) {
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    Fd folder(fd);
    (void)::fsync(folder.Get());
}
}  // namespace

bool ReadWholeFile(const std::string& path, uint64_t maxBytes, Bytes& out) {
    out.clear();
    // Non-blocking so that a FIFO at the path cannot hold the caller; regular files ignore the flag.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0) return false;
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
bool MoveToFreeName(const std::string& tempPath, const std::string& path) {
    if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    if (::link(tempPath.c_str(), path.c_str()) == 0) {
        ::unlink(tempPath.c_str());
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP) return false;
    return InspectTarget(path) == TargetKind::Missing && ::rename(tempPath.c_str(), path.c_str()) == 0;
}

bool WriteThroughTemporary(const std::string& path, ByteSpan bytes, mode_t mode, bool replace) {
    if (!PathNamesAFile(path)) return false;
    const TargetKind before = InspectTarget(path);
    if (before == TargetKind::Refused || (!replace && before != TargetKind::Missing)) return false;

    std::string tempPath;
    int fd = -1;
    for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
        uint8_t random[16];
        if (RAND_bytes(random, sizeof(random)) != 1) return false;
        tempPath = path + ".tmp." + HexEncode(ByteSpan(random, sizeof(random)));
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    Fd temp(fd);
    const bool written = WriteAll(temp.Get(), bytes) && ::fsync(temp.Get()) == 0;
    const bool closed = temp.Close();
    const bool moved = written && closed && InspectTarget(path) == before &&
                       (replace ? ::rename(tempPath.c_str(), path.c_str()) == 0 : MoveToFreeName(tempPath, path));
    if (!moved) {
        ::unlink(tempPath.c_str());
        return false;
    }
    SyncFolder(path);
    return true;
}
}  // namespace

bool CanReplaceAtomically(const std::string& path) {
    return PathNamesAFile(path) && InspectTarget(path) != TargetKind::Refused;
}

bool WriteFileAtomically(const std::string& path, ByteSpan bytes, mode_t mode) {
    return WriteThroughTemporary(path, bytes, mode, true);
}

bool CreateFileAtomically(const std::string& path, ByteSpan bytes, mode_t mode) {
    return WriteThroughTemporary(path, bytes, mode, false);
}

}  // namespace tovu
