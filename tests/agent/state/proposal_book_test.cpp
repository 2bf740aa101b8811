/*
 * Drives proposals through their life cycle in the store: prepare, authorize, submit, cancel and
 * expire. After a step the tests compare what the store reports with what it left behind, namely
 * the audit events, the reserved spends in session_ and, where saving matters, the bytes of the
 * state file. Time moves only when a test adds to now_, saves fail while failSaves_ is set, and
 * the broadcast is a callback whose answer the test picks. The order of these switches matters,
 * because a proposal has to reach its start state before saving is made to fail.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/hash.h"
#include "tests/agent/state/store_fixture.h"

namespace tovu::test {
namespace {

// The four submit entries make the same store call and differ only in what the broadcast callback
// does. The numeric value ends up in the trace text, so "op 3" in a failure means SubmitUncertain.
enum class Op { Authorize, SubmitAccepted, SubmitNotBroadcast, SubmitUncertain, SubmitHistoryFails, Cancel };

// Each row puts a new proposal into its start state, applies one operation and checks four things:
// the return value, the new state, the single audit event and how much of the record is left.
TEST_F(ProposalTest, StateMachineTransitions) {
    using S = ProposalState;
    struct Case {
        S from;
        Op op;
        // This is the return value of the call, which need not agree with the event's flag:
        // cancelling a cancelled proposal returns true but writes no event at all.
        bool result;
        S to;
        const char* action;  // the one event written, or null for none
        // Compared only when action is set, so its value in the row with a null action has no
        // effect.
        bool success;
    } cases[] = {
        {S::Prepared, Op::Authorize, true, S::Authorized, "authorization", true},
        {S::Prepared, Op::SubmitAccepted, false, S::Prepared, "submission-replay", false},
        {S::Prepared, Op::Cancel, true, S::Cancelled, "cancel", true},
        {S::Authorized, Op::Authorize, false, S::Authorized, "authorization", false},
        {S::Authorized, Op::SubmitAccepted, true, S::Submitted, "submission", true},
        {S::Authorized, Op::SubmitNotBroadcast, false, S::Authorized, "submission", false},
        {S::Authorized, Op::SubmitUncertain, false, S::SubmissionUncertain, "submission-uncertain", false},
        {S::Authorized, Op::SubmitHistoryFails, false, S::SubmissionUncertain, "submission-history-failed", false},
        {S::Authorized, Op::Cancel, true, S::Cancelled, "cancel", true},
        {S::Submitted, Op::SubmitAccepted, false, S::Submitted, "submission-replay", false},
        {S::Submitted, Op::Cancel, false, S::Submitted, "cancel", false},
        {S::Submitted, Op::Authorize, false, S::Submitted, "authorization", false},
        {S::SubmissionUncertain, Op::SubmitAccepted, false, S::SubmissionUncertain, "submission-replay", false},
        {S::SubmissionUncertain, Op::Cancel, false, S::SubmissionUncertain, "cancel", false},
        {S::Cancelled, Op::Cancel, true, S::Cancelled, nullptr, false},
        {S::Cancelled, Op::Authorize, false, S::Cancelled, "authorization", false},
        {S::Expired, Op::Cancel, false, S::Expired, "cancel", false},
        {S::Expired, Op::SubmitAccepted, false, S::Expired, "submission-replay", false},
        {S::Expired, Op::Authorize, false, S::Expired, "authorization", false},
    };
    // All rows share one store, and a payment repeated while its record is kept is refused, so
    // each row gets its own salt.
    uint8_t salt = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ProposalStateText(c.from)) + " op " + std::to_string(static_cast<int>(c.op)));
        const Hash256 id = ProposalIn(c.from, salt++);
        // Counted after ProposalIn, because bringing a proposal to its start state may write
        // events of its own; the difference below then covers only the operation under test.
        const size_t before = EventCount();
        bool result = false;
        switch (c.op) {
            case Op::Authorize:
                result = Authorize(id);
                break;
            case Op::SubmitAccepted:
                result = store_->SubmitProposal(submit_, id, Answer(BroadcastResult::Accepted));
                break;
            case Op::SubmitNotBroadcast:
                result = store_->SubmitProposal(submit_, id, Answer(BroadcastResult::NotBroadcast));
                break;
            case Op::SubmitUncertain:
                result = store_->SubmitProposal(submit_, id, Answer(BroadcastResult::Uncertain));
                break;
            case Op::SubmitHistoryFails:
                // The node takes it, but the wallet file changed since authorization, so the commit must refuse.
                result = store_->SubmitProposal(submit_, id, [&](const Transaction&) {
                    Bytes file = FileBytes();
                    // One extra byte is enough to make the file differ from the one seen at
                    // authorization. The callback still answers Accepted, so the payment may be
                    // out although the history was not committed, which is why the row expects
                    // SubmissionUncertain and not a return to Authorized.
                    file.push_back(0);
                    EXPECT_TRUE(Wallet::WriteFileBytes(path_, file));
                    return BroadcastResult::Accepted;
                });
                break;
            case Op::Cancel:
                result = store_->CancelProposal(prepare_, id);
                break;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(StateOf(id), c.to);
        const auto trail = store_->AuditTrail();
        // An assertion that stops the test, since trail.back() below relies on an event being
        // there. The subtraction is unsigned, so a shrunken trail would wrap to a huge number and
        // fail as well.
        ASSERT_EQ(trail.size() - before, c.action ? 1u : 0u);
        if (c.action) {
            EXPECT_EQ(trail.back().action, c.action);
            EXPECT_EQ(trail.back().success, c.success);
            EXPECT_EQ(trail.back().proposalId, id);
        }
        // A finished or uncertain record keeps only its id, times and state.
        ProposalRecord record;
        ASSERT_EQ(store_->ProposalStatus(read_, kCapabilityRead, id, record), ProposalLookup::Found);
        if (c.to != S::Prepared && c.to != S::Authorized) {
            // A default summary with only the id filled in; comparing whole summaries shows that
            // the other fields went back to their defaults.
            ProposalSummary scrubbed;
            scrubbed.proposalId = id;
            EXPECT_EQ(record.summary, scrubbed);
        }
        // The wallet file is shared by the rows, so the extra byte has to go before the next row
        // uses it.
        if (c.op == Op::SubmitHistoryFails) {
            ASSERT_TRUE(Wallet::WriteFileBytes(path_, SharedWalletTemplate().file));
        }
    }
}

// A NotBroadcast answer leaves the proposal Authorized, so the same id can be submitted again
// without a new authorization. After the accepted attempt the spend is released, and a third
// attempt counts as a replay: the history still has one entry.
TEST_F(ProposalTest, RefusedBroadcastMayBeRetried) {
    const Hash256 id = ProposalIn(ProposalState::Authorized, 1);
    EXPECT_FALSE(store_->SubmitProposal(submit_, id, Answer(BroadcastResult::NotBroadcast)));
    EXPECT_TRUE(store_->SubmitProposal(submit_, id, Answer(BroadcastResult::Accepted)));
    EXPECT_EQ(session_.Spends().size(), 0u);
    EXPECT_FALSE(store_->SubmitProposal(submit_, id, Answer(BroadcastResult::Accepted)));
    EXPECT_EQ(Events("submission-replay", false), 1u);
    EXPECT_EQ(wallet_.History().size(), 1u);
}

TEST_F(ProposalTest, LifetimeMustLieWithinOneDayAndNoBuilderRunsOtherwise) {
    ProposalRecord record;
    // The values just outside the accepted range of 1 to 86400 seconds. No spend may be reserved
    // for them, and each refusal writes one failed "prepare" event, two in total.
    for (uint64_t lifetime : {uint64_t{0}, uint64_t{86401}}) {
        EXPECT_FALSE(PrepareFixed(prepare_, record, lifetime)) << lifetime;
        EXPECT_TRUE(session_.Spends().empty());
    }
    EXPECT_EQ(Events("prepare", false), 2u);
    // Both ends of the range are accepted. The last argument differs so that the second call is
    // not refused as a repeat of the first.
    EXPECT_TRUE(PrepareFixed(prepare_, record, 1, 1));
    EXPECT_TRUE(PrepareFixed(prepare_, record, 86400, 2));
    // The record was overwritten by the second call, so the expected expiry uses 86400 and not 1.
    EXPECT_EQ(record.expiry, now_ + 86400);
    EXPECT_EQ(record.created, now_);
}

TEST_F(ProposalTest, ProposalReadAtItsExpirySecondIsExpiredAndItsSpendGone) {
    ProposalRecord record;
    ASSERT_TRUE(PrepareFixed(prepare_, record, 30));
    const Hash256 id = record.summary.proposalId;
    Transaction unsignedTx;
    EXPECT_TRUE(store_->ProposalTransaction(read_, id, unsignedTx));
    EXPECT_EQ(SerializeTransaction(unsignedTx), record.summary.unsignedTxBytes);
    // With a lifetime of 30 the proposal is still usable at 29 seconds and expired at exactly 30,
    // so the expiry second itself no longer belongs to the lifetime.
    now_ += 29;
    EXPECT_EQ(StateOf(id), ProposalState::Prepared);
    now_ += 1;
    EXPECT_EQ(StateOf(id), ProposalState::Expired);
    // Nothing but the clock changed, so the state read above is enough for the expiry to be
    // noticed, logged once and its spend dropped.
    EXPECT_EQ(Events("proposal-expired", true), 1u);
    EXPECT_FALSE(store_->ProposalTransaction(read_, id, unsignedTx));
    EXPECT_TRUE(session_.Spends().empty());
}

TEST_F(ProposalTest, SamePaymentAgainIsRefusedWhileItsRecordIsKept) {
    ProposalRecord first, again;
    ASSERT_TRUE(PrepareFixed(prepare_, first));
    // While the first is live the builder itself refuses the identical spend.
    EXPECT_FALSE(PrepareFixed(prepare_, again));
    EXPECT_EQ(Events("policy-denied", false), 1u);
    // Cancelling releases the spend but keeps the record, so the next refusal comes from a
    // different check and is logged as "duplicate-proposal" instead of "policy-denied".
    ASSERT_TRUE(store_->CancelProposal(prepare_, first.summary.proposalId));
    EXPECT_FALSE(PrepareFixed(prepare_, again));
    EXPECT_EQ(Events("duplicate-proposal", false), 1u);
    EXPECT_TRUE(session_.Spends().empty());
}

TEST_F(ProposalTest, FailedSavesRollBackWhereTheFileStillDescribesMemory) {
    failSaves_ = true;
    ProposalRecord record;
    EXPECT_FALSE(PrepareFixed(prepare_, record));
    EXPECT_EQ(Events("state-persistence", false), 1u);
    EXPECT_TRUE(store_->Proposals().empty());
    EXPECT_TRUE(session_.Spends().empty());

    failSaves_ = false;
    // Saving has to work again here, because ProposalIn needs successful saves to reach
    // Authorized.
    const Hash256 id = ProposalIn(ProposalState::Authorized, 2);
    const auto spendsBefore = session_.Spends().size();
    failSaves_ = true;
    EXPECT_FALSE(store_->CancelProposal(prepare_, id));
    EXPECT_EQ(StateOf(id), ProposalState::Authorized);
    EXPECT_EQ(session_.Spends().size(), spendsBefore);
    // The signature must survive the failed cancel, or the proposal would be Authorized with
    // nothing to submit.
    EXPECT_TRUE(session_.Spends().front().signedTx.has_value());

    // The submitting state could not be saved: nothing was broadcast and the spend is no longer in flight.
    bool broadcast = false;
    EXPECT_FALSE(store_->SubmitProposal(submit_, id, [&](const Transaction&) {
        broadcast = true;
        return BroadcastResult::Accepted;
    }));
    EXPECT_FALSE(broadcast);
    EXPECT_EQ(Events("submission-state-persistence", false), 1u);
    EXPECT_FALSE(session_.Spends().front().inFlight);
    EXPECT_EQ(StateOf(id), ProposalState::Authorized);
    // Memory was rolled back to what the file says after each failure, so the store stays healthy
    // and the same proposal can be submitted once saving works.
    EXPECT_TRUE(store_->Healthy());

    failSaves_ = false;
    EXPECT_TRUE(store_->SubmitProposal(submit_, id, Answer(BroadcastResult::Accepted)));
}

TEST_F(ProposalTest, SaveFailureAfterAuthorizationFailsClosed) {
    ProposalRecord record;
    ASSERT_TRUE(PrepareFixed(prepare_, record, 600, 1));
    // This overwrites record, so the authorization below concerns the second proposal; the first
    // simply stays open.
    ASSERT_TRUE(PrepareFixed(prepare_, record, 600, 2));
    failSaves_ = true;
    EXPECT_FALSE(Authorize(record.summary.proposalId));
    EXPECT_EQ(Events("state-persistence", false), 1u);
    EXPECT_FALSE(store_->Healthy());
    // Saving works again from here on, yet the store must keep refusing: the unhealthy state does
    // not clear itself.
    failSaves_ = false;

    // Money-moving operations are refused before authentication, so not even a failed token leaves a trace.
    const size_t before = EventCount();
    ProposalRecord other;
    EXPECT_FALSE(PrepareFixed(prepare_, other, 600, 3));
    EXPECT_FALSE(PrepareFixed("bad token", other, 600, 3));
    EXPECT_FALSE(store_->CancelProposal(prepare_, record.summary.proposalId));
    EXPECT_FALSE(store_->SubmitProposal(submit_, record.summary.proposalId, Answer(BroadcastResult::Accepted)));
    EXPECT_EQ(EventCount(), before);

    // Reading goes on while the store is unhealthy, so the policy, the wallet facts and token
    // checks still answer.
    AgentPolicy policy;
    EXPECT_TRUE(store_->GetPolicy(read_, policy));
    WalletFacts facts;
    EXPECT_TRUE(store_->WalletSnapshot(read_, NetworkType::Regtest, {}, facts));
    EXPECT_EQ(store_->CheckToken(read_, kCapabilityRead), TokenCheckResult::Ok);
}

TEST_F(ProposalTest, ExpirySavesOnlyWhenAProposalExpiredAndFailsClosedWhenThatSaveFails) {
    ProposalRecord record;
    ASSERT_TRUE(PrepareFixed(prepare_, record, 20));
    // Only the expiry of this token 10 seconds from now matters, so its text is not kept.
    Token(kCapabilityRead, 10);
    failSaves_ = true;
    now_ += 10;  // only a token expires: nothing to save, so the failing save is never tried
    EXPECT_EQ(store_->CheckToken(read_, kCapabilityRead), TokenCheckResult::Ok);
    EXPECT_TRUE(store_->Healthy());
    now_ += 10;  // the proposal expires: memory is ahead of the file until a save succeeds
    // The token check still answers Ok although the expiry it triggers cannot be saved; the
    // failure shows in Healthy().
    EXPECT_EQ(store_->CheckToken(read_, kCapabilityRead), TokenCheckResult::Ok);
    EXPECT_EQ(Events("proposal-expired", true), 1u);
    EXPECT_FALSE(store_->Healthy());
}

TEST_F(ProposalTest, SaveFailureAfterTheBroadcastLeavesItUncertainAndFailsClosed) {
    const Hash256 id = ProposalIn(ProposalState::Authorized, 1);
    const Bytes fileBefore = ReadAll(statePath_);
    Bytes fileDuringBroadcast;
    EXPECT_FALSE(store_->SubmitProposal(submit_, id, [&](const Transaction&) {
        fileDuringBroadcast = ReadAll(statePath_);
        // Set inside the callback, so the save before the broadcast succeeds and only the one
        // after it fails.
        failSaves_ = true;
        return BroadcastResult::Accepted;
    }));
    EXPECT_NE(fileDuringBroadcast, fileBefore);
    EXPECT_EQ(StateOf(id), ProposalState::SubmissionUncertain);
    EXPECT_EQ(Events("submission-state-persistence", false), 1u);
    EXPECT_FALSE(store_->Healthy());
    // The file still holds what was saved just before the broadcast. A restart turns that into
    // SubmissionUncertain, so the payment is not sent twice.
    EXPECT_EQ(ReadAll(statePath_), fileDuringBroadcast);
}

TEST_F(ProposalTest, OpenAndFinishedLimits) {
    // In memory only: the limits concern the book, not the file.
    statePath_.clear();
    auditPath_.clear();
    // The emptied paths take effect through Reopen, so they are cleared before it.
    Reopen();
    std::vector<Hash256> ids;
    for (int i = 0; i < 128; ++i) {
        ProposalRecord record;
        // The coin is the same each time and only the amount changes, from 10000 to 10127, which
        // is enough to make 128 different payments.
        ASSERT_TRUE(store_->PrepareFixedFee(prepare_, {OwnCoin(50000, 1)}, Recipient(), 10000 + i, 1000, 600, record));
        ids.push_back(record.summary.proposalId);
    }
    ProposalRecord record;
    // The 129th open proposal. Its amount was not used before, so the refusal comes from the limit
    // and not from the check for repeats.
    EXPECT_FALSE(store_->PrepareFixedFee(prepare_, {OwnCoin(50000, 1)}, Recipient(), 20000, 1000, 600, record));
    EXPECT_EQ(Events("prepare", false), 1u);
    for (const auto& id : ids) ASSERT_TRUE(store_->CancelProposal(prepare_, id));
    // Each proposal is cancelled before the next is prepared, so the open limit is not reached
    // again. The amounts repeat those above, but the coin differs. Together with the first 128
    // this makes 257 finished records.
    for (int i = 0; i < 129; ++i) {
        ASSERT_TRUE(store_->PrepareFixedFee(prepare_, {OwnCoin(50000, 2)}, Recipient(), 10000 + i, 1000, 600, record));
        ASSERT_TRUE(store_->CancelProposal(prepare_, record.summary.proposalId));
    }
    // 257 finished: the oldest finished record is gone, the next one is still there.
    EXPECT_EQ(store_->Proposals().size(), 256u);
    EXPECT_EQ(store_->ProposalStatus(read_, kCapabilityRead, ids[0], record), ProposalLookup::NotFound);
    EXPECT_EQ(store_->ProposalStatus(read_, kCapabilityRead, ids[1], record), ProposalLookup::Found);
    // The record exists, but the read token does not carry the capability asked for, so the answer
    // is a denial and not NotFound.
    EXPECT_EQ(store_->ProposalStatus(read_, kCapabilityPrepare, ids[1], record), ProposalLookup::CapabilityDenied);
}

TEST_F(ProposalTest, PolicyAndFactsGates) {
    const std::string admin = Token(kCapabilityAdmin | kCapabilityRead);
    AgentPolicy invalid;
    invalid.maximumAmount = 0;
    EXPECT_FALSE(store_->UpdatePolicy(admin, invalid));
    EXPECT_EQ(Events("policy-update", false), 1u);
    AgentPolicy valid;
    valid.maximumAmount = 5000;
    EXPECT_TRUE(store_->UpdatePolicy(admin, valid));
    EXPECT_EQ(Events("policy-update", true), 1u);
    EXPECT_FALSE(store_->UpdatePolicy(read_, valid));
    AgentPolicy now;
    ASSERT_TRUE(store_->GetPolicy(read_, now));
    EXPECT_EQ(now, valid);

    WalletFacts facts;
    ASSERT_TRUE(store_->WalletSnapshot(read_, NetworkType::Regtest, {OwnCoin(700, 1)}, facts));
    ASSERT_TRUE(store_->WalletSnapshot(read_, NetworkType::Regtest, {}, facts));
    // Exactly one event for each snapshot; the earlier GetPolicy call adds none under "read".
    EXPECT_EQ(Events("read", true), 2u);
    CargoReadResult cargo;
    // The token is accepted and the answer concerns the payload: an empty transaction carries no
    // readable cargo.
    EXPECT_EQ(store_->ReadCargo(prepare_, Transaction{}, cargo), CargoReadStatus::MalformedPayload);
}

}  // namespace
}  // namespace tovu::test
