#include "wallet/cargo_file_name.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tovu {
namespace {

// What every result must be, whatever came in: a bare name that cannot leave the folder it is written to.
void ExpectSafeName(const std::string& name, const std::string& input) {
    ASSERT_GE(name.size(), 1u) << input;
    ASSERT_LE(name.size(), kCargoMaxNameBytes) << input;
    for (const char c : name) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' ||
                             c == '-' || c == '.' || c == '_';
        ASSERT_TRUE(allowed) << "byte " << int(static_cast<unsigned char>(c)) << " kept from " << input;
    }
    EXPECT_NE(name.front(), '.') << input;
    EXPECT_NE(name.front(), ' ') << input;
}

TEST(SanitizeCargoFileName, MapsNamesAndPathsToBareSafeNames) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {"report.txt", "report.txt"},
        {"C:\\work\\notes.md", "notes.md"},
        {"a/b/c.txt", "c.txt"},
        {"../../x", "x"},
        {"..\\..\\x", "x"},
        {"a/b\\c", "c"},
        {"dir/", "cargo.bin"},
        {"..", "cargo.bin"},
        {"...", "cargo.bin"},
        {" . ", "cargo.bin"},
        {"", "cargo.bin"},
        {" ..hidden. ", "hidden"},
        {"na:me?.txt", "na_me_.txt"},
        {"\xc3\xa9", "__"},
        {std::string("a\0b", 3), "a_b"},
        {"\x01\x1f\x7f\xff", "____"},
        {"tab\there\nnew", "tab_here_new"},
        {"CON", "CON"},
        {"a b-c_d.e", "a b-c_d.e"},
        // Separators are cut first, so a mapped byte never turns into a separator and vice versa.
        {"x\xc0\xaf..\xc0\xafy", "x__..__y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SanitizeCargoFileName(c.input), c.expected) << c.input;
        ExpectSafeName(SanitizeCargoFileName(c.input), c.input);
    }
}

TEST(SanitizeCargoFileName, ShortensOverlongNamesKeepingShortExtensions) {
    struct Case {
        std::string input;
        std::string expected;
    } cases[] = {
        {std::string(53, 'n') + ".tar.gz", std::string(45, 'n') + ".gz"},
        {std::string(51, 'n') + ".document", std::string(48, 'n')},
        {std::string(60, 's'), std::string(48, 's')},
        {std::string(48, 'n'), std::string(48, 'n')},
        // Exactly 8 bytes of extension, dot included, is still kept.
        {std::string(52, 'n') + ".abcdefg", std::string(40, 'n') + ".abcdefg"},
        // Trimming comes before the length check: 48 bytes between the dots fit.
        {"..." + std::string(48, 'n') + "...", std::string(48, 'n')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SanitizeCargoFileName(c.input), c.expected) << c.input;
    }
}

TEST(SanitizeCargoFileName, ShortenedNamesAreNotTrimmedAgain) {
    // The 48-byte cut lands right after a space.
    const std::string input = std::string(47, 'a') + " " + std::string(12, 'b');
    EXPECT_EQ(SanitizeCargoFileName(input), std::string(47, 'a') + " ");
}

TEST(SanitizeCargoFileName, AnyBytesGiveASafeName) {
    // Bytes biased towards the ones the sanitiser treats specially.
    static constexpr char kSpecial[] = "./\\ .\0\xc3\xa9:?*_-";
    const std::string special(kSpecial, sizeof(kSpecial) - 1);
    std::mt19937 random(7);
    for (int round = 0; round < 5000; ++round) {
        std::string input(random() % 80, '\0');
        for (char& c : input) c = random() % 2 ? special[random() % special.size()] : static_cast<char>(random() % 256);
        ExpectSafeName(SanitizeCargoFileName(input), input);
    }
}

}  // namespace
}  // namespace tovu
