// Secrets the session holds leave no copy in freed memory: a replaced kept password, and the sealed wallet-file
// bytes of a spend that is released, dropped by a replacement of the list, or committed.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "agent/ipc/session/agent_wallet_session.h"
#include "core/chain_params.h"
#include "tests/agent/ipc/session/freed_memory_watch.h"
#include "tests/agent/ipc/session/session_fixture.h"

namespace tovu {
namespace {

using test::FreedMemoryWatch;
using test::OwnCoin;

class SessionSecretsTest : public test::SessionTest {
  protected:
    // An authorized spend and the last 32 bytes of its sealed file, which no other buffer holds.
    Hash256 AuthorizedSpend(uint64_t amount, std::array<uint8_t, 32>& sealedTail) {
        ProposalSummary summary;
        EXPECT_TRUE(session_.BuildFixedFee({OwnCoin(90000, 1)}, test::Recipient(), amount, 1000, summary));
        Transaction signedTx;
        EXPECT_TRUE(session_.Authorize(summary.proposalId, test::AgentPassword(), signedTx, RegtestParams()));
        // A reference rather than a copy: a copy freed unwiped here could be handed out again by a
        // later allocation and be found when that block is freed under the watch.
        const Bytes& sealed = session_.Spends().back().historyUpdate->sealedFile;
        EXPECT_GE(sealed.size(), sealedTail.size());
        // The tail goes into an array of the caller, so the test's own copy does not pass through
        // operator delete.
        std::copy(sealed.end() - sealedTail.size(), sealed.end(), sealedTail.begin());
        return summary.proposalId;
    }
};

TEST_F(SessionSecretsTest, AReplacedKeptPasswordLeavesNoCopyBehind) {
    // Both passwords have static storage, so the sources themselves are never freed and cannot
    // trip the watch.
    static constexpr char kFirst[] = "the first kept password, long enough to live on the heap";
    static constexpr char kSecond[] = "second";
    {
        FreedMemoryWatch watch(TextBytes(kFirst));
        session_.KeepPassword(TextBytes(kFirst));
        session_.KeepPassword(TextBytes(kSecond));
        // Another replacement gives a buffer that outlived the first one a chance to be freed
        // while the watch is still armed.
        session_.KeepPassword(TextBytes(kSecond));
        EXPECT_FALSE(watch.Seen());
    }
    {
        FreedMemoryWatch watch(TextBytes(kSecond));
        // The session object itself is on the heap, so the reset hands its own block to operator
        // delete, and bytes held inside the object are searched as well as those in buffers it
        // owns.
        auto scoped = std::make_unique<AgentWalletSession>(wallet_, AgentPolicy{});
        scoped->KeepPassword(TextBytes(kSecond));
        scoped.reset();
        // Shows that blocks were searched at all; without it, the check below could pass with
        // nothing inspected.
        EXPECT_GT(watch.Inspected(), 0u);
        EXPECT_FALSE(watch.Seen());
    }
}

TEST_F(SessionSecretsTest, SealedWalletBytesAreWipedWhereverASpendEnds) {
    std::array<uint8_t, 32> tail{};
    const Hash256 released = AuthorizedSpend(10000, tail);
    {
        // Armed after the authorization, because the tail is known only then and the watch copies
        // its pattern when it is built. Each later call of AuthorizedSpend refills `tail`, so the
        // next watch looks for the newest sealed file.
        FreedMemoryWatch watch(tail);
        ASSERT_TRUE(session_.ReleaseSpend(released));
        EXPECT_GT(watch.Inspected(), 0u);
        EXPECT_FALSE(watch.Seen());
    }

    AuthorizedSpend(10001, tail);
    {
        FreedMemoryWatch watch(tail);
        // An empty list drops the spend without naming it, which is why its id was not kept above.
        session_.ReplaceSpends({});
        EXPECT_FALSE(watch.Seen());
    }

    const Hash256 committed = AuthorizedSpend(10002, tail);
    {
        FreedMemoryWatch watch(tail);
        const BroadcastHook accepted = [](const Transaction&) { return BroadcastResult::Accepted; };
        // A commit ends the spend by writing the sealed bytes to the wallet file; the buffer they
        // came from must still be wiped.
        ASSERT_EQ(session_.Submit(committed, accepted), SubmissionOutcome::Committed);
        EXPECT_FALSE(watch.Seen());
    }
    EXPECT_TRUE(session_.Spends().empty());
}

TEST_F(SessionSecretsTest, AuthorizationAndCargoReadsLeaveNoCopyOfThePasswordInFreedMemory) {
    ProposalSummary summary;
    ASSERT_TRUE(session_.BuildFixedFee({OwnCoin(90000, 1)}, test::Recipient(), 100, 1000, summary));
    // Armed before the password is first handed over, so buffers freed in the course of
    // authorizing are searched too. The password has 21 bytes, fewer than 64, so the watch looks
    // for all of it.
    FreedMemoryWatch watch(test::AgentPassword());
    Transaction signedTx;
    ASSERT_TRUE(session_.Authorize(summary.proposalId, test::AgentPassword(), signedTx, RegtestParams()));
    session_.KeepPassword(test::AgentPassword());
    Transaction foreignCargo;
    // One byte of ciphertext is enough for the read to get past the no-cargo answer and end in a
    // refusal, so the failing path is watched here.
    foreignCargo.cargo.ciphertext = {1};
    CargoReadResult result;
    EXPECT_EQ(session_.ReadCargo(foreignCargo, result), CargoReadStatus::NotForThisWallet);
    EXPECT_GT(watch.Inspected(), 0u);
    EXPECT_FALSE(watch.Seen());
}

// The watch itself: an unwiped buffer freed while armed is seen.
TEST(FreedMemoryWatchTest, SeesAnUnwipedBufferFreedWhileArmed) {
    static constexpr char kMarker[] = "a marker that only this buffer holds";
    // A plain vector does not wipe its storage. The reset frees its data buffer, which holds the
    // marker, as well as the vector object.
    auto buffer = std::make_unique<std::vector<uint8_t>>(TextBytes(kMarker).begin(), TextBytes(kMarker).end());
    FreedMemoryWatch watch(TextBytes(kMarker));
    buffer.reset();
    EXPECT_TRUE(watch.Seen());
}

}  // namespace
}  // namespace tovu
