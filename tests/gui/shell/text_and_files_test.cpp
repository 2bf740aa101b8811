/*
 * Tests the small helpers beneath the window: reading ports, digits and JSON fields from text,
 * trimming and unquoting, and creating, reading and writing files and folders. The text tests
 * mostly run through tables of input and expected result, while the file tests work on real files
 * in a temporary folder. Limits and refusals get as much attention as the plain cases.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/ascii_text.h"
#include "gui/shell/platform_files.h"
#include "gui/shell/platform_shell.h"
#include "gui/shell/text_util.h"
#include "tests/support/temp_dir.h"

namespace tovu::gui {
namespace {

TEST(ParsePort, AcceptsOnlyOneToFiveDigitsWithinRange) {
    struct Case {
        const char* text;
        bool ok;
        uint16_t value;
    } cases[] = {{"65535", true, 65535}, {"1", true, 1}, {"00080", true, 80}, {"0", false, 0},  {"65536", false, 0},
                 {"123456", false, 0},   {"", false, 0}, {"12a", false, 0},   {" 80", false, 0}};
    for (const auto& c : cases) {
        // The port is compared only after a success, so the tests make no demand on its value
        // after a refusal.
        uint16_t port = 0;
        EXPECT_EQ(ParsePort(c.text, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(port, c.value) << c.text;
        }
    }
}

TEST(TextHelpers, TrimUnquoteAndLower) {
    EXPECT_EQ(Trim(" \t\r\nab c\v\f "), "ab c");
    EXPECT_EQ(Trim(" \r\n"), "");
    // A single quote mark cannot be both the opening and the closing one, so it stays.
    EXPECT_EQ(Unquote("\""), "\"");
    EXPECT_EQ(Unquote("\"\""), "");
    EXPECT_EQ(Unquote("\"abc\""), "abc");
    EXPECT_EQ(Unquote("abc\""), "abc\"");
    EXPECT_EQ(AsciiLower("RPCPort-1"), "rpcport-1");
}

TEST(JsonFindField, ReadsTheFirstOccurrenceOfTheKeyPattern) {
    struct Case {
        const char* json;
        const char* key;
        const char* value;
    } cases[] = {
        {R"({"height":12,"x":1})", "height", "12"},
        {R"({"height":12,"x":1})", "x", "1"},
        {R"({"a":"height","b":2})", "height", ""},              // only a string value
        {R"({"s":"say \"hi\"","t":1})", "s", R"(say \"hi\")"},  // escape kept as written
        {R"({"height" :12})", "height", ""},                    // blank before the colon
        {R"({"k":   true })", "k", "true"},
        {R"({"arr":[1,2],"z":0})", "arr", "[1"},
        {R"({"open":"abc)", "open", "abc"},
        {R"({"end":)", "end", ""},
    };
    // The lookup is a text search and not a full JSON parser: it needs the quoted key followed
    // directly by a colon, and an unquoted value stops at the first comma, which cuts [1,2] down
    // to "[1".
    for (const auto& c : cases) EXPECT_EQ(JsonFindField(c.json, c.key), c.value) << c.json << " " << c.key;
}

TEST(LeadingDigits, StopsAtTheFirstNonDigitAndSaturates) {
    EXPECT_EQ(LeadingDigits("123abc"), 123u);
    EXPECT_EQ(LeadingDigits("x1"), 0u);
    // Twenty-three digits do not fit in 64 bits; the result stops at the maximum instead of
    // wrapping round.
    EXPECT_EQ(LeadingDigits("99999999999999999999999"), UINT64_MAX);
}

TEST(FileHelpers, ExistenceAndFolders) {
    test::TempDir dir;
    EXPECT_FALSE(FileExists(dir.Path().string()));  // a folder is no file
    std::string nested = dir.Sub("a/b/c");
    EXPECT_TRUE(CreateFolders(nested));
    // Folders that already exist count as success.
    EXPECT_TRUE(CreateFolders(nested));
    EXPECT_EQ(JoinPath("/x/y", "z.txt"), "/x/y/z.txt");
    // An absolute second path replaces the folder.
    EXPECT_EQ(JoinPath("/x/y", "/abs"), "/abs");
    EXPECT_FALSE(ProgramFolder().empty());
}

// Folders made for the wallet agent must pass its owner-only check whatever the umask; folders that are already
// there are the user's and are never re-permissioned.
TEST(FileHelpers, OwnerOnlyFoldersAreMadeWithTheirParentsAndExistingOnesLeftAlone) {
    test::TempDir dir;
    const auto mode = [&](const std::string& name) {
        struct stat st {};
        // A missing path gives 0, which no expected mode matches.
        return ::stat(dir.Sub(name).c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
    };
    // The umask belongs to the whole process, so the old value is kept and put back at the end. A
    // mask of 022 takes away only write access for group and others, so the 0700 below must come
    // from the helper.
    const mode_t old = ::umask(022);
    EXPECT_TRUE(CreateOwnerOnlyFolders(dir.Sub("a/b/c")));
    EXPECT_TRUE(CreateOwnerOnlyFolders(dir.Sub("a/b/c")));
    for (const char* made : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode(made), 0700u) << made;

    ASSERT_EQ(::mkdir(dir.Sub("shared").c_str(), 0755), 0);
    // An existing folder that is open to others is refused as the target, yet accepted as the
    // parent of a new one, and its mode stays 0755.
    EXPECT_FALSE(CreateOwnerOnlyFolders(dir.Sub("shared")));
    EXPECT_TRUE(CreateOwnerOnlyFolders(dir.Sub("shared/own")));
    EXPECT_EQ(mode("shared"), 0755u);
    EXPECT_EQ(mode("shared/own"), 0700u);

    std::ofstream(dir.Sub("file")) << "x";
    // A plain file stands where a parent folder is needed.
    EXPECT_FALSE(CreateOwnerOnlyFolders(dir.Sub("file/sub")));
    EXPECT_FALSE(CreateOwnerOnlyFolders(""));
    ::umask(old);
}

TEST(FileHelpers, ReadLimitIsInclusiveAndWriteReplaces) {
    test::TempDir dir;
    std::string path = dir.Sub("f.bin");
    std::vector<uint8_t> bytes(5000, 7);
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    std::vector<uint8_t> read;
    EXPECT_TRUE(ReadFileBytes(path, 5000, read));
    EXPECT_EQ(read, bytes);
    // One byte under the file's size makes the read fail rather than return a shortened result.
    EXPECT_FALSE(ReadFileBytes(path, 4999, read));
    ASSERT_TRUE(WriteFileBytes(path, {}));
    // An empty file fits even a limit of 0, and the buffer filled by the earlier read is emptied.
    EXPECT_TRUE(ReadFileBytes(path, 0, read));
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(ReadFileBytes(dir.Sub("missing"), 10, read));
    EXPECT_TRUE(FileExists(path));
}

TEST(OpenFilesDialog, ChooserOutputBecomesOnePathPerLine) {
    // Only line feeds separate paths; blanks and "|" belong to the names, and the final line feed
    // adds no empty entry.
    EXPECT_EQ(SplitChooserOutput("/a/b c.txt\n/d|e\n"), (std::vector<std::string>{"/a/b c.txt", "/d|e"}));
    EXPECT_TRUE(SplitChooserOutput("").empty());
}

}  // namespace
}  // namespace tovu::gui
