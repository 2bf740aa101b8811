/*
 * Runs the payment jobs on a real wallet file in a temporary directory, against fake nodes that
 * give scripted replies. BuildPayment lists coins, prices and signs into `review`;
 * BroadcastPayment then sends that transaction and records it in the history. When a resend meets
 * spent coins, SettleSpentResend reads blocks to settle what became of it. History checks open a
 * second Wallet on the same file, so they see what was stored, not what the fixture's wallet holds
 * in memory. The jobs take the password per call and are expected to leave the wallet locked. The
 * last two tests need no wallet and cover form rules and cargo sizes.
 */
#include "gui/pages/payment.h"

#include <gtest/gtest.h>

#include "client/recipient.h"
#include "client/rpc/hex_text.h"
#include "client/wallet_node_calls.h"
#include "core/cargo_fee.h"
#include "core/hash.h"
#include "tests/support/fake_node.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wallet_node_exchange.h"
#include "wallet/wallet.h"

namespace tovu::gui {
namespace {

const std::string kPassword = "correct horse battery";
// Sixty-four hex digits give the 32 bytes of a commitment, the form of recipient that needs no
// address decoding.
const std::string kOtherCommitment(64, 'a');

// The pointer leads into `s` itself, so the string must outlive the use of the result; kPassword
// lives for the whole run.
ByteSpan Span(const std::string& s) { return ByteSpan(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// One entry of the listwalletunspent reply. `vout` is fixed at 0, so two coins in one list need
// different txids to be different outputs. The value is written in base units: 5'00000000 becomes
// 500000000.
std::string Coin(const std::string& txid, uint64_t value, bool spendable = true) {
    return "{\"txid\":\"" + txid + "\",\"vout\":0,\"value\":" + std::to_string(value) +
           ",\"originatingheight\":1,\"coinbase\":false,\"confirmed\":true,\"spendable\":" +
           (spendable ? "true" : "false") + "}";
}

// Reads the history from disk through a fresh Wallet. EXPECT is used because gtest's ASSERT macros
// return without a value and so cannot stand in a function that returns one.
WalletHistory StoredHistory(const std::string& path) {
    Wallet reread;
    EXPECT_TRUE(reread.Open(path));
    EXPECT_TRUE(reread.Unlock(Span(kPassword)));
    return reread.History();
}

class PaymentJobs : public ::testing::Test {
  protected:
    // `created` is gone when SetUp returns, and `wallet` opens the finished file without being
    // unlocked. A failed ASSERT here keeps gtest from running the test body.
    void SetUp() override {
        Wallet created;
        ASSERT_TRUE(created.Create(dir.Sub("my.t7w"), Span(kPassword)));
        ASSERT_TRUE(wallet.Open(dir.Sub("my.t7w")));
    }
    // Sets the node's answer to these coins at height 200. A later call replaces the list, which
    // the failure test uses to go from too little money to enough.
    void Coins(const std::vector<std::string>& coins) {
        std::string array;
        for (const auto& c : coins) array += (array.empty() ? "" : ",") + c;
        node.Answer("listwalletunspent", "{\"result\":{\"height\":200,\"outputs\":[" + array + "]}}");
    }
    // Empties the history through another Wallet while the fixture's `wallet` stays open on the
    // same file. The looping tests call it before each case, so a record left by one case cannot
    // be taken for the result of the next.
    void StoreEmptyHistory() {
        Wallet w;
        ASSERT_TRUE(w.Open(dir.Sub("my.t7w")));
        ASSERT_TRUE(w.Unlock(Span(kPassword)));
        ASSERT_TRUE(w.ReplaceHistory({}, Span(kPassword)));
    }
    // Builds at level 1, a rate of 2 per byte, and leaves the outcome in `review` and `error`. The
    // space and newline around the recipient check that typed text is trimmed for decoding while
    // `recipientText` keeps it as it was entered.
    bool Review(uint64_t amount, const Bytes& payload, const Bytes& key, const std::string& password = kPassword) {
        return BuildPayment(wallet, node.Port(), password, " " + kOtherCommitment + "\n", amount,
                            FeePriorityForLevel(1), payload, key, review, error);
    }

    // Members are destroyed in reverse order, so `dir` outlives the wallet whose file lies in it.
    test::TempDir dir;
    Wallet wallet;
    test::FakeNode node;
    PaymentReview review;
    std::string error;
};

TEST_F(PaymentJobs, ReviewSignsAPlainPaymentWhoseFeeIsRateTimesSize) {
    Coins({Coin(std::string(64, '1'), 5'00000000)});
    ASSERT_TRUE(Review(1'00000000, {}, {})) << error;
    EXPECT_TRUE(wallet.IsLocked());
    EXPECT_EQ(review.amount, 1'00000000u);
    EXPECT_EQ(review.recipientText, " " + kOtherCommitment + "\n");
    EXPECT_EQ(review.size, SerializeTransaction(review.transaction).size());
    // With the rate of level 1, a transaction of 1000 bytes would pay 2000. The size is that of
    // the finished, signed transaction, so writing the fee into it must not change its length.
    EXPECT_EQ(review.fee, 2 * review.size);
    EXPECT_EQ(review.fee, review.baseFee);
    EXPECT_EQ(review.transaction.fee, review.fee);
    EXPECT_EQ(review.cargoBytes, 0u);
    EXPECT_FALSE(review.surchargeKnown);
    // The unspent query names the wallet's own commitment; no fee policy is asked without cargo.
    EXPECT_EQ(node.Methods(), std::vector<std::string>{"listwalletunspent"});
    EXPECT_NE(node.Requests()[0].find(OwnershipCommitmentHex(wallet)), std::string::npos);
}

// Two sizes of cargo are kept apart: `cargoBytes` is the 100 bytes handed in, while
// `chargedCargoBytes` is what the cargo takes up in the transaction, and the surcharge counts the
// second. The whole fee is thus 2 per transaction byte plus 7 per charged cargo byte. The wallet's
// own key serves as the cargo key and can be read while the wallet is locked.
TEST_F(PaymentJobs, ReviewWithCargoAddsTheNodesSurchargeAndSettlesTheWholeFee) {
    Coins({Coin(std::string(64, '1'), 5'00000000)});
    node.Answer("getfeeinfo", R"({"result":{"cargo_surcharge_per_byte":7}})");
    const Bytes payload(100, 0x42);
    ASSERT_TRUE(Review(1'00000000, payload, wallet.KemPublicKey())) << error;
    EXPECT_TRUE(wallet.IsLocked());
    EXPECT_TRUE(review.surchargeKnown);
    EXPECT_EQ(review.surchargePerByte, 7u);
    EXPECT_EQ(review.cargoBytes, 100u);
    EXPECT_EQ(review.chargedCargoBytes, CargoSize(review.transaction));
    EXPECT_EQ(review.cargoSurcharge, 7 * review.chargedCargoBytes);
    EXPECT_EQ(review.baseFee, 2 * review.size);
    EXPECT_EQ(review.fee, review.baseFee + review.cargoSurcharge);
    EXPECT_EQ(review.transaction.fee, review.fee);
    // Holds the total against the core fee rule itself, so that a sum which merely agrees with the
    // review's own fields is not enough.
    EXPECT_TRUE(CargoFeeSufficient(review.transaction, review.fee, 7));
}

// No answer is set for getfeeinfo here, and the build goes on with the surcharge unknown and
// counted as zero. An "internal" error from the same call stops the build instead, as the failure
// test shows.
TEST_F(PaymentJobs, ReviewWithCargoOnAnOlderNodeHasNoSurcharge) {
    Coins({Coin(std::string(64, '1'), 5'00000000)});
    ASSERT_TRUE(Review(1'00000000, Bytes(20, 1), wallet.KemPublicKey())) << error;
    EXPECT_FALSE(review.surchargeKnown);
    EXPECT_EQ(review.cargoSurcharge, 0u);
    EXPECT_EQ(review.fee, review.baseFee);
}

TEST_F(PaymentJobs, ReviewFailuresSayWhyAndLeaveTheWalletLocked) {
    // The large coin would cover the amount but is marked unspendable, so just 1000 units count
    // against the 100000000 asked for.
    Coins({Coin(std::string(64, '1'), 1000), Coin(std::string(64, '2'), 5'00000000, false)});
    EXPECT_FALSE(Review(1'00000000, {}, {}));
    EXPECT_EQ(error,
              "Not enough spendable coins for that amount plus the network fee. Mined coins need 100 "
              "confirmations before they can be spent.");
    EXPECT_TRUE(wallet.IsLocked());

    EXPECT_FALSE(Review(1'00000000, {}, {}, "wrong password"));
    EXPECT_EQ(error, "Wrong wallet password.");
    EXPECT_TRUE(wallet.IsLocked());

    // A key of 5 bytes is refused with an error that names the key, although the coins set above
    // are still the poor ones.
    EXPECT_FALSE(Review(1, Bytes(10, 1), Bytes(5, 0)));
    EXPECT_EQ(error, "cargo key is not an ML-KEM-1024 public key");

    EXPECT_FALSE(BuildPayment(wallet, node.Port(), kPassword, "t71notanaddress", 1, FeePriorityForLevel(0), {}, {},
                              review, error));
    EXPECT_EQ(error, "That is not a valid t71 address.");

    node.Answer("getfeeinfo", R"({"error":"internal"})");
    // Enough money is offered now, so that the failure can come from the fee policy and not from a
    // shortage of coins.
    Coins({Coin(std::string(64, '1'), 5'00000000)});
    EXPECT_FALSE(Review(1, Bytes(10, 1), wallet.KemPublicKey()));
    EXPECT_EQ(error, "Could not read the node's cargo fee policy. Is it running?");
    EXPECT_TRUE(wallet.IsLocked());

    // This is the largest 64-bit value: multiplied by a cargo size of 2 or more it would wrap
    // round to a wrong fee, so the policy is refused before it is used.
    node.Answer("getfeeinfo", R"({"result":{"cargo_surcharge_per_byte":18446744073709551615}})");
    EXPECT_FALSE(Review(1, Bytes(10, 1), wallet.KemPublicKey()));
    EXPECT_EQ(error, "The node's cargo fee policy is out of range.");

    // Without cargo the coin list is the first thing asked of the node, so an unreachable node is
    // reported as a failure to read coins.
    EXPECT_FALSE(BuildPayment(wallet, test::ClosedLoopbackPort(), kPassword, kOtherCommitment, 1,
                              FeePriorityForLevel(2), {}, {}, review, error));
    EXPECT_EQ(error, "Could not read spendable coins from the node. Is it running?");
    EXPECT_TRUE(wallet.IsLocked());
}

// Takes one signed transaction through the outcomes in turn: rejected, not sent, no answer, sent.
// The order matters, because the history must still be empty after the first two, and the
// unanswered send leaves a record that the accepted one then meets.
TEST_F(PaymentJobs, BroadcastRecordsAnAcceptedPaymentAndReportsARejection) {
    Coins({Coin(std::string(64, '1'), 5'00000000)});
    ASSERT_TRUE(Review(1'00000000, {}, {})) << error;
    const std::string txidHex = BytesToHex(ComputeTxid(review.transaction));

    node.Answer("sendrawtransaction", R"({"error":"mempool-conflict"})");
    std::string txid;
    EXPECT_EQ(BroadcastPayment(wallet, node.Port(), kPassword, review.transaction, txid, error),
              BroadcastOutcome::Rejected);
    EXPECT_EQ(error, "The node rejected the payment: mempool-conflict");
    // Nothing reached a node that refuses the connection: no refusal, nothing recorded.
    const test::RefusingLoopbackPort refusing = test::HoldRefusingLoopbackPort();
    EXPECT_EQ(BroadcastPayment(wallet, refusing.port, kPassword, review.transaction, txid, error),
              BroadcastOutcome::NotSent);
    EXPECT_EQ(error, "Could not reach the node at 127.0.0.1:" + std::to_string(refusing.port) + "; nothing was sent.");
    EXPECT_TRUE(StoredHistory(dir.Sub("my.t7w")).empty());
    // A node that took the request and closed without a reply may hold the payment.
    test::FakeNode silent([](const std::string&) { return std::string(); });
    EXPECT_EQ(BroadcastPayment(wallet, silent.Port(), kPassword, review.transaction, txid, error),
              BroadcastOutcome::NoAnswer);
    EXPECT_EQ(error, "No answer from the node: the payment may have been sent. Check History before sending again.");
    // One request means that the job does not retry by itself after silence; sending again is left
    // to the user.
    EXPECT_EQ(silent.Requests().size(), 1u);

    node.Answer("sendrawtransaction", R"({"result":{"status":"accepted","txid":")" + txidHex + "\"}}");
    ASSERT_EQ(BroadcastPayment(wallet, node.Port(), kPassword, review.transaction, txid, error), BroadcastOutcome::Sent)
        << error;
    EXPECT_EQ(txid, txidHex);
    EXPECT_TRUE(wallet.IsLocked());
    Wallet reread;
    ASSERT_TRUE(reread.Open(dir.Sub("my.t7w")));
    ASSERT_TRUE(reread.Unlock(Span(kPassword)));
    // The unanswered send above already recorded this txid, so a single record shows that the
    // accepted send updated it and did not add a second.
    ASSERT_EQ(reread.History().size(), 1u);
    // The recorded amount is what the recipient gets, without the fee.
    EXPECT_EQ(reread.History()[0].amount, 1'00000000u);

    // Accepted but not recordable (wrong password): still sent.
    EXPECT_EQ(BroadcastPayment(wallet, node.Port(), "wrong", review.transaction, txid, error), BroadcastOutcome::Sent);
}

TEST_F(PaymentJobs, ASendAgainOfATransactionThePoolAlreadyHoldsIsRecordedAsMade) {
    Coins({Coin(std::string(64, '1'), 5'00000000)});
    ASSERT_TRUE(Review(1'00000000, {}, {})) << error;
    // The first send's answer was lost; the node took it, so the same transaction is now a duplicate there.
    node.Answer("sendrawtransaction", R"({"error":"duplicate-transaction"})");
    std::string txid;
    // A duplicate error counts as Sent, because the node can call the transaction a duplicate only
    // if it has it. The error reply carries no txid, so the one returned has to come from the
    // transaction itself.
    ASSERT_EQ(BroadcastPayment(wallet, node.Port(), kPassword, review.transaction, txid, error), BroadcastOutcome::Sent)
        << error;
    EXPECT_EQ(txid, BytesToHex(ComputeTxid(review.transaction)));
    Wallet reread;
    ASSERT_TRUE(reread.Open(dir.Sub("my.t7w")));
    ASSERT_TRUE(reread.Unlock(Span(kPassword)));
    ASSERT_EQ(reread.History().size(), 1u);
    EXPECT_EQ(reread.History()[0].amount, 1'00000000u);
}

// `tx` as a scan page lists it, in a block at `height`.
test::ScannedTx InBlock(const Transaction& tx, uint64_t height) {
    // The same filler hash serves for any height, so blocks at 200 and 235 differ here by height
    // alone.
    Hash256 block;
    block.fill(0xbb);
    return {tx, height, block};
}

// Only an error the node wrote is a refusal: no reply, or one that is neither an acceptance nor an error, may
// hide a payment the node took. It is recorded as pending then, as a made payment would be.
TEST_F(PaymentJobs, AnUnansweredBroadcastIsRecordedAsPendingAndOnlyTheNodesErrorIsARefusal) {
    Coins({Coin(std::string(64, '1'), 5'00000000)});
    ASSERT_TRUE(Review(1'00000000, {}, {})) << error;
    // InputsSpent is kept apart from Rejected although both come from a node error and share the
    // wording of the text: spent coins on a resend may mean that the first send went through,
    // which SettleSpentResend looks into.
    struct Case {
        const char* reply;  // "" closes without one
        BroadcastOutcome outcome;
        const char* error;
        bool recorded;
    } cases[] = {
        {R"({"error":"mempool-conflict"})", BroadcastOutcome::Rejected,
         "The node rejected the payment: mempool-conflict", false},
        {R"({"error":"missing-or-spent-input"})", BroadcastOutcome::InputsSpent,
         "The node rejected the payment: missing-or-spent-input", false},
        {"{}", BroadcastOutcome::NoAnswer, kNoAnswerToPayment, true},
        {R"({"result":{"status":"queued"}})", BroadcastOutcome::NoAnswer, kNoAnswerToPayment, true},
        {"", BroadcastOutcome::NoAnswer, kNoAnswerToPayment, true},
    };
    for (const Case& c : cases) {
        StoreEmptyHistory();
        test::FakeNode answering([&](const std::string&) { return std::string(c.reply); });
        std::string txid;
        EXPECT_EQ(BroadcastPayment(wallet, answering.Port(), kPassword, review.transaction, txid, error), c.outcome)
            << c.reply;
        EXPECT_EQ(error, c.error) << c.reply;
        EXPECT_TRUE(wallet.IsLocked());
        const WalletHistory history = StoredHistory(dir.Sub("my.t7w"));
        ASSERT_EQ(history.size(), c.recorded ? 1u : 0u) << c.reply;
        if (c.recorded) {
            EXPECT_EQ(history[0].txid, ComputeTxid(review.transaction));
            // Pending and not confirmed, since no block has been seen to hold the payment.
            EXPECT_EQ(history[0].state, kWalletStatePending);
        }
    }
}

// A resend whose coins the node calls spent: a block since the first send holding this very payment makes it
// made; otherwise it may have been made, and stays in the history as pending.
TEST_F(PaymentJobs, AResendWhoseCoinsAreSpentIsLookedForInTheBlocksSinceTheFirstSend) {
    Coins({Coin(std::string(64, '1'), 5'00000000)});
    ASSERT_TRUE(Review(1'00000000, {}, {})) << error;
    const Transaction& tx = review.transaction;
    Transaction other = tx;
    // Changing the fee changes the txid, so a search that took any payment of this wallet for a
    // match would wrongly report Sent in the "in no block" case.
    other.fee += 1;  // another payment of the same wallet in the same blocks
    // The scan names the wallet by the SHA-256 hash of its signing key, not by the key.
    const Hash256 ownHash = ConsensusSha256(wallet.SigningPublicKey());
    const Bytes own(ownHash.begin(), ownHash.end());
    // Each page gives the chain height and the height to go on from. With 16 blocks a page the
    // search runs 200, 216, 232 and then 241, which is past the tip at 240 and ends it. A match in
    // block 235 is therefore found on the third page.
    struct Case {
        const char* name;
        std::vector<std::string> pages;  // after the last, the node closes
        BroadcastOutcome outcome;
    } cases[] = {
        {"in a later page",
         {test::ScanReplyBody(240, 216, {InBlock(other, 200)}), test::ScanReplyBody(240, 232, {}),
          test::ScanReplyBody(240, 241, {InBlock(tx, 235)})},
         BroadcastOutcome::Sent},
        {"in no block",
         {test::ScanReplyBody(240, 216, {InBlock(other, 200)}), test::ScanReplyBody(240, 232, {}),
          test::ScanReplyBody(240, 241, {})},
         BroadcastOutcome::MayBeMade},
        {"chain unreadable",
         {test::ScanReplyBody(240, 216, {}), R"({"error":"active-block-unavailable"})"},
         BroadcastOutcome::MayBeMade},
    };
    for (const Case& c : cases) {
        StoreEmptyHistory();
        test::FakeNode scripted(test::ScriptedReplies(c.pages));
        std::string txid;
        // Two cases in a row expect the same text, so without this the second could pass on what
        // the first left behind.
        error.clear();
        EXPECT_EQ(SettleSpentResend(wallet, scripted.Port(), kPassword, tx, 200, txid, error), c.outcome) << c.name;
        EXPECT_TRUE(wallet.IsLocked());
        ASSERT_FALSE(scripted.Requests().empty());
        // The search starts at the height handed in, 200, and not at the start of the chain.
        EXPECT_EQ(scripted.Requests()[0], MakeScanWalletTransactionsRequest(own, 200, 16)) << c.name;
        if (c.outcome == BroadcastOutcome::Sent) {
            EXPECT_EQ(txid, BytesToHex(ComputeTxid(tx)));
            EXPECT_EQ(scripted.Requests().size(), 3u);
        } else {
            EXPECT_EQ(error, kSpentResend) << c.name;
        }
        // A record is expected whatever the outcome: a payment that may have been made must not
        // vanish from the history because the chain could not be read.
        const WalletHistory history = StoredHistory(dir.Sub("my.t7w"));
        ASSERT_EQ(history.size(), 1u) << c.name;
        EXPECT_EQ(history[0].txid, ComputeTxid(tx));
    }
}

// A payment made, or perhaps made, whose record the wallet cannot take (it holds 1000 already): the outcome is
// the same, and its text says that History does not list it instead of pointing there.
TEST_F(PaymentJobs, APaymentWhoseRecordCannotBeWrittenSaysHistoryDoesNotListIt) {
    Coins({Coin(std::string(64, '1'), 5'00000000)});
    ASSERT_TRUE(Review(1'00000000, {}, {})) << error;
    const Hash256 txid = ComputeTxid(review.transaction);
    WalletHistory full(kWalletMaxHistoryRecords);
    for (size_t i = 0; i < full.size(); ++i) {
        // Spreads the index over two bytes to give each record its own txid: 999 is 0x3E7, so it
        // becomes 0xE7 and 0x03. One byte alone would repeat after 256 records.
        full[i].txid[0] = static_cast<uint8_t>(i);
        full[i].txid[1] = static_cast<uint8_t>(i >> 8);
    }
    {
        Wallet w;
        ASSERT_TRUE(w.Open(dir.Sub("my.t7w")));
        ASSERT_TRUE(w.Unlock(Span(kPassword)));
        ASSERT_TRUE(w.ReplaceHistory(full, Span(kPassword)));
    }
    const std::string check = "The wallet history could not be written, so History does not list it: check txid " +
                              BytesToHex(txid) + " before paying again.";
    // `reply` and `error` are std::string here, because they are put together at run time from the
    // txid and must own their text.
    struct Case {
        std::string reply;  // "" closes without one
        BroadcastOutcome outcome;
        std::string error;
    } cases[] = {
        {R"({"result":{"status":"accepted","txid":")" + BytesToHex(txid) + "\"}}", BroadcastOutcome::Sent,
         "Payment sent, but the wallet history could not be written: History lists it once a block holds it."},
        {"", BroadcastOutcome::NoAnswer, "No answer from the node: the payment may have been sent. " + check},
    };
    for (const Case& c : cases) {
        test::FakeNode answering([&](const std::string&) { return c.reply; });
        std::string sent;
        EXPECT_EQ(BroadcastPayment(wallet, answering.Port(), kPassword, review.transaction, sent, error), c.outcome);
        EXPECT_EQ(error, c.error);
    }
    test::FakeNode unreadable(test::Always(R"({"error":"active-block-unavailable"})"));
    std::string sent;
    EXPECT_EQ(SettleSpentResend(wallet, unreadable.Port(), kPassword, review.transaction, 200, sent, error),
              BroadcastOutcome::MayBeMade);
    EXPECT_EQ(error, "The coins of this payment are already spent, so it may have been made. " + check);
    // The full history comes through all three calls unchanged: no old record is dropped to make
    // room for the new one.
    EXPECT_EQ(StoredHistory(dir.Sub("my.t7w")), full);
}

// Reading the records saves the pending payments that a completed scan found as confirmed in their block, as a
// rescan would; the others stay as they are. A wrong password reads and writes nothing.
TEST_F(PaymentJobs, ReadingTheRecordsMarksThePaymentsTheScanFoundAsConfirmed) {
    // Three records cover three cases: the first is found by the scan, the second is not, and the
    // third is found but orphaned. Just the first may change.
    WalletHistory stored(3);
    for (uint8_t i = 0; i < 3; ++i) stored[i].txid.fill(i + 1);
    stored[2].state = kWalletStateOrphaned;
    {
        Wallet w;
        ASSERT_TRUE(w.Open(dir.Sub("my.t7w")));
        ASSERT_TRUE(w.Unlock(Span(kPassword)));
        ASSERT_TRUE(w.ReplaceHistory(stored, Span(kPassword)));
    }
    std::vector<ScanHistoryEntry> found(2);
    found[0].txid = stored[0].txid;
    found[0].height = 120;
    found[0].blockHash.fill(0xbb);
    found[1].txid = stored[2].txid;
    WalletHistory records;
    EXPECT_FALSE(ReadWalletRecords(wallet, "wrong", found, records));
    // The file must be the same after the wrong password, even though `found` held an entry that
    // would have changed it.
    EXPECT_EQ(StoredHistory(dir.Sub("my.t7w")), stored);

    ASSERT_TRUE(ReadWalletRecords(wallet, kPassword, found, records));
    EXPECT_TRUE(wallet.IsLocked());
    WalletHistory expected = stored;
    expected[0].state = kWalletStateConfirmed;
    expected[0].height = 120;
    expected[0].blockHash = found[0].blockHash;
    EXPECT_EQ(records, expected);
    // The change has to reach both the records handed back and the file, or the next reading would
    // show the payment as pending again.
    EXPECT_EQ(StoredHistory(dir.Sub("my.t7w")), expected);
}

TEST(SendForm, RecipientAmountAndButtonRules) {
    Bytes c;
    // Outer spaces and upper-case digits are accepted; 64 digits give 32 bytes, and one digit
    // fewer is refused.
    EXPECT_TRUE(DecodeSendRecipient("  " + std::string(64, 'F') + " ", c));
    EXPECT_EQ(c.size(), 32u);
    EXPECT_FALSE(DecodeSendRecipient(std::string(63, 'a'), c));
    EXPECT_FALSE(DecodeSendRecipient("", c));

    EXPECT_EQ(FeePriorityForLevel(0).rate, 1u);
    EXPECT_EQ(FeePriorityForLevel(1).rate, 2u);
    EXPECT_EQ(FeePriorityForLevel(2).rate, 4u);

    // The enabled baseline. The lines below change one flag at a time: the fourth is the node
    // being online, the fifth a review on show, and the third a job at work, which also changes
    // the label.
    EXPECT_TRUE(ReviewButton(true, true, false, true, false).enabled);
    EXPECT_FALSE(ReviewButton(true, true, false, false, false).enabled);  // node offline
    EXPECT_FALSE(ReviewButton(true, true, false, true, true).enabled);    // a review is shown
    EXPECT_FALSE(ReviewButton(false, true, false, true, false).enabled);
    EXPECT_STREQ(ReviewButton(true, true, true, true, false).label, "Working...");
    EXPECT_FALSE(ReviewButton(true, true, true, true, false).enabled);
}

TEST(CargoList, NoteComesFirstAndTheLimitIsTheTrialsPackedSize) {
    const std::vector<CargoFile> none;
    // An empty note adds no entry, so a payment with neither note nor files has no cargo at all.
    EXPECT_TRUE(PaymentCargoList("", none).empty());
    const auto list = PaymentCargoList("hi", {CargoFile{"a.txt", Bytes(3, 1)}});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "note.txt");

    // A 496-byte note alone packs to exactly 512; one more byte is over.
    EXPECT_EQ(CargoPayloadSize(PaymentCargoList(std::string(496, 'n'), none)), 512u);
    // The packed size is 5 bytes, plus name length, content and 3 for each file. For note.txt that
    // gives 5 + 8 + 497 + 3 = 513.
    EXPECT_EQ(CargoPayloadSize(PaymentCargoList(std::string(497, 'n'), none)), 513u);

    uint64_t trial = 0;
    std::string error;
    EXPECT_TRUE(CheckCargoAddition(none, CargoFile{"empty", {}}, "", trial, error));
    EXPECT_EQ(trial, 5u + 5 + 3);
    EXPECT_FALSE(CheckCargoAddition(none, CargoFile{"big.bin", Bytes(500, 0)}, "abc", trial, error));
    EXPECT_EQ(error, "big.bin does not fit: cargo would be " + std::to_string(trial) + " of 512 bytes.");
    // The refused trial counts the note as well: 5, then 7 + 500 + 3 for big.bin and 8 + 3 + 3 for
    // the note, 529 in all. `trial` is set on refusal too, since the error text quotes it.
    EXPECT_EQ(trial, 5u + 7 + 500 + 3 + 8 + 3 + 3);
}

}  // namespace
}  // namespace tovu::gui
