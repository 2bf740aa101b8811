/*
 * Checks the owner-only file and folder operations against real objects in a temporary directory:
 * probing, bounded reading, creating, making folders and replacing through a temporary file. The
 * objects are set up with plain system calls and exact modes, so the expected answers do not
 * depend on the code under test. Besides return values, the tests check that a refused call left
 * nothing new behind and changed nothing that was there. Cases that need an object owned by
 * another user run only where the process may change ownership.
 */
#include "agent/state/secure_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;

// A file with the given bytes and permissions, written with plain I/O (not the code under test).
void PlainFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
    // The stream is a temporary that is closed at the end of this statement, so the bytes are
    // written before the mode changes.
    std::ofstream(path, std::ios::binary) << text;
    // Set explicitly because the mode of a newly created file depends on the umask. A failed
    // ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

mode_t ModeOf(const std::string& path) {
    // lstat reports on a link itself and not on its target. The mask drops the file type and keeps
    // the permission, setuid, setgid and sticky bits, so a regular file with st_mode 0100600 gives
    // 0600.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

class SecureFileTest : public ::testing::Test {
  protected:
    // The folder checks look at the parents too, so the root of the tests gets a fixed owner-only
    // mode.
    void SetUp() override { ASSERT_EQ(::chmod(dir_.Path().c_str(), 0700), 0); }
    std::string Path(const std::string& name) const { return dir_.Sub(name); }
    test::TempDir dir_;
};

TEST_F(SecureFileTest, UnusablePathTextsAreRefusedByEveryOperation) {
    // An empty text, one with a NUL inside and several that are not valid UTF-8. The explicit
    // length 3 is needed because the constructor would otherwise stop at the NUL and yield the
    // valid name "a".
    const std::string texts[] = {std::string(),           std::string("a\0b", 3),      std::string("bad\xff"),
                                 std::string("\xc0\xaf"), std::string("\xed\xa0\x80"), std::string("\xe2\x82")};
    for (const auto& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(ProbeSecureFile(text), kSecurePathError);
        EXPECT_EQ(ProbeSecureDirectory(text), kSecurePathError);
        EXPECT_FALSE(EnsureSecureDirectory(text));
        Bytes out{7};
        // Starts as true so that the check below proves the call cleared it: an unusable path is
        // an error and must not pass for a missing file.
        bool absent = true;
        EXPECT_FALSE(ReadSecureFile(text, out, 100, absent));
        EXPECT_FALSE(absent);
        EXPECT_FALSE(WriteNewSecureFile(text, Bytes{1}));
        EXPECT_FALSE(DeleteFileUtf8(text));
        // The bad text is tried as source and then as target, with a valid path on the other side.
        EXPECT_FALSE(ReplaceFileAtomically(text, Path("x")));
        EXPECT_FALSE(ReplaceFileAtomically(Path("x"), text));
    }
    // The counterpart to the refusals: a valid character above U+FFFF is accepted and becomes two
    // UTF-16 units, so the result has three units with the "a".
    EXPECT_EQ(Utf8ToWideStrict("a\xf0\x9f\x98\x80"), std::u16string(u"a\U0001F600"));
}

TEST_F(SecureFileTest, ProbeTellsAbsentSecureAndRejectedObjects) {
    PlainFile(Path("good"), "x");
    PlainFile(Path("group-readable"), "x", 0640);
    PlainFile(Path("other-writable"), "x", 0602);
    PlainFile(Path("foreign"), "x");
    // Handing a file to another user needs the privilege to do so; without it that case is left out.
    const bool foreign = ::chown(Path("foreign").c_str(), 65534, 65534) == 0;
    fs::create_directory(Path("folder"));
    // create_directory is subject to the umask, so the exact mode is set afterwards.
    ASSERT_EQ(::chmod(Path("folder").c_str(), 0700), 0);
    fs::create_symlink(Path("good"), Path("link-to-good"));
    fs::create_directory_symlink(Path("folder"), Path("link-to-folder"));
    ::mkfifo(Path("fifo").c_str(), 0600);

    // The kind matters as much as the object: "folder" is secure as a directory and rejected as a
    // file. A missing parent, or a regular file where a folder should be, counts as absent and not
    // as rejected.
    struct Case {
        const char* name;
        SecurePathKind kind;
        SecurePathState expected;
    } cases[] = {
        {"good", SecurePathKind::File, kSecurePathSecure},
        {"missing", SecurePathKind::File, kSecurePathAbsent},
        {"missing-folder/file", SecurePathKind::File, kSecurePathAbsent},
        {"good/below-a-file", SecurePathKind::File, kSecurePathAbsent},
        {"group-readable", SecurePathKind::File, kSecurePathRejected},
        {"other-writable", SecurePathKind::File, kSecurePathRejected},
        {"foreign", SecurePathKind::File, kSecurePathRejected},
        {"folder", SecurePathKind::File, kSecurePathRejected},
        {"folder", SecurePathKind::Directory, kSecurePathSecure},
        {"good", SecurePathKind::Directory, kSecurePathRejected},
        {"link-to-good", SecurePathKind::File, kSecurePathRejected},
        {"link-to-folder", SecurePathKind::Directory, kSecurePathRejected},
        {"fifo", SecurePathKind::File, kSecurePathRejected},
    };
    for (const auto& c : cases) {
        // If the ownership could not be changed, this is an ordinary 0600 file of this user, which
        // would be secure like "good", so the row would fail.
        if (!foreign && std::string(c.name) == "foreign") continue;
        // The fifo row also requires the probe to return at all, since a plain blocking open for
        // reading would wait for a writer.
        EXPECT_EQ(ProbeSecurePath(Path(c.name), c.kind), c.expected) << c.name;
    }
}

TEST_F(SecureFileTest, ReadHonoursTheSizeBoundAndRefusesUntrustedFiles) {
    PlainFile(Path("five"), "12345");
    Bytes out;
    bool absent = true;
    // The bound is inclusive: five bytes pass with a limit of 5 and are refused with a limit of 4,
    // not cut short.
    ASSERT_TRUE(ReadSecureFile(Path("five"), out, 5, absent));
    EXPECT_FALSE(absent);
    EXPECT_EQ(out, (Bytes{'1', '2', '3', '4', '5'}));
    EXPECT_FALSE(ReadSecureFile(Path("five"), out, 4, absent));

    // A missing file is a success with absent set and the buffer left alone, so a caller has to
    // look at absent before using the bytes.
    Bytes untouched{9, 9};
    ASSERT_TRUE(ReadSecureFile(Path("nothing-here"), untouched, 5, absent));
    EXPECT_TRUE(absent);
    EXPECT_EQ(untouched, (Bytes{9, 9}));

    // Mode 0644 lets others read but not write, and that alone is enough for a refusal.
    PlainFile(Path("open"), "12345", 0644);
    fs::create_symlink(Path("five"), Path("link"));
    for (const char* name : {"open", "link"}) {
        EXPECT_FALSE(ReadSecureFile(Path(name), out, 100, absent)) << name;
        EXPECT_FALSE(absent);
    }
}

TEST_F(SecureFileTest, WriteNewCreatesAnOwnerOnlyFileAndNeverOverwrites) {
    // 3145745 bytes, large and not a whole number of MiB, so a lost chunk or tail would show in
    // the comparison.
    const Bytes data(3 * 1048576 + 17, 0x5a);
    ASSERT_TRUE(WriteNewSecureFile(Path("new"), data));
    EXPECT_EQ(ModeOf(Path("new")), 0600u);
    EXPECT_EQ(ProbeSecureFile(Path("new")), kSecurePathSecure);
    Bytes back;
    bool absent = false;
    ASSERT_TRUE(ReadSecureFile(Path("new"), back, data.size(), absent));
    EXPECT_EQ(back, data);

    // The second write has other content, so reading the file back shows whether the first content
    // survived.
    EXPECT_FALSE(WriteNewSecureFile(Path("new"), Bytes{1}));
    ASSERT_TRUE(ReadSecureFile(Path("new"), back, data.size(), absent));
    EXPECT_EQ(back, data);

    // A dangling link is an existing object too: nothing is created through it.
    fs::create_symlink(Path("target-of-link"), Path("dangling"));
    EXPECT_FALSE(WriteNewSecureFile(Path("dangling"), Bytes{1}));
    EXPECT_FALSE(fs::exists(Path("target-of-link")));

    // Empty data is valid input and produces an existing file of zero bytes.
    EXPECT_TRUE(WriteNewSecureFile(Path("empty"), Bytes{}));
    EXPECT_EQ(fs::file_size(Path("empty")), 0u);
}

TEST_F(SecureFileTest, EnsureDirectoryCreatesButNeverRepairs) {
    ASSERT_TRUE(EnsureSecureDirectory(Path("tokens")));
    EXPECT_EQ(ModeOf(Path("tokens")), 0700u);
    // Calling again on a folder that already has the right mode succeeds, so callers need not
    // check first.
    EXPECT_TRUE(EnsureSecureDirectory(Path("tokens")));

    fs::create_directory(Path("shared"));
    ASSERT_EQ(::chmod(Path("shared").c_str(), 0750), 0);
    EXPECT_FALSE(EnsureSecureDirectory(Path("shared")));
    // The unsuitable mode is reported by the failure and left as it was.
    EXPECT_EQ(ModeOf(Path("shared")), 0750u);

    fs::create_directory_symlink(Path("tokens"), Path("linked"));
    EXPECT_FALSE(EnsureSecureDirectory(Path("linked")));
    // Only the last level is ever created here; with the parent missing the call fails.
    // EnsureSecureDirectories is the one that makes the levels between.
    EXPECT_FALSE(EnsureSecureDirectory(Path("no-parent/child")));
    EXPECT_FALSE(fs::exists(Path("no-parent")));
}

// Another user who may change a folder above the token folder could move the tokens away and swap the folder, so
// every folder on the way must be this user's or root's and writable by no one else (a root-owned sticky folder
// such as /tmp excepted), and a link on the way counts only when this user or root made it. Nothing is created
// when the path is refused, and the reason names the path at fault.
TEST_F(SecureFileTest, EnsureDirectoryRefusesAFolderInsideOneOthersMayChange) {
    // The mode is set in a second step because the umask would strip bits from it: 0777 under a
    // umask of 022 would become 0755 and the folder would no longer be open to others.
    const auto folder = [&](const std::string& name, mode_t mode) {
        fs::create_directory(Path(name));
        ASSERT_EQ(::chmod(Path(name).c_str(), mode), 0);
    };
    folder("open", 0777);
    folder("group", 0770);
    folder("open/inner", 0700);
    folder("mine", 0700);
    fs::create_directory_symlink(Path("mine"), Path("my-link"));
    // A fault higher up decides even if the nearest folder is fine, as with "open/inner", which is
    // 0700 itself. "my-link" is accepted on the way to another folder but refused as the folder
    // itself.
    struct Case {
        std::string path;
        std::string problem;  // empty: accepted
    } cases[] = {
        {Path("open/tokens"), Path("open") + " is writable by other users (mode 0777)"},
        {Path("group/tokens"), Path("group") + " is writable by other users (mode 0770)"},
        {Path("open/inner/tokens"), Path("open") + " is writable by other users (mode 0777)"},
        {Path("open/inner"), Path("open") + " is writable by other users (mode 0777)"},
        {Path("missing/tokens"), Path("missing") + " does not exist"},
        {Path("my-link/tokens"), ""},
        {Path("my-link"), Path("my-link") + " is a symbolic link"},
    };
    // Copied to a vector because the rows below are added only when running as root.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Giving folders to another user needs root. It also makes the sticky folder created here
    // root's own, as the rule requires.
    if (::geteuid() == 0) {
        // A sticky folder lets others add names but not move this user's; it must be root's for that to hold.
        folder("sticky", 01777);
        all.push_back({Path("sticky/tokens"), ""});
        folder("theirs", 0755);
        ASSERT_EQ(::chown(Path("theirs").c_str(), 65534, 65534), 0);
        all.push_back({Path("theirs/tokens"), Path("theirs") + " belongs to another user"});
        folder("their-sticky", 01777);
        ASSERT_EQ(::chown(Path("their-sticky").c_str(), 65534, 65534), 0);
        all.push_back({Path("their-sticky/tokens"), Path("their-sticky") + " belongs to another user"});
        fs::create_directory_symlink(Path("mine"), Path("sticky/planted"));
        // lchown changes the owner of the link itself; chown would follow it and change "mine".
        ASSERT_EQ(::lchown(Path("sticky/planted").c_str(), 65534, 65534), 0);
        all.push_back({Path("sticky/planted/tokens"), Path("sticky/planted") + " is a symbolic link of another user"});
    }
    for (const Case& c : all) {
        // Preset to a text no row expects, so an accepted path also proves that the call empties
        // the reason.
        std::string problem = "untouched";
        EXPECT_EQ(EnsureSecureDirectory(c.path, &problem), c.problem.empty()) << c.path;
        EXPECT_EQ(problem, c.problem);
    }
    for (const char* name : {"open", "group", "open/inner", "theirs", "their-sticky"}) {
        // The last two names exist only when running as root.
        if (fs::exists(Path(name))) {
            EXPECT_FALSE(fs::exists(Path(name) + "/tokens")) << name;
        }
    }
    // Created by the "my-link/tokens" row, so the folder lands in the link's target.
    EXPECT_TRUE(fs::is_directory(Path("mine/tokens")));
    EXPECT_EQ(ModeOf(Path("mine/tokens")), 0700u);
}

TEST_F(SecureFileTest, EnsureDirectoriesMakesEachMissingLevelOwnerOnly) {
    // With this umask a folder created with mode 0777 would end up as 0755, so the expected 0700
    // has to come from the code. The umask belongs to the whole process, which is why the old
    // value is put back at the end.
    const mode_t old = ::umask(022);
    EXPECT_TRUE(EnsureSecureDirectories(Path("a/b/c")));
    for (const char* made : {"a", "a/b", "a/b/c"}) EXPECT_EQ(ModeOf(Path(made)), 0700u) << made;
    fs::create_directory(Path("open"));
    ASSERT_EQ(::chmod(Path("open").c_str(), 0777), 0);
    std::string problem;
    // The open folder at the top is found before any level is made, so not even "x" appears.
    EXPECT_FALSE(EnsureSecureDirectories(Path("open/x/y"), &problem));
    EXPECT_EQ(problem, Path("open") + " is writable by other users (mode 0777)");
    EXPECT_FALSE(fs::exists(Path("open/x")));
    ::umask(old);
}

TEST_F(SecureFileTest, ReplaceSequenceNeverReplacesAnUntrustedTarget) {
    PlainFile(Path("target"), "old");
    ASSERT_TRUE(ReplaceSecureFile(Path("target"), Path("target.tmp"), Bytes{'n', 'e', 'w'}));
    Bytes back;
    bool absent = false;
    ASSERT_TRUE(ReadSecureFile(Path("target"), back, 10, absent));
    EXPECT_EQ(back, (Bytes{'n', 'e', 'w'}));
    EXPECT_FALSE(fs::exists(Path("target.tmp")));

    // A link at the target and a refusing pre-commit step leave everything as it was, temporary file gone.
    fs::create_symlink(Path("target"), Path("link"));
    EXPECT_FALSE(ReplaceSecureFile(Path("link"), Path("link.tmp"), Bytes{'x'}));
    EXPECT_TRUE(fs::is_symlink(Path("link")));
    EXPECT_FALSE(fs::exists(Path("link.tmp")));
    // The last argument runs before the target is replaced; returning false abandons the new
    // content.
    EXPECT_FALSE(ReplaceSecureFile(Path("target"), Path("target.tmp"), Bytes{'x'}, [] { return false; }));
    ASSERT_TRUE(ReadSecureFile(Path("target"), back, 10, absent));
    EXPECT_EQ(back, (Bytes{'n', 'e', 'w'}));
    EXPECT_FALSE(fs::exists(Path("target.tmp")));

    // A temporary file already there is not ours to remove.
    PlainFile(Path("target.tmp"), "someone else's");
    // The temporary file is removed after a failure only if the call created it; here it existed
    // before, so the call fails and leaves it.
    EXPECT_FALSE(ReplaceSecureFile(Path("target"), Path("target.tmp"), Bytes{'x'}));
    EXPECT_TRUE(fs::exists(Path("target.tmp")));
}

TEST(ParentDirectoryOfTest, SplitsAtTheLastSlash) {
    // Only the text counts and nothing needs to exist. A file directly under the root keeps "/"
    // instead of an empty text, a bare name gives ".", and a trailing slash is itself the last
    // slash, so "a/b/" gives "a/b".
    struct Case {
        const char* path;
        const char* parent;
    } cases[] = {{"/a/b.txt", "/a"}, {"/b.txt", "/"}, {"b.txt", "."}, {"a/b", "a"}, {"ab/c", "ab"}, {"a/b/", "a/b"}};
    for (const auto& c : cases) EXPECT_EQ(ParentDirectoryOf(c.path), c.parent) << c.path;
}

TEST(OwnerTest, OnlyTheProcessUserOwnsTrustedObjects) {
    const UserId self = ::geteuid();
    // Any id other than our own will do; the user need not exist.
    const UserId other = self + 1;
    EXPECT_TRUE(IsCurrentUserToken(self));
    EXPECT_FALSE(IsCurrentUserToken(other));
    EXPECT_TRUE(IsTrustedSid(&self));
    // A null owner is answered with false and not dereferenced.
    EXPECT_FALSE(IsTrustedSid(nullptr));
    EXPECT_EQ(CurrentUserSid(), CurrentUserSid());
}

}  // namespace
}  // namespace tovu
