#pragma once
// The local stand-in for a named pipe: a Unix-domain stream socket in an owner-only folder, one listener per name
// held under a lock file, a check of the connecting peer's user through SO_PEERCRED, a stop event that wakes every
// wait, and transfers bounded by an absolute steady-clock deadline.
//
// A pipe name "\\.\pipe\NAME" lives at FOLDER/NAME, where FOLDER is "$XDG_RUNTIME_DIR/tovu-pipe" when that variable
// holds an absolute path, else "/tmp/tovu-pipe-UID". The folder must belong to the current user, be a real folder
// (no link) and grant nobody else any access; it is created with mode 0700 when missing and never repaired.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform/file_lock.h"

namespace tovu {

inline constexpr std::string_view kLocalPipePrefix = "\\\\.\\pipe\\";

// The socket path of a pipe name; false when the name lacks the prefix or nothing follows it. The folder is not
// touched.
bool LocalPipePath(std::string_view pipeName, std::string& path);

// Whether the socket path of a pipe name fits the system's limit for socket addresses (107 bytes); false too when
// LocalPipePath refuses the name.
bool LocalPipeNameFits(std::string_view pipeName);

// Why a pipe name that LocalPipeNameFits refuses cannot be used here: the name is too long for this system, and
// the longest that fits in the socket folder.
std::string LocalPipeNameTooLongText();

// Creates the folder of `socketPath` (mode 0700) when missing and checks that it is owner-only.
bool EnsureOwnerOnlySocketFolder(const std::string& socketPath);

// A manual-reset event that wakes waits: an eventfd, readable while signalled.
class LocalStopEvent {
  public:
    LocalStopEvent() = default;
    ~LocalStopEvent() { Close(); }
    LocalStopEvent(const LocalStopEvent&) = delete;
    LocalStopEvent& operator=(const LocalStopEvent&) = delete;

    bool Create();
    void Signal();
    void Close();
    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
};

enum class LocalListenResult : uint8_t {
    Ok = 0,
    InUse = 1,     // another listener holds the name
    Failed = 2,    // the folder, the socket or its bind failed
    Insecure = 3,  // the folder or the created socket file is not owner-only
};

// The listening end of one pipe name. Open takes the name's lock file (the socket path followed by "~lock", left
// in place by Close so that no two listeners ever race over it), removes a stale socket file left by a listener
// that died, binds, restricts the socket file to mode 0600 and checks it; Close removes the socket file and
// releases the lock.
class LocalListener {
  public:
    LocalListener() = default;
    ~LocalListener() { Close(); }
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    LocalListenResult Open(const std::string& socketPath);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
    std::string path_;
    FileLock lock_;
};

// Waits up to `timeoutMs` for a client or the stop event. 1: `client` holds a connected, non-blocking socket; 0:
// nobody came (time-out or stop); -1: the accept failed.
int AcceptLocalClient(const LocalListener& listener, int stopFd, int timeoutMs, int& client);

// The connected peer runs as the same user as this process.
bool LocalPeerIsCurrentUser(int socket);

// Moves exactly `count` bytes, reading or writing, watching `stopFd` (may be -1) until the steady-clock deadline
// in nanoseconds. False on a stop, the deadline, an error, or the peer closing before all bytes moved.
bool LocalTransferWithStop(int socket, int stopFd, void* buffer, size_t count, bool write, int64_t deadlineNs);

// A blocking client connection to the pipe name's socket, with send and receive time-outs; -1 on failure, also
// when the listener runs as another user.
int ConnectLocalPipe(std::string_view pipeName, int32_t timeoutMs);

// Closes a descriptor, ignoring the result.
void CloseLocalSocket(int& socket);

}  // namespace tovu
