#include "gui/pages/page_rules.h"

#include <gtest/gtest.h>

#include <regex>

#include "gui/shell/gui_version.h"

namespace tovu::gui {
namespace {

ScanHistoryEntry Entry(uint8_t direction, bool coinbase, uint64_t height = 10) {
    ScanHistoryEntry e;
    e.direction = direction;
    e.coinbase = coinbase;
    e.height = height;
    return e;
}

TEST(HistoryRows, TypeWordsAndMaturity) {
    EXPECT_STREQ(HistoryTypeWord(Entry(1, true)), "Mined");
    EXPECT_STREQ(HistoryTypeWord(Entry(1, false)), "Received");
    EXPECT_STREQ(HistoryTypeWord(Entry(3, false)), "To self");
    EXPECT_STREQ(HistoryTypeWord(Entry(2, false)), "Sent");
    EXPECT_STREQ(HistoryTypeWord(Entry(0, false)), "Sent");

    struct Case {
        bool coinbase;
        uint64_t entryHeight, tip;
        const char* text;
        bool immature;
    };
    const Case cases[] = {
        {true, 10, 108, "immature 99/100", true}, {true, 10, 109, "100 conf", false},
        {true, 50, 40, "immature 0/100", true},   {false, 50, 40, "0 conf", false},
        {false, 7, 7, "1 conf", false},
    };
    for (const auto& c : cases) {
        const EntryStatus s = HistoryStatusText(Entry(1, c.coinbase, c.entryHeight), c.tip);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.immature, c.immature) << c.text;
    }
}

TEST(HistoryRows, ReceiveListsIncomingAndToSelfAndMinedOnlyWhenAsked) {
    const std::vector<ScanHistoryEntry> h = {Entry(1, true), Entry(2, false), Entry(3, false), Entry(1, false)};
    EXPECT_EQ(ReceivedEntries(h, false), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(ReceivedEntries(h, true), (std::vector<size_t>{0, 2, 3}));
    EXPECT_STREQ(ScanWaitText(true, false), "Scanning the chain for your transactions...");
    EXPECT_STREQ(ScanWaitText(true, true), "Scanning the chain...");
    EXPECT_STREQ(ScanWaitText(false, true), "Waiting for the node.");
}

TEST(WalletSetup, CreateNeedsEightBytesRepeatedAndNoJob) {
    EXPECT_FALSE(CreateWalletAllowed("1234567", "1234567", true));
    EXPECT_EQ(CreateWalletHint("1234567", "1234567"), "Use at least 8 characters.");
    EXPECT_FALSE(CreateWalletAllowed("12345678", "12345679", true));
    EXPECT_EQ(CreateWalletHint("12345678", "12345679"), "The passwords do not match.");
    EXPECT_EQ(CreateWalletHint("12345678", ""), "");
    EXPECT_FALSE(CreateWalletAllowed("12345678", "12345678", false));
    EXPECT_TRUE(CreateWalletAllowed("12345678", "12345678", true));
    EXPECT_EQ(CreateWalletHint("", "x"), "The passwords do not match.");
}

TEST(AboutPage, NodeVersionCellAndNote) {
    EXPECT_EQ(NodeVersionCell(false, "1.0.5", "abc").text, "not connected");
    EXPECT_EQ(NodeVersionCell(true, "", "abc").text, "not reported");
    EXPECT_EQ(NodeVersionCell(true, "1.0.5", "abc").text, "v1.0.5 (abc)");
    EXPECT_TRUE(NodeVersionCell(true, "1.0.5", "").monospace);
    EXPECT_EQ(NodeVersionCell(true, "V1.0.5", "").text, "V1.0.5");

    const std::string build = "1234567";
    EXPECT_EQ(AboutVersionNote(true, "1.0.5", "", build).tone, NoteTone::None);
    EXPECT_EQ(AboutVersionNote(true, "v1.0.5", build, build).tone, NoteTone::None);
    EXPECT_EQ(AboutVersionNote(true, "1.0.5", "abcdef0", build).text,
              "Same version, different build: this window is 1234567, the node is abcdef0.");
    // A capital V is another version for the note.
    EXPECT_EQ(AboutVersionNote(true, "V1.0.5", "", build).text,
              "This wallet window is v1.0.5 but the node reports V1.0.5. Use matching builds.");
    EXPECT_EQ(AboutVersionNote(true, "", "", build).text,
              "This node did not report a version. It may be older than this wallet window (v1.0.5).");
    EXPECT_EQ(AboutVersionNote(false, "", "", build).tone, NoteTone::Muted);
}

TEST(AboutPage, BuildIdIsSevenHexDigitsAndTheSameInTheVersionText) {
    const std::string id(GuiBuildId());
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{7}"))) << id;
    EXPECT_EQ(GuiVersionText(), "v1.0.5 (" + id + ")");
}

TEST(CargoUnloadFolder, HeightAndTwelveHexDigits) {
    Hash256 txid{};
    txid[0] = 0xab;
    txid[5] = 0x01;
    txid[6] = 0xff;
    EXPECT_EQ(CargoFolderName(42, txid), "42-ab0000000001");
}

}  // namespace
}  // namespace tovu::gui
