#pragma once
// A nearly full disk for tests of writers that must not report success when their bytes do not land, also for root,
// whom permissions do not stop but free space and file-size limits do.
#include <sys/resource.h>

#include <cstdint>
#include <string>

namespace tovu::test {

// Makes the existing folder `folder` a tmpfs of `bytes` (whole pages of file data) where this process may mount.
// The mount is made in a mount namespace of the calling thread: only that thread, the threads it starts and the
// programs it runs from then on see it, so nothing is left mounted whatever becomes of the test. Where no mount
// can be made, Mounted() is false and nothing changed.
class SmallDisk {
  public:
    SmallDisk(const std::string& folder, uint64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }

  private:
    std::string folder_;
    bool mounted_ = false;
};

// Files this whole process writes stop at `bytes` (RLIMIT_FSIZE), and a write past that fails with EFBIG instead
// of raising SIGXFSZ; both are put back when the object goes.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool Active() const { return active_; }

  private:
    struct rlimit saved_ {};
    void (*savedHandler_)(int) = nullptr;
    bool active_ = false;
};

// The shell command line that runs a program under a file-size limit of `blocks` 512-byte blocks: `/bin/sh` with
// these arguments, then the program and its arguments.
inline std::string FileSizeLimitedExec(uint64_t blocks) {
    return "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\"";
}

}  // namespace tovu::test
