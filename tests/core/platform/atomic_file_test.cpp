/*
 * Checks, on real files in a temporary directory, the functions that put a whole file in place in
 * one step. Writing replaces an existing file and creating refuses one. The directory listing is
 * compared at the end to show that neither success nor refusal leaves an extra entry behind.
 */
#include "core/platform/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/dir_listing.h"
#include "tests/support/temp_dir.h"

namespace tovu {
namespace {

std::vector<std::string> Names(const test::TempDir& dir) { return test::DirectoryNames(dir.Path()); }

std::string Contents(const std::string& path) {
    // A file that cannot be opened reads as an empty string here.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const Bytes kData{'n', 'e', 'w'};

TEST(AtomicFileTest, CreatesOwnerOnlyFileAndReplacesExistingOneLeavingNoTemporaryFile) {
    test::TempDir dir;
    const std::string path = dir.Sub("wallet.dat");
    ASSERT_TRUE(WriteFileAtomically(path, kData));
    EXPECT_EQ(Contents(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Longer than the new content on purpose: overwriting in place without truncating would leave
    // "xld and longer". The temporary stream closes at the end of this statement, so the text is
    // on file before the next call.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "old and longer";
    ASSERT_TRUE(WriteFileAtomically(path, Bytes{'x'}));
    EXPECT_EQ(Contents(path), "x");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"wallet.dat"});
}

TEST(AtomicFileTest, CreatingOnlyMakesFilesThatDoNotExistYet) {
    test::TempDir dir;
    const std::string path = dir.Sub("new.dat");
    ASSERT_TRUE(CreateFileAtomically(path, kData));
    EXPECT_EQ(Contents(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(CreateFileAtomically(path, Bytes{'x'}));
    EXPECT_EQ(Contents(path), "new");
    EXPECT_FALSE(CreateFileAtomically(dir.Sub("missing/file"), kData));
    EXPECT_EQ(Names(dir), std::vector<std::string>{"new.dat"});
}

TEST(AtomicFileTest, RefusesTargetsThatAreNotPlainFileNamesAndWritesNothing) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.Sub("folder"));
    std::ofstream(dir.Sub("real"), std::ios::binary) << "kept";
    std::filesystem::create_symlink(dir.Sub("real"), dir.Sub("link"));
    // Taken once the fixtures exist, so a leftover from any refused write shows up as a
    // difference.
    const std::vector<std::string> before = Names(dir);
    const std::vector<std::string> refused = {
        "",
        dir.Sub("folder"),
        dir.Sub("folder") + "/",
        dir.Sub("folder") + "/.",
        dir.Sub("folder") + "/..",
        dir.Sub("link"),
        dir.Sub("missing/file"),
        dir.Sub("real/inside"),
    };
    for (const auto& path : refused) {
        EXPECT_FALSE(WriteFileAtomically(path, kData)) << path;
    }
    EXPECT_EQ(Names(dir), before);
    EXPECT_TRUE(std::filesystem::is_empty(dir.Sub("folder")));
    // A link that was followed would have replaced this text with "new".
    EXPECT_EQ(Contents(dir.Sub("real")), "kept");
}

TEST(AtomicFileTest, WholeFileReadRefusesFifoWithoutBlocking) {
    test::TempDir dir;
    const std::string fifo = dir.Sub("fifo");
    // A plain open of a FIFO for reading waits for a writer, and none comes here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Starts with a byte in it, so the empty result shows that a refused read clears the output.
    Bytes out{1};
    EXPECT_FALSE(ReadWholeFile(fifo, 100, out));
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tovu
