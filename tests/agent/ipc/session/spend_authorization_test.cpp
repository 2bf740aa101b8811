// Authorization and submission on a real wallet file: what is signed is exactly what was prepared and passes the
// consensus checks, the wallet is locked again on every path, the broadcast hook's three answers and a missing
// hook, one broadcast per spend, and the history commit that follows only an accepted broadcast.
#include <gtest/gtest.h>

#include <vector>

#include "agent/ipc/session/agent_wallet_session.h"
#include "core/amount.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "core/transaction_check.h"
#include "tests/agent/ipc/session/session_fixture.h"
#include "tests/support/fixtures.h"

namespace tovu {
namespace {

using test::OwnCoin;
using test::Recipient;

// A broadcast hook that answers as told and counts its calls.
struct ScriptedBroadcast {
    BroadcastResult answer = BroadcastResult::Accepted;
    int calls = 0;
    // A copy of what was sent, to compare with the transaction that was signed.
    Transaction last;

    BroadcastHook Hook() {
        // The hook reads `answer` when it is called and holds a pointer to this object, so the
        // object must outlive the hook.
        return [this](const Transaction& tx) {
            ++calls;
            last = tx;
            return answer;
        };
    }
};

class AuthorizeTest : public test::SessionTest {
  protected:
    // Three coins with distinct outpoints, 170000 in total. Proposals may be built over the same
    // coins side by side, as several tests below do.
    const std::vector<WalletOutput> outputs_{OwnCoin(40000, 1), OwnCoin(40000, 2), OwnCoin(90000, 3)};

    // With the defaults the coins must cover 50000 + 2000 = 52000, more than a single coin of
    // 40000 can pay.
    Hash256 PrepareFixed(uint64_t amount = 50000, uint64_t fee = 2000) {
        ProposalSummary summary;
        EXPECT_TRUE(session_.BuildFixedFee(outputs_, Recipient(), amount, fee, summary));
        return summary.proposalId;
    }

    // Runs a proposal up to the stored signature, with nothing broadcast. Tests that need two
    // spends at a time pass different amounts, such as 50000 and 50001, so that the transactions
    // and therefore their ids differ.
    Hash256 Authorized(uint64_t amount = 50000) {
        const Hash256 id = PrepareFixed(amount);
        Transaction signedTx;
        EXPECT_TRUE(session_.Authorize(id, test::AgentPassword(), signedTx, RegtestParams()));
        return id;
    }

    // Null means that the session no longer holds the spend, as after a commit. The pointer goes
    // into the session's own list, so look the spend up again after a call that removes or
    // replaces entries.
    const PreparedSpend* Spend(const Hash256& id) const {
        for (const PreparedSpend& s : session_.Spends()) {
            if (s.summary.proposalId == id) return &s;
        }
        return nullptr;
    }
};

TEST_F(AuthorizeTest, EachBuilderKindSignsExactlyThePreparedTransaction) {
    const EncryptedNote note = test::CargoNote(80);
    struct Case {
        const char* name;
        std::function<bool(ProposalSummary&)> build;
    };
    ProposalFees fees;
    // Each builder gets its own amount, 50000 to 50003, so the four proposals have different ids
    // although they share one session and the same coins.
    const Case cases[] = {
        {"fixed fee",
         [&](ProposalSummary& s) { return session_.BuildFixedFee(outputs_, Recipient(), 50000, 3000, s); }},
        {"automatic fee",
         [&](ProposalSummary& s) {
             return session_.BuildAutoFee(outputs_, Recipient(), 50001, {kFeeLevelFast, 4}, s);
         }},
        {"cargo with a fixed fee",
         [&](ProposalSummary& s) {
             return session_.BuildCargoFixedFee(outputs_, Recipient(), 50002, 3000, note, 2, s, fees);
         }},
        {"cargo with an automatic fee",
         [&](ProposalSummary& s) {
             return session_.BuildCargoAutoFee(outputs_, Recipient(), 50003, {kFeeLevelSlow, 1}, note, 2, s, fees);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProposalSummary summary;
        ASSERT_TRUE(c.build(summary));
        Transaction signedTx;
        ASSERT_TRUE(session_.Authorize(summary.proposalId, test::AgentPassword(), signedTx, RegtestParams()));
        EXPECT_TRUE(wallet_.IsLocked());

        // These are the bytes the proposal showed before any signature existed. The id was fixed
        // at that time too, so signing must not change the txid.
        EXPECT_EQ(SerializeUnsignedTransaction(signedTx), summary.unsignedTxBytes);
        EXPECT_EQ(ComputeTxid(signedTx), summary.proposalId);
        EXPECT_EQ(CheckTransaction(signedTx, RegtestParams(), true), ValidationCode::Valid);
        uint64_t fee = 0;
        EXPECT_EQ(CheckTransactionInputs(signedTx, test::CoinsOf(outputs_), 10, fee), ValidationCode::Valid);
        // The fee is the one reported by the consensus input check, not the session's own figure:
        // for the first row it must be 3000.
        EXPECT_EQ(fee, summary.fee);
        // With an automatic fee the planned size enters the price, so the signed transaction must
        // come out at exactly that size.
        if (summary.autoFee) {
            EXPECT_EQ(SerializeTransaction(signedTx).size(), summary.serializedSize);
        }

        const PreparedSpend* spend = Spend(summary.proposalId);
        ASSERT_NE(spend, nullptr);
        ASSERT_TRUE(spend->signedTx.has_value());
        EXPECT_EQ(*spend->signedTx, signedTx);
        ASSERT_TRUE(spend->historyUpdate.has_value());
        // The history update is tied to this payment by its id, so it cannot be taken for the
        // update of another spend.
        EXPECT_EQ(spend->historyUpdate->binding, summary.proposalId);
        // Authorization stores the signature but admits nothing: a spend becomes in flight through
        // Submit or MarkInFlight.
        EXPECT_FALSE(spend->inFlight);
        // Signed for another network, the signature would not verify here.
        EXPECT_NE(CheckTransaction(signedTx, MainnetParams(), true), ValidationCode::Valid);
    }
}

TEST_F(AuthorizeTest, RefusalsLeaveTheWalletLockedAndStoreNothing) {
    const Hash256 id = PrepareFixed();
    Transaction signedTx;
    Hash256 unknown{};
    unknown.fill(0x5a);
    // Three separate refusals: an id the session does not know, then the right id with an empty
    // password and with a wrong one.
    EXPECT_FALSE(session_.Authorize(unknown, test::AgentPassword(), signedTx, RegtestParams()));
    EXPECT_FALSE(session_.Authorize(id, {}, signedTx, RegtestParams()));
    EXPECT_FALSE(session_.Authorize(id, TextBytes("not the password"), signedTx, RegtestParams()));
    EXPECT_TRUE(wallet_.IsLocked());
    EXPECT_FALSE(Spend(id)->signedTx.has_value());
    // Follows from the line above: without a stored signature a spend is not admitted for
    // broadcast.
    EXPECT_FALSE(session_.MarkInFlight(id));

    // An unlocked wallet is not touched by a refusal that needs no password check.
    ASSERT_TRUE(wallet_.Unlock(test::AgentPassword()));
    EXPECT_FALSE(session_.Authorize(unknown, test::AgentPassword(), signedTx, RegtestParams()));
    EXPECT_FALSE(wallet_.IsLocked());
    wallet_.Lock();
}

TEST_F(AuthorizeTest, AProposalThatNoLongerMatchesWhatTheWalletSignsIsRefused) {
    ProposalSummary fixed;
    ProposalSummary automatic;
    ASSERT_TRUE(session_.BuildFixedFee(outputs_, Recipient(), 50000, 2000, fixed));
    ASSERT_TRUE(session_.BuildAutoFee(outputs_, Recipient(), 50001, {kFeeLevelStandard, 2}, automatic));
    // The untouched list. Every case edits one entry of a fresh copy and replaces the session's
    // whole list with it, so no change carries over into the next case.
    const std::vector<PreparedSpend> original = session_.Spends();

    struct Case {
        const char* name;
        // Position in the order built above: 0 is the fixed-fee proposal, 1 the automatic one.
        size_t index;
        std::function<void(PreparedSpend&)> tamper;
    };
    // Each row changes one thing the wallet can work out again. In the row on the sequence, 4 + 1
    // + 32 + 4 = 41 is the offset of the first input's sequence, right behind the coin's txid and
    // index, and a single bit is flipped. The rate 3 fails because the standard level goes with 2.
    const Case cases[] = {
        {"a different fee", 0, [](PreparedSpend& s) { s.summary.fee += 1; }},
        {"a different amount", 0, [](PreparedSpend& s) { s.summary.amount -= 1; }},
        {"another recipient", 0, [](PreparedSpend& s) { s.summary.recipient = Recipient(0xdd); }},
        {"a reserved coin of another value", 0, [](PreparedSpend& s) { s.reservedOutputs[0].value += 5; }},
        {"shown bytes with another sequence", 0,
         [](PreparedSpend& s) { s.summary.unsignedTxBytes[4 + 1 + 32 + 4] ^= 1; }},
        {"a rate that no longer fits its level", 1, [](PreparedSpend& s) { s.summary.feeRate = 3; }},
        {"an automatic fee below the plan's", 1, [](PreparedSpend& s) { s.summary.fee -= 1; }},
        {"another planned size", 1, [](PreparedSpend& s) { s.summary.serializedSize += 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PreparedSpend> spends = original;
        c.tamper(spends[c.index]);
        session_.ReplaceSpends(spends);
        Transaction signedTx;
        // A marker value: a refused call must leave the caller's transaction as it was.
        signedTx.fee = 4242;
        // The password is the right one, so the refusal can come only from the changed proposal.
        EXPECT_FALSE(
            session_.Authorize(spends[c.index].summary.proposalId, test::AgentPassword(), signedTx, RegtestParams()));
        EXPECT_EQ(signedTx.fee, 4242u);
        EXPECT_FALSE(session_.Spends()[c.index].signedTx.has_value());
        EXPECT_TRUE(wallet_.IsLocked());
    }
}

TEST_F(AuthorizeTest, SubmitCommitsTheHistoryOnlyAfterTheNodeAccepted) {
    const Hash256 id = Authorized();
    // Taken after the authorization: the sealed update is ready by now but held in memory, and the
    // file must not change until the node has accepted.
    const Bytes fileBefore = FileBytes();
    // A copy, because the commit below removes the spend and its stored transaction from the list.
    const Transaction signedTx = *Spend(id)->signedTx;
    ScriptedBroadcast node;

    // Nothing sent: the spend is authorized again and a later submit tries once more.
    node.answer = BroadcastResult::NotBroadcast;
    EXPECT_EQ(session_.Submit(id, node.Hook()), SubmissionOutcome::Failed);
    EXPECT_EQ(node.calls, 1);
    EXPECT_FALSE(Spend(id)->inFlight);
    EXPECT_TRUE(Spend(id)->signedTx.has_value());
    EXPECT_EQ(FileBytes(), fileBefore);

    node.answer = BroadcastResult::Accepted;
    EXPECT_EQ(session_.Submit(id, node.Hook()), SubmissionOutcome::Committed);
    EXPECT_EQ(node.calls, 2);
    // The retry sends the signature stored by the one authorization; no password was given again.
    EXPECT_EQ(node.last, signedTx);
    EXPECT_EQ(Spend(id), nullptr);
    EXPECT_NE(FileBytes(), fileBefore);
    EXPECT_TRUE(wallet_.IsLocked());

    // The wallet is locked, yet the new record is there: the commit updates the history in memory
    // as well as in the file.
    const WalletFacts facts = session_.Snapshot(NetworkType::Regtest, {});
    ASSERT_EQ(facts.history.size(), 1u);
    EXPECT_EQ(facts.history[0].txid, id);
    EXPECT_EQ(facts.history[0].direction, kWalletDirectionOutgoing);
    EXPECT_EQ(facts.history[0].state, kWalletStatePending);
    EXPECT_EQ(facts.history[0].fee, 2000u);
    EXPECT_EQ(facts.history[0].amount, 50000u);

    // The file now holds the record: a wallet opened on it knows none until it is unlocked.
    Wallet reopened;
    ASSERT_TRUE(reopened.Open(path_));
    AgentWalletSession fresh(reopened, AgentPolicy{});
    // Opening reads the public part, so the history is empty at first. One unlock brings it in,
    // and it stays readable after the wallet is locked again.
    EXPECT_TRUE(fresh.Snapshot(NetworkType::Regtest, {}).history.empty());
    ASSERT_TRUE(reopened.Unlock(test::AgentPassword()));
    reopened.Lock();
    EXPECT_EQ(fresh.Snapshot(NetworkType::Regtest, {}).history, facts.history);
}

TEST_F(AuthorizeTest, AnUncertainBroadcastIsNeverRepeated) {
    const Hash256 id = Authorized();
    const Bytes fileBefore = FileBytes();
    ScriptedBroadcast node;
    node.answer = BroadcastResult::Uncertain;
    EXPECT_EQ(session_.Submit(id, node.Hook()), SubmissionOutcome::Uncertain);
    node.answer = BroadcastResult::Accepted;
    // The hook would accept now, but the session answers from the state of the spend without
    // calling it, so the count stays at 1.
    EXPECT_EQ(session_.Submit(id, node.Hook()), SubmissionOutcome::Uncertain);
    EXPECT_EQ(node.calls, 1);
    const PreparedSpend* spend = Spend(id);
    ASSERT_NE(spend, nullptr);
    // Both marks stay set, because the payment may have reached the network. Releasing the spend
    // would give up its coins while that payment could still confirm, and a new authorization
    // would open the way to a second broadcast.
    EXPECT_TRUE(spend->submitted);
    EXPECT_TRUE(spend->inFlight);
    EXPECT_FALSE(session_.ReleaseSpend(id));
    Transaction again;
    EXPECT_FALSE(session_.Authorize(id, test::AgentPassword(), again, RegtestParams()));
    // No record is written for a payment whose fate is unknown.
    EXPECT_EQ(FileBytes(), fileBefore);
    EXPECT_TRUE(session_.Snapshot(NetworkType::Regtest, {}).history.empty());

    // An answer outside the three is no acceptance either.
    const Hash256 other = Authorized(50001);
    node.answer = static_cast<BroadcastResult>(7);
    EXPECT_EQ(session_.Submit(other, node.Hook()), SubmissionOutcome::Uncertain);
    EXPECT_EQ(FileBytes(), fileBefore);
}

TEST_F(AuthorizeTest, NothingIsBroadcastWithoutASignatureOrAHook) {
    const Hash256 prepared = PrepareFixed(50000);
    const Hash256 signedId = Authorized(50001);
    ScriptedBroadcast node;
    // The all-zero id belongs to no spend of this session.
    Hash256 unknown{};
    EXPECT_EQ(session_.Submit(unknown, node.Hook()), SubmissionOutcome::Failed);
    EXPECT_EQ(session_.Submit(prepared, node.Hook()), SubmissionOutcome::Failed);
    // The missing hook is noticed before the spend is marked, so the signed spend keeps both flags
    // clear and can be submitted later with a real hook.
    EXPECT_EQ(session_.Submit(signedId, BroadcastHook{}), SubmissionOutcome::Failed);
    EXPECT_EQ(node.calls, 0);
    EXPECT_FALSE(Spend(signedId)->inFlight);
    EXPECT_FALSE(Spend(signedId)->submitted);
}

// Both updates are sealed while the file holds neither payment. Each contains a whole wallet file,
// so writing the second after the first commit would erase the first payment's record; the session
// refuses the write instead.
TEST_F(AuthorizeTest, TheSecondOfTwoAcceptedPaymentsFindsTheWalletFileChanged) {
    const Hash256 first = Authorized(50000);
    const Hash256 second = Authorized(50001);
    ScriptedBroadcast node;
    EXPECT_EQ(session_.Submit(first, node.Hook()), SubmissionOutcome::Committed);
    const Bytes afterFirst = FileBytes();
    // Differs from Failed: the node has taken the payment and only the local record is missing, so
    // the payment must not be sent again.
    EXPECT_EQ(session_.Submit(second, node.Hook()), SubmissionOutcome::HistoryFailed);
    EXPECT_EQ(FileBytes(), afterFirst);
    EXPECT_TRUE(Spend(second)->submitted);
    EXPECT_EQ(session_.Snapshot(NetworkType::Regtest, {}).history.size(), 1u);
    // The spend is still marked as submitted, so this attempt ends without a broadcast and the
    // hook has been called twice in all, once per payment.
    EXPECT_EQ(session_.Submit(second, node.Hook()), SubmissionOutcome::Uncertain);
    EXPECT_EQ(node.calls, 2);
}

TEST_F(AuthorizeTest, AFullHistoryCannotTakeANewPayment) {
    ASSERT_TRUE(wallet_.Unlock(test::AgentPassword()));
    // Fills the history up to its limit. The index is split over two bytes of the txid to keep the
    // records distinct: record 300 starts 2C 01.
    WalletHistory records(kWalletMaxHistoryRecords);
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].txid.fill(0);
        records[i].txid[0] = static_cast<uint8_t>(i);
        records[i].txid[1] = static_cast<uint8_t>(i >> 8);
    }
    ASSERT_TRUE(wallet_.ReplaceHistory(records, test::AgentPassword()));
    wallet_.Lock();
    const Hash256 id = PrepareFixed();
    Transaction signedTx;
    // Refused at authorization, before anything can be sent. Found out at the commit, the lack of
    // room would leave a broadcast payment without a record.
    EXPECT_FALSE(session_.Authorize(id, test::AgentPassword(), signedTx, RegtestParams()));
    EXPECT_TRUE(wallet_.IsLocked());
    EXPECT_FALSE(Spend(id)->signedTx.has_value());
}

// Spends as a load of the state file leaves them: signed with an update, some of them submitted or in flight.
std::vector<PreparedSpend> SignedSpends(size_t count, size_t busy) {
    std::vector<PreparedSpend> spends(count);
    for (size_t i = 0; i < count; ++i) {
        spends[i].summary.proposalId.fill(0);
        // Starts at 1, so no id is all zero. The index has a single byte, so ids stay distinct and
        // nonzero for at most 255 spends; the tests use up to 130.
        spends[i].summary.proposalId[0] = static_cast<uint8_t>(i + 1);
        // An empty transaction and filler bytes will do, since admission asks whether a signature
        // and an update are present.
        spends[i].signedTx = Transaction{};
        spends[i].historyUpdate = WalletHistoryUpdate{};
        spends[i].historyUpdate->sealedFile = Bytes(64, 0xee);
        if (i < busy) {
            spends[i].inFlight = true;
            // Among the busy spends those at even positions carry both flags and those at odd
            // positions are in flight alone.
            spends[i].submitted = (i % 2) == 0;
        }
    }
    return spends;
}

TEST_F(AuthorizeTest, InFlightAdmissionCountsSubmittedAndInFlightSpendsOnce) {
    // Leaves exactly one place free. Many of the busy spends carry both flags, so counting flags
    // instead of spends would put the total over the limit and refuse the first call below.
    session_.ReplaceSpends(SignedSpends(130, kMaxInFlightSpends - 1));
    // Looks the id up by position in the current list, so it also serves the list put in place
    // further down.
    const auto id = [this](size_t i) { return session_.Spends()[i].summary.proposalId; };
    EXPECT_TRUE(session_.MarkInFlight(id(127)));
    EXPECT_TRUE(session_.MarkInFlight(id(127)));  // already admitted: counts once
    // Spend 127 took the last place, so 128 has to wait until 127 is cleared below.
    EXPECT_FALSE(session_.MarkInFlight(id(128)));
    session_.ClearInFlight(id(127));
    EXPECT_TRUE(session_.MarkInFlight(id(128)));
    EXPECT_FALSE(session_.MarkInFlight(id(0)));  // submitted
    // A spend without a signature or an update is never admitted.
    std::vector<PreparedSpend> spends = SignedSpends(2, 0);
    // One spend lacks its signature and the other its update; either gap alone is enough for a
    // refusal.
    spends[0].signedTx.reset();
    spends[1].historyUpdate.reset();
    session_.ReplaceSpends(spends);
    EXPECT_FALSE(session_.MarkInFlight(id(0)));
    EXPECT_FALSE(session_.MarkInFlight(id(1)));
}

TEST_F(AuthorizeTest, SnapshotWorksLockedAndSumsOnlyTheWalletsCoins) {
    // Confirmed and spendable like a coin of the wallet, so nothing but its owner keeps it out of
    // the sums.
    WalletOutput foreign = OwnCoin(777, 9);
    foreign.ownerCommitment = Recipient(0x11);
    const WalletFacts facts = session_.Snapshot(
        NetworkType::Regtest, {OwnCoin(1000, 1), OwnCoin(200, 2, true, false), OwnCoin(30, 3, false), foreign});
    // 1000 + 200 are confirmed. The coin of 200 is not spendable, and the unconfirmed 30 counts in
    // neither sum although it is flagged spendable, which leaves 1000.
    EXPECT_EQ(facts.confirmedBalance, 1200u);
    EXPECT_EQ(facts.spendableBalance, 1000u);
    EXPECT_EQ(facts.address, wallet_.Address(NetworkType::Regtest));
    EXPECT_EQ(Bytes(facts.ownershipCommitment.begin(), facts.ownershipCommitment.end()), test::Own());
    const WalletFacts empty = session_.Snapshot(NetworkType::Regtest, {});
    EXPECT_EQ(empty.confirmedBalance, 0u);
    EXPECT_EQ(empty.spendableBalance, 0u);
    EXPECT_TRUE(wallet_.IsLocked());
}

}  // namespace
}  // namespace tovu
