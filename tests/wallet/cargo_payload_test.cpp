/*
 * Fixes the byte layout of a cargo payload and the behaviour at its limits. Expected payloads are
 * assembled by Header and Entry, independently of PackCargo, so an error shared by packing and
 * unpacking would still be noticed. Packing refuses what is too big or too many, while unpacking
 * succeeds on whatever these tests give it: bytes that do not parse come back whole as one file.
 * The last test repeats that promise on randomly damaged payloads.
 */
#include "wallet/cargo_payload.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "wallet/cargo_file_name.h"

namespace tovu {
namespace {

Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A payload entry written by hand, as another client might: name length byte, name, u16 length, contents.
std::string Entry(std::string_view name, std::string_view contents) {
    // One byte holds the name's length, so a name passed here must stay below 256 characters; the
    // contents must stay below 65536 bytes for the two bytes that follow.
    std::string out(1, static_cast<char>(name.size()));
    out += name;
    // Low byte first: contents of 300 bytes give 0x2c, then 0x01.
    out += static_cast<char>(contents.size() & 0xff);
    out += static_cast<char>(contents.size() >> 8);
    out += contents;
    return out;
}

// Four bytes of magic and one of count, the 5 that the size sums below start with.
std::string Header(uint8_t count) { return std::string("T7C1") + static_cast<char>(count); }

// What unpacking gives for a malformed payload: the untouched bytes under the sanitiser's default
// name.
std::vector<CargoFile> Fallback(const Bytes& payload) { return {CargoFile{"cargo.bin", payload}}; }

TEST(PackCargo, PacksFilesInOrderAndUnpacksThemBack) {
    const std::vector<CargoFile> files = {
        {"z.txt", B("last letter")}, {"a.txt", B("")}, {"m.bin", Bytes{0, 1, 2, 0xff}}};
    // Starts with old bytes to show that packing replaces the output and does not append to it.
    CargoPayload payload = B("old");
    std::string error = "untouched";
    ASSERT_TRUE(PackCargo(files, payload, error));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(payload, B(Header(3) + Entry("z.txt", "last letter") + Entry("a.txt", "") +
                         Entry("m.bin", std::string("\0\1\2\xff", 4))));
    EXPECT_EQ(CargoPayloadSize(files), payload.size());

    std::vector<CargoFile> back = {{"stale", {}}};
    EXPECT_TRUE(UnpackCargo(payload, back));
    EXPECT_EQ(back, files);
}

TEST(PackCargo, PacksAndSizesUnderSanitisedNames) {
    const std::vector<CargoFile> files = {{"C:\\docs\\a/b", B("x")}, {std::string(100, 'n'), B("")}};
    CargoPayload payload;
    std::string error;
    ASSERT_TRUE(PackCargo(files, payload, error));
    EXPECT_EQ(payload, B(Header(2) + Entry("b", "x") + Entry(std::string(48, 'n'), "")));
    // The size follows the sanitised names, not the given ones: "b" counts 1 character and the 100
    // letters count 48, for 61 bytes in total.
    EXPECT_EQ(CargoPayloadSize(files), 5u + (1 + 1 + 3) + (48 + 0 + 3));
}

TEST(PackCargo, EnforcesTheSizeAndCountLimitsAtTheirEdges) {
    CargoPayload payload;
    std::string error;
    // The largest single file with a one-letter name: 5 of header, 1 + 1 + 2 around the contents,
    // and 503 of contents make exactly 512.
    ASSERT_TRUE(PackCargo({{"a", Bytes(503, 7)}}, payload, error));
    EXPECT_EQ(payload.size(), 512u);

    ASSERT_TRUE(PackCargo(std::vector<CargoFile>(32, {"x", {}}), payload, error));
    // 32 entries of 4 bytes each and the header: 5 + 128 = 133.
    EXPECT_EQ(payload.size(), 133u);

    // A length wrapped to 16 bits would turn 65546 bytes of contents into 10 and slip under the
    // limit. The last case breaks both limits and shows that the count is reported first.
    struct Case {
        std::vector<CargoFile> files;
        std::string error;
    } cases[] = {
        {{{"a", Bytes(504, 7)}}, "cargo is 513 bytes; the limit is 512"},
        // Contents longer than the 16-bit length field must be refused, never wrapped.
        {{{"a", Bytes(65536 + 10, 7)}}, "cargo is 65555 bytes; the limit is 512"},
        {std::vector<CargoFile>(33, {"x", {}}), "too many files in one cargo"},
        {std::vector<CargoFile>(33, {"x", Bytes(600)}), "too many files in one cargo"},
    };
    for (const Case& c : cases) {
        payload = B("old");
        error = "old";
        EXPECT_FALSE(PackCargo(c.files, payload, error)) << c.error;
        EXPECT_EQ(error, c.error);
        // Unlike the sealing step, a refused pack empties its output.
        EXPECT_TRUE(payload.empty()) << c.error;
    }
}

TEST(PackCargo, EmptyListPacksToNothing) {
    CargoPayload payload = B("old");
    std::string error = "untouched";
    EXPECT_TRUE(PackCargo({}, payload, error));
    EXPECT_TRUE(payload.empty());
    EXPECT_EQ(error, "untouched");
    // No files means no header either, so the size is 0 and not 5.
    EXPECT_EQ(CargoPayloadSize({}), 0u);
}

TEST(CargoPayloadSize, CountsPastTheLimitsForCallersThatShowIt) {
    // Each entry takes 1 + 1 + 2 + 20 = 24 bytes, 965 in total with the header, though 40 files
    // could not be packed.
    EXPECT_EQ(CargoPayloadSize(std::vector<CargoFile>(40, {"x", Bytes(20)})), 5u + 40 * 24);
    // The empty name is counted as "cargo.bin", hence the 9.
    EXPECT_EQ(CargoPayloadSize({{"", Bytes(70000)}}), 5u + 9 + 70000 + 3);
}

TEST(UnpackCargo, ReadsWellFormedPayloadsAndSanitisesForeignNames) {
    // A name of exactly 48 bytes is still well formed, and two entries with the same name both
    // survive: telling them apart is left to the writing step.
    struct Case {
        std::string payload;
        std::vector<CargoFile> expected;
    } cases[] = {
        {Header(0), {}},
        {Header(1) + Entry("a/b", "hi"), {{"b", B("hi")}}},
        {Header(1) + Entry("...", ""), {{"cargo.bin", {}}}},
        {Header(1) + Entry("..\\..\\etc\\passwd", "x"), {{"passwd", B("x")}}},
        {Header(1) + Entry("a\x01\xc3\xa9", "x"), {{"a___", B("x")}}},
        {Header(1) + Entry(std::string(48, 'n'), ""), {{std::string(48, 'n'), {}}}},
        {Header(2) + Entry("same", "1") + Entry("same", "2"), {{"same", B("1")}, {"same", B("2")}}},
    };
    for (const Case& c : cases) {
        std::vector<CargoFile> out = {{"stale", {}}};
        EXPECT_TRUE(UnpackCargo(B(c.payload), out));
        EXPECT_EQ(out, c.expected) << testing::PrintToString(B(c.payload));
    }
    // An empty payload is a valid one without files, not a malformed one, so no raw file appears.
    std::vector<CargoFile> out = {{"stale", {}}};
    EXPECT_TRUE(UnpackCargo({}, out));
    EXPECT_TRUE(out.empty());
}

TEST(UnpackCargo, DeliversAnythingMalformedAsOneRawFile) {
    std::string full32;
    // 32 correct entries, so that with one more behind Header(33) the count is the only thing
    // wrong.
    for (int i = 0; i < 32; ++i) full32 += Entry("x", "");
    const std::string one = Header(1) + Entry("a", "xyz");
    // One fault at a time: a wrong or cut magic, bytes left over, too many or too few entries, an
    // empty name, a name of 49 bytes (0x31), and names, lengths or contents that end early. The
    // entry before a fault is dropped as well; nothing is delivered in part.
    const std::string cases[] = {
        "T7C1",
        "T7C",
        "x",
        "T7C2" + Entry("a", ""),
        "t7c1" + std::string(1, '\1') + Entry("a", ""),
        Header(0) + "x",
        Header(33) + full32 + Entry("x", ""),
        Header(255),
        Header(2) + Entry("a", "xyz"),
        one + "x",
        Header(1) + Entry("", "x"),
        Header(1) + std::string(1, '\x31') + std::string(49, 'n') + std::string(2, '\0'),
        Header(1) + std::string(1, '\5') + "ab",
        Header(1) + std::string(1, '\1') + "a" + std::string(1, '\3'),
        Header(1) + std::string(1, '\1') + "a" + std::string("\xff\xff", 2) + "short",
        Header(2) + Entry("a", "") + std::string(1, '\0'),
    };
    for (const std::string& c : cases) {
        std::vector<CargoFile> out;
        EXPECT_TRUE(UnpackCargo(B(c), out));
        EXPECT_EQ(out, Fallback(B(c))) << testing::PrintToString(B(c));
    }
    // Every cut of a valid payload falls back to the raw bytes.
    const Bytes whole = B(Header(2) + Entry("first.txt", "abc") + Entry("second", "de"));
    // Starts at 1 because a cut to nothing is the valid empty payload, and stops before the full
    // 31 bytes, which would parse.
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        const Bytes prefix(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
        std::vector<CargoFile> out;
        EXPECT_TRUE(UnpackCargo(prefix, out));
        EXPECT_EQ(out, Fallback(prefix)) << cut;
    }
}

TEST(UnpackCargo, HostileBytesNeverYieldUnsafeNamesOrInventedBytes) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(11);
    const Bytes seed = B(Header(3) + Entry("a.txt", "abc") + Entry("../b", "") + Entry("c", "12345"));
    for (int round = 0; round < 20000; ++round) {
        Bytes payload = seed;
        // Flip a few bytes, then sometimes cut or grow, so most inputs stay close to a valid payload.
        for (int flips = random() % 4; flips > 0; --flips) payload[random() % payload.size()] = random() % 256;
        // Cutting comes after the flips, since a payload cut to nothing would leave them no byte
        // to pick. From the 32-byte seed the new size is 0 to 39, and growth adds zero bytes.
        if (random() % 3 == 0) payload.resize(random() % (payload.size() + 8));
        std::vector<CargoFile> out;
        ASSERT_TRUE(UnpackCargo(payload, out));
        if (payload.empty()) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        // The raw form is right for a malformed payload, and the size bound below does not hold
        // for it, as its contents alone equal the payload.
        if (out == Fallback(payload)) continue;
        ASSERT_LE(out.size(), kCargoMaxFiles);
        uint64_t contents = 0;
        for (const CargoFile& file : out) {
            // The name has been sanitised already, so a second pass must not shorten it.
            EXPECT_EQ(SanitizeCargoFileName(file.name).size(), file.name.size());
            EXPECT_EQ(file.name.find_first_of("/\\"), std::string::npos);
            EXPECT_NE(file.name, "..");
            contents += file.contents.size();
        }
        // An entry costs at least 4 bytes besides its contents: a length byte, one name character
        // and two size bytes. If the sum exceeded the payload, some contents would have been
        // invented or read twice.
        EXPECT_LE(5 + contents + 4 * out.size(), payload.size());
    }
}

}  // namespace
}  // namespace tovu
