/*
 * Checks the saved state from both sides: that a restart brings back exactly what was saved, and
 * that damaged, foreign or contradictory content is refused. The tests let the store write a real
 * file, change its bytes or the spends in memory, and then start a second store over the result.
 * Restart gives a complete second run to work with, while Loads only answers whether a store over
 * the given bytes comes up healthy. The file ends in a 32-byte digest of everything before it, so
 * an edit meant to reach the content rules has to go through Redigest first.
 */
#include "agent/state/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/hash.h"
#include "tests/agent/state/store_fixture.h"

namespace tovu::test {
namespace {

namespace fs = std::filesystem;

// A body with a fresh digest, so that only the content rules can refuse it.
Bytes Redigest(Bytes body) {
    // The digest covers the whole body and is appended to it, which is how the file on disk ends.
    const Hash256 digest = ConsensusSha256(body);
    body.insert(body.end(), digest.begin(), digest.end());
    return body;
}

// Removes the trailing digest, the reverse of Redigest; the file must have at least those 32
// bytes.
Bytes BodyOf(const Bytes& file) { return Bytes(file.begin(), file.end() - 32); }

void ExpectSameSpends(const std::vector<PreparedSpend>& a, const std::vector<PreparedSpend>& b) {
    // The sizes are asserted first because the loops index both lists; a failure leaves this
    // helper but not the calling test.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].summary, b[i].summary);
        ASSERT_EQ(a[i].reservedOutputs.size(), b[i].reservedOutputs.size());
        for (size_t k = 0; k < a[i].reservedOutputs.size(); ++k) {
            EXPECT_EQ(a[i].reservedOutputs[k].txid, b[i].reservedOutputs[k].txid);
            EXPECT_EQ(a[i].reservedOutputs[k].value, b[i].reservedOutputs[k].value);
            EXPECT_EQ(a[i].reservedOutputs[k].ownerCommitment, b[i].reservedOutputs[k].ownerCommitment);
        }
        EXPECT_EQ(a[i].unsignedTx, b[i].unsignedTx);
        EXPECT_EQ(a[i].signedTx, b[i].signedTx);
        // Both sides must agree on having an update before b's is dereferenced below.
        ASSERT_EQ(a[i].historyUpdate.has_value(), b[i].historyUpdate.has_value());
        if (a[i].historyUpdate) {
            EXPECT_EQ(a[i].historyUpdate->sealedFile, b[i].historyUpdate->sealedFile);
            EXPECT_EQ(a[i].historyUpdate->record, b[i].historyUpdate->record);
            EXPECT_EQ(a[i].historyUpdate->fileDigest, b[i].historyUpdate->fileDigest);
        }
        EXPECT_EQ(a[i].submitted, b[i].submitted);
        EXPECT_EQ(a[i].inFlight, b[i].inFlight);
    }
}

class StateFileTest : public ProposalTest {
  protected:
    // Another run of the agent over the same wallet, state file and audit log.
    struct Run {
        // The session is built on the wallet and the store on the session. Members are destroyed
        // in reverse order, so this order takes the store down first and the wallet last.
        Wallet wallet;
        std::unique_ptr<AgentWalletSession> session;
        std::unique_ptr<AgentStateStore> store;
    };

    std::unique_ptr<Run> Restart() {
        auto run = std::make_unique<Run>();
        // A fatal assertion is not possible in a function that returns a value, so a failed open
        // is only recorded here.
        EXPECT_TRUE(run->wallet.Open(path_));
        run->session = std::make_unique<AgentWalletSession>(run->wallet, AgentPolicy{});
        // The fixture's own store stays alive next to this one, which lets tests compare the two.
        // The new store uses the current statePath_, so tests redirect a restart by changing that
        // first.
        run->store = MakeStore(*run->session);
        return run;
    }

    // Whether a start over `file` would come up healthy; a refused file is left exactly as it was.
    bool Loads(const Bytes& file) {
        // This overwrites the state file, so a test has to read the original bytes before its
        // first call.
        WriteAll(statePath_, file);
        // The probe gets its own session and no audit path, which keeps the spends it loads out of
        // session_ and its events out of the fixture's log.
        AgentStateStore probe(spare_, "", [this] { return now_; }, statePath_, NetworkType::Regtest, {});
        const bool healthy = probe.Healthy();
        if (!healthy) {
            EXPECT_EQ(ReadAll(statePath_), file);
        }
        return healthy;
    }

    // Shares the wallet with the fixture but holds its own spends, so a probe cannot replace those
    // in session_.
    AgentWalletSession spare_{wallet_, AgentPolicy{}};
};

TEST_F(StateFileTest, FirstStartWritesAnEmptyFile) {
    const Bytes file = ReadAll(statePath_);
    ASSERT_EQ(file.size(), kEmptyStateFileBytes);
    EXPECT_TRUE(std::equal(kStateFileMagic, kStateFileMagic + 8, file.begin()));
    // The version follows the eight magic bytes, and the network is at offset 12. The tests below
    // edit the file by the same fixed offsets.
    EXPECT_EQ(file[8], 2);
    EXPECT_EQ(file[12], static_cast<uint8_t>(NetworkType::Regtest));
    EXPECT_TRUE(store_->Healthy());
    EXPECT_TRUE(Loads(file));
}

TEST_F(StateFileTest, RestartResumesEveryRecordAndSpendExactly) {
    ProposalIn(ProposalState::Prepared, 1);
    ProposalIn(ProposalState::Authorized, 2);
    ProposalIn(ProposalState::Cancelled, 3);
    ProposalIn(ProposalState::SubmissionUncertain, 4);
    ProposalRecord autoFee;
    // Adds a record with an automatic fee, whose fee fields the fixed-fee proposals do not
    // exercise.
    ASSERT_TRUE(
        store_->PrepareAutoFee(prepare_, {OwnCoin(90000, 5)}, Recipient(), 1000, kStandardFeePriority, 600, autoFee));
    // Read before the restart, so that the comparison below can tell whether loading wrote
    // anything.
    const Bytes file = ReadAll(statePath_);

    auto run = Restart();
    EXPECT_TRUE(run->store->Healthy());
    EXPECT_EQ(run->store->Proposals(), store_->Proposals());
    ExpectSameSpends(run->session->Spends(), session_.Spends());
    EXPECT_EQ(ReadAll(statePath_), file);  // nothing to change, so nothing rewritten

    // The resumed proposal goes on as if the agent had never stopped.
    Transaction signedTx;
    std::string authorize;
    // The proposal is authorized through the new store, so the token is issued by that store too.
    ASSERT_TRUE(run->store->IssueToken(kCapabilityAuthorize, 60, authorize));
    EXPECT_TRUE(run->store->AuthorizeProposal(authorize, autoFee.summary.proposalId, AgentPassword(), signedTx,
                                              RegtestParams()));
}

TEST_F(StateFileTest, EveryTruncationAndEveryFlippedByteIsRefused) {
    // An authorized proposal carries every kind of block: summaries, a spend, both transactions, the update.
    ProposalIn(ProposalState::Authorized, 1);
    const Bytes file = ReadAll(statePath_);
    // Starts with length 0: an empty file is damage and must be refused, unlike a missing one,
    // which is a first start.
    for (size_t n = 0; n < file.size(); ++n) {
        ASSERT_FALSE(Loads(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)))) << n;
    }
    for (size_t i = 0; i < file.size(); ++i) {
        Bytes flipped = file;
        // One bit is enough, whether it lies in the body or in the digest itself. The loop stops
        // at the first byte that gets through, and the trace gives its offset.
        flipped[i] ^= 0x01;
        ASSERT_FALSE(Loads(flipped)) << i;
    }
    // The unchanged bytes still load, so the refusals above were due to the damage alone.
    EXPECT_TRUE(Loads(file));
}

TEST_F(StateFileTest, WellDigestedButForeignOrMalformedBodiesAreRefused) {
    // A cancelled record has a scrubbed summary and no spend, so its layout is short and its last
    // byte is the flag for a spend.
    ProposalIn(ProposalState::Cancelled, 1);
    const Bytes body = BodyOf(ReadAll(statePath_));
    // The count is four bytes at offset 45, lowest first, and holds 1 here. Setting byte 46 to 2
    // therefore gives 1 + 2 * 256 = 513, and setting byte 45 to 2 promises a record that does not
    // follow. The first record starts at 49 with its state.
    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
    } edits[] = {
        {"version 0", 8, 0}, {"version 3", 8, 3},  {"other network", 12, 0}, {"other wallet", 13, 0xee},
        {"count 2", 45, 2},  {"count 513", 46, 2}, {"state 7", 49, 7},       {"final with spend", body.size() - 1, 1},
    };
    for (const auto& e : edits) {
        Bytes edited = body;
        if (std::string(e.name) == "other wallet") {
            // The byte here depends on the wallet, so a fixed value might happen to match it; an
            // exclusive or with a nonzero value is certain to change it.
            edited[e.offset] ^= e.value;
        } else {
            edited[e.offset] = e.value;
        }
        EXPECT_FALSE(Loads(Redigest(edited))) << e.name;
    }
    Bytes trailing = body;
    // Bytes left over after the last record are refused too, even though the digest covers them.
    trailing.push_back(0);
    EXPECT_FALSE(Loads(Redigest(trailing)));
    // The same body without edits loads, so Redigest itself is not what caused the refusals.
    EXPECT_TRUE(Loads(Redigest(body)));
}

TEST_F(StateFileTest, RecordCountsAndRepeatedIdsAreCheckedOnReading) {
    ProposalIn(ProposalState::Cancelled, 1);
    const Bytes body = BodyOf(ReadAll(statePath_));
    // Everything before the count; the four count bytes themselves are skipped and written anew by
    // fileOf.
    const Bytes header(body.begin(), body.begin() + 45);
    const Bytes record(body.begin() + 49, body.end());  // state, times, a scrubbed summary, no spend
    const auto fileOf = [&](uint32_t count, bool distinct) {
        Bytes out = header;
        // Lowest byte first, so 513 becomes 1, 2, 0, 0.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(count >> (8 * i)));
        for (uint32_t k = 0; k < count; ++k) {
            Bytes r = record;
            if (distinct) {
                // Offset 17 is one byte of state plus eight each for created and expiry. Two bytes
                // of k are needed because k goes past 255; 256, for example, gives 0 and 1.
                r[17] = static_cast<uint8_t>(k);  // the proposal id starts after state, created and expiry
                r[18] = static_cast<uint8_t>(k >> 8);
            }
            out.insert(out.end(), r.begin(), r.end());
        }
        return Redigest(out);
    };
    // These are finished records, so 256 is the same limit the running store keeps to. One more is
    // refused, and so are two records with the same id, although each of them is valid alone.
    EXPECT_TRUE(Loads(fileOf(256, true)));
    EXPECT_FALSE(Loads(fileOf(257, true)));
    EXPECT_FALSE(Loads(fileOf(2, false)));
    EXPECT_FALSE(Loads(fileOf(513, true)));
}

TEST_F(StateFileTest, WhatMemoryMustNeverHoldIsRefusedOnReading) {
    // Spends a correct agent never saves: written anyway, the next start must refuse them.
    struct Case {
        const char* name;
        // The list holds the prepared spend first and the authorized one last, so front() and
        // back() pick the kind of spend each rule is about.
        std::function<void(std::vector<PreparedSpend>&)> corrupt;
    } cases[] = {
        {"applied history update", [](auto& spends) { spends.back().historyUpdate->committed = true; }},
        {"signed spend of a prepared record", [](auto& spends) { spends.front().signedTx = spends.back().signedTx; }},
        {"prepared spend marked in flight", [](auto& spends) { spends.front().inFlight = true; }},
        {"update bound elsewhere", [](auto& spends) { spends.back().historyUpdate->binding[0] ^= 1; }},
        {"unsigned bytes that are not the transaction", [](auto& spends) { spends.front().unsignedTx.fee += 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts afresh: the wallet file is restored and the state file deleted before
        // Reopen, or the store would start from the previous case's refused content.
        ASSERT_TRUE(Wallet::WriteFileBytes(path_, SharedWalletTemplate().file));
        ::unlink(statePath_.c_str());
        Reopen();
        ProposalIn(ProposalState::Prepared, 1);
        ProposalIn(ProposalState::Authorized, 2);
        std::vector<PreparedSpend> spends = session_.Spends();
        c.corrupt(spends);
        // Changes memory only. The file follows with the next successful save, which the third
        // proposal below brings about.
        session_.ReplaceSpends(std::move(spends));
        ProposalRecord third;
        ASSERT_TRUE(PrepareFixed(prepare_, third, 600, 3));  // saves the corrupted list
        EXPECT_FALSE(Loads(ReadAll(statePath_)));
        // Drops the altered spends so that they do not reach the next round.
        session_.ReplaceSpends({});
    }
}

// A signed transaction the wallet made for another proposal, with an update bound to this one: every signature and
// hash checks out, but submitting this proposal would broadcast a payment other than the one authorized for it.
TEST_F(StateFileTest, SignedTransactionOfAnotherProposalIsRefusedOnReading) {
    const Hash256 first = ProposalIn(ProposalState::Authorized, 1);
    const Hash256 second = ProposalIn(ProposalState::Authorized, 2);
    std::vector<PreparedSpend> spends = session_.Spends();
    ASSERT_EQ(spends.size(), 2u);
    // The swap below works by position, so the order of the two spends is checked first.
    ASSERT_EQ(spends[0].summary.proposalId, first);
    ASSERT_EQ(spends[1].summary.proposalId, second);
    spends[0].signedTx = spends[1].signedTx;
    spends[0].historyUpdate = spends[1].historyUpdate;
    // Without this the update would be refused for its binding alone, as in the test above, and
    // the mismatch between proposal and signed transaction would not be reached.
    spends[0].historyUpdate->binding = first;
    session_.ReplaceSpends(std::move(spends));
    ProposalRecord third;
    ASSERT_TRUE(PrepareFixed(prepare_, third, 600, 3));  // saves the swapped spend
    EXPECT_FALSE(Loads(ReadAll(statePath_)));
}

TEST_F(StateFileTest, VersionOneFileLoadsWithExplicitFeesAndIsRewrittenAsVersionTwo) {
    ProposalRecord record;
    ASSERT_TRUE(PrepareFixed(prepare_, record));
    const Bytes v2 = ReadAll(statePath_);
    // A version 1 summary block is the version 2 one without its last 18 bytes of fee fields.
    Bytes block;
    // Serialized in the current format to serve as a search pattern for finding the summary in the
    // body.
    ASSERT_TRUE(AppendProposalSummary(block, record.summary));
    Bytes body = BodyOf(v2);
    body[8] = 1;
    for (int copy = 0; copy < 2; ++copy) {  // the record's summary and its spend's
        // Searched again in each pass because erasing invalidates the iterators and moves what
        // follows. The copy already shortened no longer has the block's last 18 bytes, so the
        // second pass finds the spend's copy.
        auto at = std::search(body.begin(), body.end(), block.begin(), block.end());
        ASSERT_NE(at, body.end());
        body.erase(at + static_cast<std::ptrdiff_t>(block.size() - 18), at + static_cast<std::ptrdiff_t>(block.size()));
    }
    WriteAll(statePath_, Redigest(body));
    auto run = Restart();
    EXPECT_TRUE(run->store->Healthy());
    ASSERT_EQ(run->store->Proposals().size(), 1u);
    EXPECT_FALSE(run->store->Proposals()[0].summary.autoFee);
    EXPECT_EQ(run->store->Proposals()[0].summary.feePriority, kFeeLevelStandard);
    // Loading rewrote the file at once, and the bytes equal the original: the values filled in for
    // the dropped fields are those a fixed-fee proposal saves.
    EXPECT_EQ(ReadAll(statePath_), v2);
}

TEST_F(StateFileTest, BroadcastCutOffByARestartBecomesUncertainAndIsNeverRepeated) {
    const Hash256 id = ProposalIn(ProposalState::Authorized, 1);
    Bytes duringBroadcast;
    ASSERT_TRUE(store_->SubmitProposal(submit_, id, [&](const Transaction&) {
        // Copies the file as it stands after the save before the broadcast and ahead of the one
        // that records the result.
        duringBroadcast = ReadAll(statePath_);
        return BroadcastResult::Accepted;
    }));
    WriteAll(statePath_, duringBroadcast);  // as if the agent had died during the broadcast

    auto run = Restart();
    ASSERT_TRUE(run->store->Healthy());
    ASSERT_EQ(run->store->Proposals().size(), 1u);
    EXPECT_EQ(run->store->Proposals()[0].state, ProposalState::SubmissionUncertain);
    ASSERT_EQ(run->session->Spends().size(), 1u);
    // The spend is kept and still marked as submitted and in flight, because whether the payment
    // went out cannot be known from the file.
    EXPECT_TRUE(run->session->Spends()[0].submitted);
    EXPECT_TRUE(run->session->Spends()[0].inFlight);
    // The change to uncertain is written during the start, so a further restart finds it already
    // recorded.
    EXPECT_NE(ReadAll(statePath_), duringBroadcast);

    std::string submit;
    ASSERT_TRUE(run->store->IssueToken(kCapabilitySubmit, 60, submit));
    bool broadcast = false;
    // The token is new and valid, so the refusal comes from the proposal's state, and the callback
    // must not run.
    EXPECT_FALSE(run->store->SubmitProposal(submit, id, [&](const Transaction&) {
        broadcast = true;
        return BroadcastResult::Accepted;
    }));
    EXPECT_FALSE(broadcast);
}

TEST_F(StateFileTest, ProposalThatExpiredWhileStoppedIsExpiredSilentlyAtStart) {
    ProposalRecord record;
    ASSERT_TRUE(PrepareFixed(prepare_, record, 60));
    const Bytes before = ReadAll(statePath_);
    // Exactly the expiry second, the first moment at which the proposal no longer counts as live.
    now_ += 60;
    auto run = Restart();
    ASSERT_TRUE(run->store->Healthy());
    EXPECT_EQ(run->store->Proposals()[0].state, ProposalState::Expired);
    EXPECT_TRUE(run->session->Spends().empty());
    const auto trail = run->store->AuditTrail();
    // An expiry noticed while running writes one such event; one found at the start changes the
    // record and the file but writes none.
    EXPECT_EQ(
        std::count_if(trail.begin(), trail.end(), [](const AuditEvent& e) { return e.action == "proposal-expired"; }),
        0);
    EXPECT_NE(ReadAll(statePath_), before);
}

// Once a save after a broadcast failed, memory holds what no file may hold (an uncertain proposal whose committed
// spend is gone); a later expiry must not write that, or the agent could never start again.
TEST_F(StateFileTest, NothingIsSavedOnceTheAgentFailedClosed) {
    ProposalRecord soon;
    // A second open proposal with a short lifetime; its expiry is the later change that would
    // tempt the store to save.
    ASSERT_TRUE(PrepareFixed(prepare_, soon, 10, 2));
    const Hash256 sent = ProposalIn(ProposalState::Authorized, 1);
    EXPECT_FALSE(store_->SubmitProposal(submit_, sent, [this](const Transaction&) {
        // The save before the broadcast has already succeeded, so the file describes the
        // submission under way and only the later save fails.
        failSaves_ = true;
        return BroadcastResult::Accepted;
    }));
    ASSERT_FALSE(store_->Healthy());
    const Bytes file = ReadAll(statePath_);
    // Saving would work again from here, so the unchanged file below shows that the store did not
    // try, not that it failed.
    failSaves_ = false;
    now_ += 10;  // the other proposal expires
    EXPECT_EQ(store_->CheckToken(read_, kCapabilityRead), TokenCheckResult::Ok);
    EXPECT_EQ(Events("proposal-expired", true), 1u);
    EXPECT_EQ(ReadAll(statePath_), file);

    auto run = Restart();
    ASSERT_TRUE(run->store->Healthy());
    for (const ProposalRecord& r : run->store->Proposals()) {
        // The restart works from the file saved before the broadcast: the interrupted submission
        // becomes uncertain, and the other proposal, still open in the file, expires because now_
        // has moved past its lifetime.
        EXPECT_EQ(r.state, r.summary.proposalId == sent ? ProposalState::SubmissionUncertain : ProposalState::Expired);
    }
}

TEST_F(StateFileTest, UntrustedFileOrFolderIsNeverLoaded) {
    const Bytes file = ReadAll(statePath_);
    ::chmod(statePath_.c_str(), 0640);
    // The content is intact here; group read permission on the file is enough for the refusal.
    EXPECT_FALSE(Restart()->store->Healthy());
    ::chmod(statePath_.c_str(), 0600);

    const std::string link = dir_.Sub("linked.state");
    fs::create_symlink(statePath_, link);
    // The target has the right mode again, so only the link is at fault. It must also still be a
    // link afterwards, not replaced by a new file.
    statePath_ = link;
    EXPECT_FALSE(Restart()->store->Healthy());
    EXPECT_TRUE(fs::is_symlink(link));

    fs::create_directory(dir_.Sub("open"));
    ::chmod(dir_.Sub("open").c_str(), 0755);
    // Mode 0755 gives others no write access, but the folder is refused all the same, and no first
    // file is created in it.
    statePath_ = dir_.Sub("open/agent.state");
    EXPECT_FALSE(Restart()->store->Healthy());
    EXPECT_FALSE(fs::exists(statePath_));
}

TEST_F(StateFileTest, LeftoverTemporaryFileDoesNotDisturbLoadOrSave) {
    WriteAll(statePath_ + ".tmp.0123456789abcdef0123456789abcdef", Bytes{1, 2, 3});
    auto run = Restart();
    ASSERT_TRUE(run->store->Healthy());
    ProposalRecord record;
    // The fixture's store saves next to the leftover, and the restart after it reads the result.
    EXPECT_TRUE(PrepareFixed(prepare_, record));
    EXPECT_TRUE(Restart()->store->Healthy());
    size_t temps = 0;
    for (const auto& entry : fs::directory_iterator(dir_.Path())) {
        // The comparison adds 0 or 1 for each entry. A total of 1 means that the leftover was
        // neither loaded nor removed and that the save left no temporary file of its own.
        temps += entry.path().filename().string().find(".tmp.") != std::string::npos;
    }
    EXPECT_EQ(temps, 1u);
}

TEST_F(StateFileTest, EmptyStatePathTouchesNoFile) {
    statePath_.clear();
    // Counts the directory's entries, so a state file or a temporary file created by the run would
    // show in the comparison at the end.
    const auto before = std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator());
    auto run = Restart();
    EXPECT_TRUE(run->store->Healthy());
    std::string prepare;
    ASSERT_TRUE(run->store->IssueToken(kCapabilityPrepare, 60, prepare));
    ProposalRecord record;
    // Preparing succeeds although there is nowhere to save, so an empty path means memory only and
    // not a failed save.
    EXPECT_TRUE(run->store->PrepareFixedFee(prepare, {OwnCoin(50000, 9)}, Recipient(), 100, 10, 60, record));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), before);
}

}  // namespace
}  // namespace tovu::test
