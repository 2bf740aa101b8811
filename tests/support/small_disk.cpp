#include "tests/support/small_disk.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

namespace tovu::test {

namespace {
// One private mount namespace per thread is enough for any number of small disks.
thread_local bool ownNamespace = false;
}  // namespace

SmallDisk::SmallDisk(const std::string& folder, uint64_t bytes) : folder_(folder) {
    if (!ownNamespace) {
        // Without the second step a shared root would carry the mount back out to the rest of the system.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        ownNamespace = true;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tovu-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    struct rlimit limited = saved_;
    limited.rlim_cur = bytes;
    savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    active_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    if (!active_) ::signal(SIGXFSZ, savedHandler_);
}

FileSizeLimit::~FileSizeLimit() {
    if (!active_) return;
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, savedHandler_);
}

}  // namespace tovu::test
