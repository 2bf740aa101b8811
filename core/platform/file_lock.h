#pragma once
// An exclusive lock on a whole file, held through one open descriptor. The lock belongs to that open file
// description: a second open of the same file, in this process or another, cannot take it while it is held, and
// closing unrelated descriptors of the file does not drop it. The operating system releases it when the process
// ends.
#include <string>

namespace tovu {

class FileLock {
  public:
    FileLock() = default;
    ~FileLock() { Release(); }
    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens `path` for reading and writing (created empty with mode 0600 when missing, not inherited by child
    // programs) and takes the lock without waiting. False when this object already holds a lock, when the file
    // cannot be opened (errno of the open), or when another opener holds the lock (errno EWOULDBLOCK); nothing
    // stays open after a failure.
    bool Acquire(const std::string& path);

    // Unlocks and closes; failures of either are ignored. Does nothing when no lock is held.
    void Release();

    bool IsHeld() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
};

}  // namespace tovu
