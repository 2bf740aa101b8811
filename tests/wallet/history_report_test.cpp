/*
 * Checks the text of the wallet history report: one line per record, in the order given. Confirmed
 * records also show a height and a confirmation count, worked out from the chain tip passed as the
 * second argument.
 */
#include "wallet/history_report.h"

#include <gtest/gtest.h>

#include <string>

namespace tovu {
namespace {

const std::string kTxidHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Txid bytes 0 to 31 match kTxidHex, which pins the printed order to first byte first. The block
// hash appears in no expected line.
WalletTransactionRecord Record(uint8_t direction, uint8_t state, uint64_t height) {
    WalletTransactionRecord r;
    for (uint8_t i = 0; i < 32; ++i) r.txid[i] = i;
    r.direction = direction;
    r.state = state;
    r.amount = 700;
    r.fee = 20;
    r.blockHash.fill(0xee);
    r.height = height;
    return r;
}

TEST(HistoryReportTest, PendingAndOrphanedLinesCarryNoHeight) {
    // Height 55 would give 46 confirmations at tip 100 if the state were ignored.
    EXPECT_EQ(FormatHistoryReport({Record(2, 1, 55)}, 100),
              "txid=" + kTxidHex + " direction=outgoing amount=700 fee=20 state=pending\n");
    EXPECT_EQ(FormatHistoryReport({Record(3, 3, 55)}, 100),
              "txid=" + kTxidHex + " direction=self amount=700 fee=20 state=orphaned\n");
}

TEST(HistoryReportTest, ConfirmedLinesCountConfirmationsFromTheTip) {
    // Confirmations are tip - height + 1, so 12 at tip 14 gives 3. A tip below the height gives 0
    // instead of wrapping the unsigned subtraction.
    struct Case {
        uint64_t height;
        uint64_t tip;
        const char* tail;
    } cases[] = {
        {12, 14, " height=12 confirmations=3\n"},    {100, 105, " height=100 confirmations=6\n"},
        {100, 100, " height=100 confirmations=1\n"}, {100, 99, " height=100 confirmations=0\n"},
        {100, 0, " height=100 confirmations=0\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatHistoryReport({Record(1, 2, c.height)}, c.tip),
                  "txid=" + kTxidHex + " direction=incoming amount=700 fee=20 state=confirmed" + c.tail)
            << c.height << " at tip " << c.tip;
    }
}

TEST(HistoryReportTest, OneLinePerRecordInOrderAndNothingForAnEmptyHistory) {
    EXPECT_EQ(FormatHistoryReport({}, 10), "");
    // Direction and state keep their defaults, which print as outgoing and pending.
    WalletTransactionRecord zero;
    zero.amount = 0;
    zero.fee = 0;
    const std::string text = FormatHistoryReport({Record(1, 1, 0), zero, Record(2, 2, 3)}, 3);
    EXPECT_EQ(text, "txid=" + kTxidHex + " direction=incoming amount=700 fee=20 state=pending\n" +
                        "txid=" + std::string(64, '0') + " direction=outgoing amount=0 fee=0 state=pending\n" +
                        "txid=" + kTxidHex +
                        " direction=outgoing amount=700 fee=20 state=confirmed height=3 confirmations=1\n");
}

}  // namespace
}  // namespace tovu
