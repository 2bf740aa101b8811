/*
 * Carries bytes between processes of one user over Unix domain sockets that play the part of named
 * pipes: a pipe name maps to a socket file in a folder only that user may enter. A LocalListener
 * owns the socket file and a lock file beside it, AcceptLocalClient takes connections from it, and
 * ConnectLocalPipe is the client's side. Accepting and LocalTransferWithStop both poll an optional
 * stop descriptor, so signalling a LocalStopEvent ends either wait early.
 */
#include "core/platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/platform/steady_clock.h"

namespace tovu {
namespace {

// Limits one send or recv, so a large transfer comes back to poll, and to its stop check, at least
// every 64 KiB.
constexpr size_t kMaxChunk = 65536;
// '~' never appears in a pipe name, so no lock file is ever another pipe's socket path.
constexpr const char* kLockSuffix = "~lock";

std::string PipeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative value is ignored, since the socket's place would then depend on the working
    // directory. The fallback carries the user id because /tmp is shared.
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/tovu-pipe";
    return "/tmp/tovu-pipe-" + std::to_string(::geteuid());
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Any group or other bit fails: 0700 & 077 is 0, while 0750 & 077 leaves 050.
bool IsOwnerOnly(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0; }

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // Equality is refused too, so the zeroed array keeps at least one NUL after the path.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Milliseconds left for poll, rounded up so that a remainder under 1 ms does not become a busy
// loop of zero waits: 1,500,000 ns gives 1 + 1 = 2. The cap keeps a far deadline inside int.
int RemainingMs(int64_t deadlineNs) {
    const int64_t now = SteadyNowNs();
    if (now >= deadlineNs) return 0;
    const int64_t ms = (deadlineNs - now) / 1000000 + 1;
    return static_cast<int>(std::min<int64_t>(ms, 2147483646));
}

}  // namespace

bool LocalPipePath(std::string_view pipeName, std::string& path) {
    // The size test uses <= because a bare prefix would name no socket.
    if (pipeName.size() <= kLocalPipePrefix.size() || pipeName.substr(0, kLocalPipePrefix.size()) != kLocalPipePrefix)
        return false;
    path = PipeFolder() + "/" + std::string(pipeName.substr(kLocalPipePrefix.size()));
    return true;
}

bool LocalPipeNameFits(std::string_view pipeName) {
    std::string path;
    return LocalPipePath(pipeName, path) && path.size() < sizeof(sockaddr_un::sun_path);
}

std::string LocalPipeNameTooLongText() {
    const std::string folder = PipeFolder();
    // The path is the folder, a slash and the name, and the address keeps a byte for its terminating NUL.
    const size_t room = sizeof(sockaddr_un::sun_path) - 1;
    const std::string start = "pipe name too long for this system: the socket folder " + folder;
    // The 2 stands for the slash and a name of one character. With a 108-byte sun_path, room is
    // 107, and the 19 characters of /tmp/tovu-pipe-1000 leave 107 - 19 - 1 = 87 for the name.
    if (folder.size() + 2 > room) return start + " leaves no room for a pipe name";
    return start + " fits names of at most " + std::to_string(room - folder.size() - 1) + " characters after " +
           std::string(kLocalPipePrefix);
}

bool EnsureOwnerOnlySocketFolder(const std::string& socketPath) {
    const std::string folder = FolderOf(socketPath);
    // An existing folder is accepted here and judged below like a new one. lstat sees a symbolic
    // link as itself, so a link to a good folder still fails.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && IsOwnerOnly(st);
}

bool LocalStopEvent::Create() {
    Close();
    // Non-blocking, so Signal cannot hang on a full counter.
    fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd_ >= 0;
}

void LocalStopEvent::Signal() {
    if (fd_ < 0) return;
    // An eventfd write takes exactly eight bytes. Nothing here reads the counter back, so the
    // descriptor stays readable and every later wait on it stops as well.
    const uint64_t one = 1;
    // A full counter is still signalled, so a failed write changes nothing.
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof(one));
}

void LocalStopEvent::Close() { CloseLocalSocket(fd_); }

// Order matters: folder check, lock, stale file removal, bind, mode check, listen. Each failure
// after the lock is taken releases it again.
LocalListenResult LocalListener::Open(const std::string& socketPath) {
    if (fd_ >= 0) return LocalListenResult::Failed;
    sockaddr_un address{};
    if (!FillAddress(socketPath, address)) return LocalListenResult::Failed;
    if (!EnsureOwnerOnlySocketFolder(socketPath)) return LocalListenResult::Insecure;
    // Acquire puts back the errno of the failed flock after closing its descriptor, so EWOULDBLOCK
    // here means another opener holds the lock.
    if (!lock_.Acquire(socketPath + kLockSuffix)) {
        return errno == EWOULDBLOCK ? LocalListenResult::InUse : LocalListenResult::Failed;
    }
    // Holding the lock, any socket file still there was left by a listener that ended without cleaning up.
    struct stat st {};
    if (::lstat(socketPath.c_str(), &st) == 0) {
        // Only a socket of this user may be deleted as a leftover; anything else at the path stays
        // untouched.
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
            lock_.Release();
            return LocalListenResult::Insecure;
        }
        if (::unlink(socketPath.c_str()) != 0) {
            lock_.Release();
            return LocalListenResult::Failed;
        }
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        lock_.Release();
        return LocalListenResult::Failed;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        lock_.Release();
        return errno == EADDRINUSE ? LocalListenResult::InUse : LocalListenResult::Failed;
    }
    // Set before the remaining checks, because Close needs both to remove the socket file that
    // bind has just made.
    path_ = socketPath;
    fd_ = fd;
    // bind creates the file with a mode shaped by the umask, so it is narrowed and read back.
    // Clients cannot connect until listen, which comes after.
    if (::chmod(socketPath.c_str(), 0600) != 0 || ::lstat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
        !IsOwnerOnly(st)) {
        Close();
        return LocalListenResult::Insecure;
    }
    if (::listen(fd, 4) != 0) {
        Close();
        return LocalListenResult::Failed;
    }
    return LocalListenResult::Ok;
}

void LocalListener::Close() {
    // The file goes while the lock is still held; after the release, a new listener could already
    // have its own socket at this path. Without a descriptor this object made no file, so none is
    // removed.
    if (fd_ >= 0) {
        ::unlink(path_.c_str());
        CloseLocalSocket(fd_);
    }
    path_.clear();
    lock_.Release();
}

int AcceptLocalClient(const LocalListener& listener, int stopFd, int timeoutMs, int& client) {
    client = -1;
    pollfd fds[2] = {{listener.Fd(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    // Without a stop descriptor only the first entry is passed to poll.
    const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0) return errno == EINTR ? 0 : -1;
    // A stop wins over a waiting client. Timeout, stop and interruption all give 0, so the caller
    // must look at its own stop state before calling again.
    if (ready == 0 || (stopFd >= 0 && fds[1].revents != 0) || fds[0].revents == 0) return 0;
    const int fd = ::accept4(listener.Fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // The client may have given up between the poll and the accept.
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) ? 0 : -1;
    }
    client = fd;
    return 1;
}

bool LocalPeerIsCurrentUser(int socket) {
    // The kernel fills in these credentials, so the peer cannot choose the user id it shows.
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials))
        return false;
    return credentials.uid == ::geteuid();
}

// Moves exactly `count` bytes or gives false, without telling how many got through, so the stream
// cannot be resumed after a failure. The deadline covers the whole transfer, not each chunk.
bool LocalTransferWithStop(int socket, int stopFd, void* buffer, size_t count, bool write, int64_t deadlineNs) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        pollfd fds[2] = {{socket, static_cast<short>(write ? POLLOUT : POLLIN), 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(fds, stopFd >= 0 ? 2 : 1, RemainingMs(deadlineNs));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready == 0 || (stopFd >= 0 && fds[1].revents != 0)) return false;
        const size_t chunk = std::min(count - done, kMaxChunk);
        const ssize_t n =
            write ? ::send(socket, bytes + done, chunk, MSG_NOSIGNAL) : ::recv(socket, bytes + done, chunk, 0);
        if (n < 0) {
            // Readiness from poll is only a hint; when the call would still block, the loop goes
            // back to waiting.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        // For recv, zero means the peer closed before the full count arrived.
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int ConnectLocalPipe(std::string_view pipeName, int32_t timeoutMs) {
    std::string path;
    sockaddr_un address{};
    if (!LocalPipePath(pipeName, path) || !FillAddress(path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval tv{};
    // 2500 ms becomes 2 s and 500000 µs. Zero or a negative value sets no limit, and the socket
    // stays blocking.
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    if (timeoutMs > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    // A listener of another user (in a folder that user made first) must never receive a request: it would carry
    // a bearer token and perhaps the wallet password.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        !LocalPeerIsCurrentUser(fd)) {
        CloseLocalSocket(fd);
        return -1;
    }
    return fd;
}

// Resetting the caller's variable makes a second call harmless; otherwise it could close an
// unrelated descriptor that had been given the same number.
void CloseLocalSocket(int& socket) {
    if (socket >= 0) ::close(socket);
    socket = -1;
}

}  // namespace tovu
