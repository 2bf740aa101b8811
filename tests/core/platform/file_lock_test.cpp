/*
 * Checks that a lock file admits one FileLock at a time, that the lock moves with the object, and
 * that a failed Acquire leaves its cause in errno. The file itself stays on disk after release.
 */
#include "core/platform/file_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace tovu {
namespace {

TEST(FileLock, RefusesSecondOpenerUntilReleased) {
    test::TempDir dir;
    const std::string path = dir.Sub("owner.lock");
    FileLock first;
    ASSERT_TRUE(first.Acquire(path));
    EXPECT_TRUE(first.IsHeld());
    // Asking again on the holder is refused but does not cost it the lock, as the second opener
    // finds out below.
    EXPECT_FALSE(first.Acquire(path));

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A second open of the file, even in this process, is a second opener.
    FileLock second;
    // Cleared so that the value checked next comes from this attempt.
    errno = 0;
    EXPECT_FALSE(second.Acquire(path));
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_FALSE(second.IsHeld());

    first.Release();
    // Releasing twice is allowed.
    first.Release();
    EXPECT_FALSE(first.IsHeld());
    EXPECT_TRUE(second.Acquire(path));
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(FileLock, KeepsTheOpenErrorWhenTheFileCannotBeOpened) {
    test::TempDir dir;
    FileLock lock;
    errno = 0;
    EXPECT_FALSE(lock.Acquire(dir.Sub("missing/owner.lock")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(lock.IsHeld());
}

TEST(FileLock, MovedLockStaysHeld) {
    test::TempDir dir;
    const std::string path = dir.Sub("owner.lock");
    FileLock moved;
    {
        FileLock original;
        ASSERT_TRUE(original.Acquire(path));
        // The source dies at the end of this block; had it kept a share in the lock, the lock
        // would be gone by the checks below.
        moved = std::move(original);
    }
    EXPECT_TRUE(moved.IsHeld());
    FileLock other;
    EXPECT_FALSE(other.Acquire(path));
}

}  // namespace
}  // namespace tovu
