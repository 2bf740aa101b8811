#include "gui/pages/page_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "gui/pages/payment.h"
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

WalletTransactionRecord Record(uint8_t id, uint8_t state, uint64_t amount) {
    WalletTransactionRecord r;
    r.txid.fill(id);
    r.state = state;
    r.amount = amount;
    r.fee = 3;
    return r;
}

// A payment this window made, with its change; taken when the node accepted it.
WindowPayment Made(uint64_t change, bool taken) {
    WindowPayment p;
    p.change = change;
    p.taken = taken;
    return p;
}

// The wallet's pending payments come first, newest first, until the scan finds them; confirmed and orphaned
// records stay the scan's to show. Only the change this window knows of is counted, once.
TEST(HistoryRows, PendingPaymentsOfTheRecordsLeadUntilTheScanFindsThem) {
    ScanHistoryEntry found = Entry(2, false, 40);
    found.txid.fill(2);
    const std::vector<ScanHistoryEntry> scanned = {found, Entry(1, true, 30)};
    const WalletHistory records = {Record(1, kWalletStatePending, 70), Record(2, kWalletStatePending, 80),
                                   Record(3, kWalletStateConfirmed, 90), Record(4, kWalletStatePending, 60),
                                   Record(5, kWalletStateOrphaned, 50)};
    const std::vector<ScanHistoryEntry> list = WindowHistory(scanned, records);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].txid, records[3].txid);
    EXPECT_EQ(list[1].txid, records[0].txid);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(list[i].pending);
        EXPECT_STREQ(HistoryTypeWord(list[i]), "Sent");
        EXPECT_EQ(list[i].fee, 3u);
        EXPECT_EQ(HistoryStatusText(list[i], 100).text, "pending");
    }
    EXPECT_EQ(list[0].amount, 60u);
    EXPECT_EQ(list[2].txid, found.txid);
    EXPECT_FALSE(list[2].pending);
    EXPECT_TRUE(ReceivedEntries(list, true) == std::vector<size_t>{3});

    std::map<Hash256, WindowPayment> made;
    made[records[0].txid] = Made(1000, true);   // pending, not found
    made[records[1].txid] = Made(2000, true);   // found: the node lists it again
    made[records[2].txid] = Made(4000, true);   // confirmed
    made[records[3].txid] = Made(8000, false);  // its answer was lost, and no coin list since says the node has it
    made[records[3].txid].judgedFromPoll = 6;
    NodeStatus status;
    status.balanceValid = true;
    status.history = scanned;
    status.pollCount = 5;
    EXPECT_EQ(PendingChange(status, records, made), 1000u);
    EXPECT_EQ(PendingChange(status, {}, made), 0u);
    // A coin list read after it was sent leaves its coins out: the node holds it.
    status.pollCount = 6;
    EXPECT_EQ(PendingChange(status, records, made), 9000u);
}

// A payment the node took is held while the node's coin list leaves out every coin it spends. When a poll made
// since the payment lists one again (the node's pool was lost), or a later payment of this window spends one, it
// is pending and not held by the node, and its change is not counted.
TEST(HistoryRows, APaymentWhoseCoinsTheNodeListsAgainIsNotHeldAndItsChangeNotCounted) {
    const WalletHistory records = {Record(1, kWalletStatePending, 70)};
    const Hash256 txid = records[0].txid;
    OutPoint coin;
    coin.txid.fill(0xc0);
    OutPoint other = coin;
    other.index = 1;
    struct Case {
        const char* name;
        std::vector<OutPoint> listed;
        uint64_t pollCount;
        bool superseded;
        bool held;
    } cases[] = {
        {"held", {other}, 12, false, true},
        {"listed again", {coin, other}, 12, false, false},
        {"listed by a poll from before the send", {coin}, 11, false, true},
        {"superseded", {}, 12, true, false},
    };
    for (const Case& c : cases) {
        NodeStatus status;
        status.balanceValid = true;
        status.pollCount = c.pollCount;
        status.unspent = c.listed;
        std::map<Hash256, WindowPayment> made;
        made[txid] = Made(500, true);
        made[txid].spends = {coin};
        made[txid].judgedFromPoll = 12;
        made[txid].superseded = c.superseded;
        const std::vector<ScanHistoryEntry> list =
            WindowHistory(status.history, records, PaymentsNotHeld(status, made));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(HistoryStatusText(list[0], 100).text, c.held ? "pending" : "pending, not held by the node") << c.name;
        // A list from before the send still holds the spent coin, which the balance counts instead of the change.
        const bool counted = c.held && std::ranges::find(c.listed, coin) == c.listed.end();
        EXPECT_EQ(PendingChange(status, records, made), counted ? 500u : 0u) << c.name;
    }
}

// Before another payment is signed: the kept payment and every pending record no completed scan has found, each
// named once, newest first, with the recipient where this window made it; not those the user chose to pay again.
TEST(HistoryRows, ANewReviewNamesThePaymentsThatMayAlreadyBeMade) {
    const WalletHistory records = {Record(1, kWalletStatePending, 70), Record(2, kWalletStatePending, 80),
                                   Record(3, kWalletStateConfirmed, 90), Record(4, kWalletStatePending, 60)};
    KeptPayment kept;
    kept.txid = records[3].txid;
    kept.review.amount = 60;
    kept.review.recipientText = "t71kept";
    std::map<Hash256, WindowPayment> made;
    made[records[0].txid].recipientText = "t71made";
    NodeStatus status;
    status.history = {Entry(2, false, 40)};
    status.history[0].txid = records[1].txid;

    const auto txids = [](const std::vector<PaymentOnRecord>& named) {
        std::vector<Hash256> out;
        for (const PaymentOnRecord& p : named) out.push_back(p.txid);
        return out;
    };
    // Before the scan has completed nothing counts as found.
    std::vector<PaymentOnRecord> named = PaymentsToNameBeforePaying(kept, status, records, made, {});
    EXPECT_EQ(txids(named), (std::vector<Hash256>{records[3].txid, records[1].txid, records[0].txid}));
    status.historyValid = true;
    named = PaymentsToNameBeforePaying(kept, status, records, made, {});
    ASSERT_EQ(txids(named), (std::vector<Hash256>{records[3].txid, records[0].txid}));
    EXPECT_EQ(PaymentOnRecordText(named[0]), "0.0000006 Tovu to t71kept");
    EXPECT_EQ(PaymentOnRecordText(named[1]), "0.0000007 Tovu to t71made");
    EXPECT_TRUE(
        PaymentsToNameBeforePaying(std::nullopt, status, records, made, {records[0].txid, records[3].txid}).empty());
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
