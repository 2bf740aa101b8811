/*
 * Runs WriteCargoFiles against real folders and checks what is left on disk, not just the returned
 * result. The cases follow the order of an unload: the folder is created or judged, names are
 * sanitised and numbered, then files are written one after another until the first failure. The
 * caller's counter grows by the files written, and the error text names the path and the reason.
 * Each test works in a temporary directory of its own, and Listing compares whole folders so that
 * a leftover file cannot go unnoticed.
 */
#include "wallet/cargo_unload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A file that cannot be opened reads as empty too, so an empty result alone does not prove that
// the file exists; the listings do that.
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Opening the stream cuts an existing file to nothing first.
void WriteFile(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// The names in a folder, so a test sees every stray or temporary file as well.
std::set<std::string> Listing(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Uses lstat so that a symbolic link is not followed, and masks off the file type, leaving the
// permission bits to compare.
mode_t Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(WriteCargoFiles, CreatesTheFolderAndWritesEachFileOwnerOnly) {
    test::TempDir dir;
    const fs::path folder = dir.Path() / "cargo" / "tx1";
    // Starts at 5 to show that the count is added to the caller's value and does not replace it:
    // two files give 7.
    uint64_t counter = 5;
    std::string error = "untouched";
    ASSERT_TRUE(WriteCargoFiles(folder.string(), {{"a.txt", B("alpha")}, {"empty", {}}}, counter, error));
    EXPECT_EQ(counter, 7u);
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(Listing(folder), (std::set<std::string>{"a.txt", "empty"}));
    EXPECT_EQ(ReadFile(folder / "a.txt"), B("alpha"));
    EXPECT_TRUE(ReadFile(folder / "empty").empty());
    EXPECT_EQ(Mode(folder / "a.txt"), 0600u);
    EXPECT_EQ(Mode(folder), 0700u);
    // The parent folder was missing as well and must get the same closed mode as the last one.
    EXPECT_EQ(Mode(dir.Path() / "cargo"), 0700u);
}

TEST(WriteCargoFiles, ReplacesAFileFromBeforeButKeepsEveryFileOfTheCargo) {
    test::TempDir dir;
    // Longer than the new contents, so overwriting without shortening the file would leave a tail
    // behind.
    WriteFile(dir.Path() / "a.txt", "old contents that are longer");
    uint64_t counter = 0;
    std::string error;
    // The second name sanitises to the first, so it is numbered; the file from before is replaced.
    ASSERT_TRUE(
        WriteCargoFiles(dir.Path().string(), {{"a.txt", B("first")}, {"x/a.txt", B("second")}}, counter, error));
    EXPECT_EQ(counter, 2u);
    // The number goes to the repeated name within this cargo. A file from an earlier unload does
    // not count as a repeat, or a second run would produce new names each time.
    EXPECT_EQ(ReadFile(dir.Path() / "a.txt"), B("first"));
    EXPECT_EQ(ReadFile(dir.Path() / "a-2.txt"), B("second"));
    EXPECT_EQ(Listing(dir.Path()), (std::set<std::string>{"a.txt", "a-2.txt"}));
    // Unloading the same cargo again lands on the same names.
    ASSERT_TRUE(
        WriteCargoFiles(dir.Path().string(), {{"a.txt", B("first")}, {"x/a.txt", B("second")}}, counter, error));
    EXPECT_EQ(Listing(dir.Path()), (std::set<std::string>{"a.txt", "a-2.txt"}));
}

TEST(WriteCargoFiles, NumbersRepeatedNamesBeforeTheExtension) {
    // Numbers start at 2 and go up until a name is free. In {"a.txt", "a.txt", "a-2.txt"} the
    // second file takes a-2.txt, so the third finds its own name used and becomes a-2-2.txt. The
    // number goes before the last extension, as in a.tar-2.gz, and the spelling of each name is
    // kept even where the comparison ignores case.
    const struct Case {
        std::vector<std::string> names;
        std::set<std::string> written;
    } cases[] = {
        {{"readme.txt", "docs/readme.txt", "src\\readme.txt"}, {"readme.txt", "readme-2.txt", "readme-3.txt"}},
        {{"notes", "notes"}, {"notes", "notes-2"}},
        {{"a.tar.gz", "a.tar.gz"}, {"a.tar.gz", "a.tar-2.gz"}},
        // A name the numbering would give is already a file of the cargo.
        {{"a.txt", "a-2.txt", "a.txt"}, {"a.txt", "a-2.txt", "a-3.txt"}},
        {{"a.txt", "a.txt", "a-2.txt"}, {"a.txt", "a-2.txt", "a-2-2.txt"}},
        // Names that differ only in case are one name to vfat, exFAT and casefold folders.
        {{"README.txt", "readme.txt", "docs/ReadMe.TXT"}, {"README.txt", "readme-2.txt", "ReadMe-3.TXT"}},
        {{"a.TXT", "A.txt", "a-2.txt"}, {"a.TXT", "A-2.txt", "a-2-2.txt"}},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so names from one do not show in the next listing.
        test::TempDir dir;
        std::vector<CargoFile> files;
        for (size_t i = 0; i < c.names.size(); ++i) files.push_back({c.names[i], B(std::to_string(i))});
        uint64_t counter = 0;
        std::string error;
        ASSERT_TRUE(WriteCargoFiles(dir.Path().string(), files, counter, error));
        EXPECT_EQ(Listing(dir.Path()), c.written) << c.names[0];
        // Together with the listing this shows that no file of the cargo replaced another: as many
        // were written as were given.
        EXPECT_EQ(counter, c.names.size()) << c.names[0];
    }
}

TEST(WriteCargoFiles, KeepsHostileNamesInsideTheFolder) {
    test::TempDir dir;
    // One level below the temporary directory, so a file that climbs out by one step appears in
    // the outer listing.
    const fs::path folder = dir.Path() / "in";
    uint64_t counter = 0;
    std::string error;
    // The name with a NUL is built with an explicit length of 7, since the text would otherwise
    // end after the "a". It keeps just what follows its last separator, "b".
    ASSERT_TRUE(WriteCargoFiles(folder.string(),
                                {{"../../x", B("1")},
                                 {"/etc/passwd", B("2")},
                                 {"..", B("3")},
                                 {"..\\..\\win", B("4")},
                                 {std::string("a\0/../b", 7), B("5")},
                                 {"C:\\..\\.hidden", B("6")}},
                                counter, error));
    EXPECT_EQ(counter, 6u);
    EXPECT_EQ(Listing(dir.Path()), (std::set<std::string>{"in"}));
    EXPECT_EQ(Listing(folder), (std::set<std::string>{"x", "passwd", "cargo.bin", "win", "b", "hidden"}));
    // ".." has nothing left after trimming and falls back to the default name, with its contents
    // intact.
    EXPECT_EQ(ReadFile(folder / "cargo.bin"), B("3"));
}

// A name held by anything but a regular file is never written through, and the unload stops there with the
// reason: the files before it stay, none after it is written.
TEST(WriteCargoFiles, StopsAtANameTakenByALinkAFolderOrADevice) {
    test::TempDir dir;
    const fs::path folder = dir.Path() / "in";
    fs::create_directory(folder);
    WriteFile(dir.Path() / "outside", "keep");
    fs::create_symlink(dir.Path() / "outside", folder / "link.txt");
    // The target does not exist: a writer that followed the link would create it, which is checked
    // at the end.
    fs::create_symlink(dir.Path() / "nowhere", folder / "dangling.txt");
    fs::create_directory(folder / "sub");
    // Opening a pipe for writing can block until a reader comes, so the type has to be known
    // before any such open.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    // Taken before the first case and compared after the last, so it also reveals temporary files.
    const std::set<std::string> before = Listing(folder);

    const struct Case {
        std::string name;
        std::string reason;
    } cases[] = {
        {"link.txt", "it is a symbolic link"},
        {"dangling.txt", "it is a symbolic link"},
        {"sub", "it is a folder"},
        {"pipe", "it is not a regular file"},
    };
    for (const Case& c : cases) {
        uint64_t counter = 0;
        std::string error;
        // The obstacle sits between two good files: the counter must stop at 1, with "first.txt"
        // written and "after" not.
        EXPECT_FALSE(WriteCargoFiles(folder.string(), {{"first.txt", B("ok")}, {c.name, B("evil")}, {"after", {}}},
                                     counter, error));
        EXPECT_EQ(error, "could not write " + folder.string() + "/" + c.name + ": " + c.reason);
        EXPECT_EQ(counter, 1u) << c.name;
        EXPECT_EQ(ReadFile(folder / "first.txt"), B("ok"));
        // Puts the folder back to its starting state, for the next case and for the final listing.
        fs::remove(folder / "first.txt");
    }
    EXPECT_EQ(ReadFile(dir.Path() / "outside"), B("keep"));
    EXPECT_FALSE(fs::exists(dir.Path() / "nowhere"));
    EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
    // A file called "sub" must not end up inside the folder of that name either.
    EXPECT_TRUE(fs::is_empty(folder / "sub"));
    EXPECT_EQ(Listing(folder), before);
}

TEST(WriteCargoFiles, AcceptsAnExistingOwnerOnlyFolderAndMakesAMissingOne) {
    test::TempDir dir;
    fs::create_directory(dir.Path() / "real");
    // The mode of a new folder depends on the process's umask, so it is set outright to one the
    // unload accepts.
    fs::permissions(dir.Path() / "real", fs::perms::owner_all);
    uint64_t counter = 0;
    std::string error;
    // A trailing slash on the folder must make no difference.
    EXPECT_TRUE(WriteCargoFiles(dir.Sub("real") + "/", {{"a", B("1")}}, counter, error)) << error;
    EXPECT_EQ(ReadFile(dir.Path() / "real" / "a"), B("1"));
    // With no files there is still a folder to make, and the counter keeps the 1 from the call
    // before.
    EXPECT_TRUE(WriteCargoFiles(dir.Sub("new"), {}, counter, error));
    EXPECT_TRUE(fs::is_directory(dir.Path() / "new"));
    EXPECT_TRUE(fs::is_empty(dir.Path() / "new"));
    EXPECT_EQ(Mode(dir.Path() / "new"), 0700u);
    EXPECT_EQ(counter, 1u);
}

// The folder's name can be worked out from the public chain, so another user may have put something there first:
// a link to the victim's own files, or a folder that user can change. Nothing is written then, not even through a
// dangling link, and the line says which folder and why.
TEST(WriteCargoFiles, RefusesAFolderSomeoneElseCouldHavePlanted) {
    test::TempDir dir;
    const fs::path victim = dir.Path() / "notes";
    fs::create_directory(victim);
    WriteFile(victim / "a.txt", "my own notes");
    fs::create_directory_symlink(victim, dir.Path() / "linked");
    fs::create_directory_symlink(dir.Path() / "nowhere", dir.Path() / "dangling");
    // The two modes test one bit each: 0770 lets the group write and 0757 lets everyone else write
    // but not the group.
    for (const auto& [name, mode] : {std::pair{"group", 0770}, std::pair{"everyone", 0757}}) {
        fs::create_directory(dir.Path() / name);
        // chmod is used because the umask could remove these very bits at creation.
        ASSERT_EQ(::chmod((dir.Path() / name).c_str(), mode), 0);
    }
    // The linked folder is tried with a trailing slash as well: with one, the system resolves the
    // link, and a plain look at the path would report the folder behind it.
    struct Case {
        std::string folder;
        std::string reason;
    } cases[] = {
        {dir.Sub("linked"), "it is a symbolic link"},
        {dir.Sub("linked") + "/", "it is a symbolic link"},
        {dir.Sub("dangling"), "it is a symbolic link"},
        {dir.Sub("group"), "other users may write to it (mode 0770)"},
        {dir.Sub("everyone"), "other users may write to it (mode 0757)"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Giving a folder to another user takes the superuser's rights, so this case is added just for
    // such runs.
    if (::geteuid() == 0) {
        fs::create_directory(dir.Path() / "theirs");
        ASSERT_EQ(::chown((dir.Path() / "theirs").c_str(), 65534, 65534), 0);
        all.push_back({dir.Sub("theirs"), "it belongs to another user"});
    }
    for (const Case& c : all) {
        uint64_t counter = 0;
        std::string error;
        EXPECT_FALSE(WriteCargoFiles(c.folder, {{"a.txt", B("sender's file")}}, counter, error)) << c.folder;
        EXPECT_EQ(error, "refusing to unload into " + c.folder + ": " + c.reason);
        // Refusal comes before the first file, so the counter has not moved.
        EXPECT_EQ(counter, 0u);
    }
    EXPECT_EQ(ReadFile(victim / "a.txt"), B("my own notes"));
    EXPECT_EQ(Listing(victim), (std::set<std::string>{"a.txt"}));
    EXPECT_FALSE(fs::exists(dir.Path() / "nowhere"));
    for (const char* name : {"group", "everyone", "theirs"}) {
        // "theirs" exists only when the test ran as the superuser.
        if (fs::exists(dir.Path() / name)) {
            EXPECT_TRUE(fs::is_empty(dir.Path() / name)) << name;
        }
    }
}

TEST(WriteCargoFiles, RefusesAFolderThatCannotBeCreatedAndWritesNothing) {
    test::TempDir dir;
    WriteFile(dir.Path() / "file", "plain");
    // The reasons come in two kinds. Where the system refuses the path, the text repeats the
    // folder, including an embedded NUL. Where the bytes are not valid UTF-8, a conversion message
    // appears: a byte that never occurs, an overlong form, a surrogate, a value above U+10FFFF and
    // a sequence cut short.
    struct Case {
        std::string folder;
        std::string error;
    } cases[] = {
        {dir.Sub("file"), "could not create " + dir.Sub("file")},
        {dir.Sub("file") + "/below", "could not create " + dir.Sub("file") + "/below"},
        {"", "could not create "},
        {dir.Sub("nul") + std::string("\0x", 2), "could not create " + dir.Sub("nul") + std::string("\0x", 2)},
        {dir.Sub("bad\xff"), "Cannot convert character sequence"},
        {dir.Sub("overlong\xc0\xaf"), "Cannot convert character sequence"},
        {dir.Sub("surrogate\xed\xa0\x80"), "Cannot convert character sequence"},
        {dir.Sub("beyond\xf4\x90\x80\x80"), "Cannot convert character sequence"},
        {dir.Sub("cut\xe2\x82"), "Cannot convert character sequence"},
    };
    for (const Case& c : cases) {
        // Not zero, so a counter that is reset on failure would be noticed.
        uint64_t counter = 3;
        std::string error = "old";
        EXPECT_FALSE(WriteCargoFiles(c.folder, {{"a.txt", B("x")}}, counter, error)) << c.folder;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(counter, 3u);
    }
    // Shows that the path with a NUL was not shortened to "nul" and created under that name.
    EXPECT_EQ(Listing(dir.Path()), (std::set<std::string>{"file"}));
    EXPECT_EQ(ReadFile(dir.Path() / "file"), B("plain"));

    uint64_t counter = 0;
    std::string error;
    // The counterpart to the refused names: well-formed characters of two and four bytes, and a
    // space, are accepted.
    EXPECT_TRUE(WriteCargoFiles(dir.Sub("caf\xc3\xa9 \xf0\x9f\x93\xa6"), {{"a", B("1")}}, counter, error));
    EXPECT_EQ(counter, 1u);
}

TEST(WriteCargoFiles, CountsOnlyFilesWrittenAndLeavesNoPartialFiles) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    test::TempDir dir;
    const fs::path folder = dir.Path() / "locked";
    fs::create_directory(folder);
    WriteFile(folder / "a.txt", "old");
    // Without write permission on the folder, no entry in it can be created, renamed or removed,
    // while reading still works.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    uint64_t counter = 0;
    std::string error;
    EXPECT_FALSE(WriteCargoFiles(folder.string(), {{"a.txt", B("new")}, {"b.txt", B("new")}}, counter, error));
    // Given back before the checks, as the directory's removal at the end of the test needs it
    // too.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(counter, 0u);
    // The first file fails and ends the unload, so the error names a.txt and b.txt is never
    // reached.
    EXPECT_EQ(error, "could not write " + folder.string() + "/a.txt: Permission denied");
    EXPECT_EQ(ReadFile(folder / "a.txt"), B("old"));
    EXPECT_EQ(Listing(folder), (std::set<std::string>{"a.txt"}));
}

// Root ignores permissions but not the file size limit, which fails a write as a full disk does: the unload stops
// at that file with the reason, the file before it stays whole, the old file of that name and no temporary one is
// left, and nothing after it is written.
TEST(WriteCargoFiles, StopsAtAFileThatCannotBeWrittenAndKeepsTheOnesBefore) {
    test::TempDir dir;
    WriteFile(dir.Path() / "a.txt", "old");
    uint64_t counter = 0;
    std::string error;
    // Declared outside the block so that the checks can run after the limit has ended.
    bool result = false;
    {
        // With 16 bytes allowed, "fits" (4) passes and the 100 bytes for a.txt fail. "fits too"
        // (8) would pass, so its absence proves that the unload stopped and did not just skip one
        // file.
        const test::FileSizeLimit limit(16);
        ASSERT_TRUE(limit.Active());
        result = WriteCargoFiles(
            dir.Sub(""), {{"c.txt", B("fits")}, {"a.txt", Bytes(100, 'x')}, {"b.txt", B("fits too")}}, counter, error);
    }
    EXPECT_FALSE(result);
    // Sub("") ends in a slash, so the message must join the name without adding a second one.
    EXPECT_EQ(error, "could not write " + dir.Sub("") + "a.txt: File too large");
    EXPECT_EQ(counter, 1u);
    EXPECT_EQ(ReadFile(dir.Path() / "c.txt"), B("fits"));
    // The old contents survive whole, so the failed write cannot have gone straight into the
    // existing file.
    EXPECT_EQ(ReadFile(dir.Path() / "a.txt"), B("old"));
    EXPECT_EQ(Listing(dir.Path()), (std::set<std::string>{"a.txt", "c.txt"}));
}

}  // namespace
}  // namespace tovu
