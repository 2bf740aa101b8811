/*
 * Issues and registers tokens in a live store, then checks each outcome twice: by the returned
 * result and by the events the call left in the audit trail. Time stands still unless a test moves
 * `now_`, so an expiry can be hit to the second. Event and token counts are exact, and issuing a
 * token writes an event itself, so one more store call inside a test can shift the numbers
 * asserted after it.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/agent/state/store_fixture.h"

namespace tovu::test {
namespace {

TEST_F(StoreTest, MalformedUnknownAndNearMissTokensAreUnauthorizedWithOneEventEach) {
    const std::string good = Token(kCapabilityRead);
    std::string upper = good;
    upper[10] = 'A';
    std::string nearMiss = good;
    // The last digit becomes '1' if it was '0' and '0' otherwise, so the text stays well formed
    // but is sure to differ from the issued token.
    nearMiss[63] = nearMiss[63] == '0' ? '1' : '0';
    const std::string texts[] = {good.substr(0, 63),   good + "0", upper,        std::string(64, 'g'),
                                 std::string(64, '0'), nearMiss,   std::string()};
    for (const auto& text : texts) {
        const size_t before = Events("authentication", false);
        EXPECT_EQ(store_->CheckToken(text, kCapabilityRead), TokenCheckResult::Unauthorized) << text;
        EXPECT_EQ(Events("authentication", false), before + 1) << text;
    }
    // Counted again after the loop, since a check that succeeds must leave no event at all.
    const size_t before = EventCount();
    EXPECT_EQ(store_->CheckToken(good, kCapabilityRead), TokenCheckResult::Ok);
    EXPECT_EQ(EventCount(), before);
}

TEST_F(StoreTest, TokenIsValidUntilTheClockReachesItsExpiry) {
    const std::string token = Token(kCapabilityRead, 10);
    // Issued at 1700000000 for 10 seconds: still good at 1700000009, gone at 1700000010.
    now_ += 9;
    EXPECT_EQ(store_->CheckToken(token, kCapabilityRead), TokenCheckResult::Ok);
    // Expired is tested before the capability: an expired token without the bit is unknown, not denied.
    now_ += 1;
    EXPECT_EQ(store_->CheckToken(token, kCapabilityPrepare), TokenCheckResult::Unauthorized);
    EXPECT_EQ(Events("capability-denied", false), 0u);
    EXPECT_EQ(store_->TokenCount(), 0u);
}

TEST_F(StoreTest, CapabilitiesNeedOneSharedBit) {
    const std::string read = Token(kCapabilityRead);
    const std::string admin = Token(kCapabilityAdmin | kCapabilityRead);
    EXPECT_EQ(store_->CheckToken(read, kCapabilityPrepare), TokenCheckResult::CapabilityDenied);
    EXPECT_EQ(Events("capability-denied", false), 1u);
    EXPECT_EQ(store_->CheckToken(admin, kCapabilityRead), TokenCheckResult::Ok);
    EXPECT_EQ(store_->CheckToken(admin, kCapabilityAdmin), TokenCheckResult::Ok);
    EXPECT_EQ(store_->CheckToken(admin, kCapabilitySubmit), TokenCheckResult::CapabilityDenied);
    AgentPolicy policy;
    // The token is live and holds only the submit bit, so the refusal is about the capability and
    // adds the third denial, after the two failed checks above.
    EXPECT_FALSE(store_->GetPolicy(Token(kCapabilitySubmit), policy));
    EXPECT_EQ(Events("capability-denied", false), 3u);
}

TEST_F(StoreTest, LifetimesOutsideOneDayAreRefused) {
    std::string token;
    for (uint64_t lifetime : {uint64_t{0}, uint64_t{86401}}) {
        EXPECT_FALSE(store_->IssueToken(kCapabilityRead, lifetime, token)) << lifetime;
        EXPECT_FALSE(store_->RegisterToken(std::string(64, 'a'), kCapabilityRead, lifetime)) << lifetime;
    }
    EXPECT_TRUE(store_->IssueToken(kCapabilityRead, 1, token));
    EXPECT_TRUE(store_->IssueToken(kCapabilityRead, 86400, token));
    // This text was refused twice in the loop; it registers now because a refused lifetime leaves
    // no entry behind.
    EXPECT_TRUE(store_->RegisterToken(std::string(64, 'a'), kCapabilityRead, 1));
    EXPECT_TRUE(store_->RegisterToken(std::string(64, 'b'), kCapabilityRead, 86400));
    // The lifetime of 10 is in range, so it is the upper-case text that gets refused.
    EXPECT_FALSE(store_->RegisterToken(std::string(64, 'B'), kCapabilityRead, 10));
}

TEST_F(StoreTest, TableHoldsThirtyTwoTokensUntilOneGoes) {
    const std::string admin = Token(kCapabilityAdmin, 100);
    std::string token;
    // Thirty tokens here, with the admin token before them and the five-second one after, make 32.
    for (int i = 1; i < 31; ++i) ASSERT_TRUE(store_->IssueToken(kCapabilityRead, 100, token));
    ASSERT_TRUE(store_->IssueToken(kCapabilityRead, 5, token));
    ASSERT_EQ(store_->TokenCount(), 32u);
    const size_t events = EventCount();
    EXPECT_FALSE(store_->IssueToken(kCapabilityRead, 100, token));
    EXPECT_FALSE(store_->RegisterToken(std::string(64, 'c'), kCapabilityRead, 100));
    EXPECT_EQ(EventCount(), events);

    // `token` must still name the five-second token although the refused issue above was given the
    // same variable; revoking anything else would free no place for the registration that follows.
    ASSERT_TRUE(store_->RevokeToken(admin, token));
    EXPECT_TRUE(store_->RegisterToken(std::string(64, 'c'), kCapabilityRead, 200));
    now_ += 100;  // every token but the registered one expires
    // The table is full again, with 31 of its 32 entries expired, so this succeeds only if issuing
    // drops expired entries before it looks for room. The registered token, good for 200 seconds,
    // and the new one remain.
    EXPECT_TRUE(store_->IssueToken(kCapabilityRead, 100, token));
    EXPECT_EQ(store_->TokenCount(), 2u);
}

TEST_F(StoreTest, RegisteringATokenTwiceKeepsTheFirstExpiry) {
    const std::string text(64, 'd');
    ASSERT_TRUE(store_->RegisterToken(text, kCapabilityRead, 10));
    EXPECT_EQ(Events("bootstrap", true), 1u);
    now_ += 5;
    // Had this call replaced the entry or extended it, the final check, at the tenth second, would
    // still find a live token.
    EXPECT_FALSE(store_->RegisterToken(text, kCapabilityAdmin, 86400));
    now_ += 5;
    EXPECT_EQ(store_->CheckToken(text, kCapabilityRead), TokenCheckResult::Unauthorized);
}

TEST_F(StoreTest, RevocationNeedsAdminAndReportsWhetherAnythingWent) {
    const std::string admin = Token(kCapabilityAdmin | kCapabilityRead);
    const std::string read = Token(kCapabilityRead);
    EXPECT_FALSE(store_->RevokeToken(read, admin));
    EXPECT_EQ(Events("capability-denied", false), 1u);
    EXPECT_FALSE(store_->RevokeToken(admin, "not a token"));
    EXPECT_EQ(Events("session-revoke", false), 0u);

    // A well-formed but unknown token is an accepted request that removes nothing: the call
    // returns true and the event carries the failure. A malformed text, as above, is refused
    // without a revoke event.
    EXPECT_TRUE(store_->RevokeToken(admin, std::string(64, 'e')));
    EXPECT_EQ(Events("session-revoke", false), 1u);
    EXPECT_TRUE(store_->RevokeToken(admin, read));
    EXPECT_EQ(Events("session-revoke", true), 1u);
    EXPECT_EQ(store_->CheckToken(read, kCapabilityRead), TokenCheckResult::Unauthorized);
    EXPECT_TRUE(store_->RevokeToken(admin, admin));
    EXPECT_EQ(store_->CheckToken(admin, kCapabilityRead), TokenCheckResult::Unauthorized);
}

TEST_F(StoreTest, AuditReadTakesOneToAHundredNewestFirstInOrder) {
    const std::string read = Token(kCapabilityRead);
    for (int i = 0; i < 28; ++i) store_->CheckToken("bad", kCapabilityRead);
    std::vector<AuditEvent> events;
    EXPECT_FALSE(store_->ReadAudit(read, 0, events));
    EXPECT_FALSE(store_->ReadAudit(read, 101, events));
    ASSERT_TRUE(store_->ReadAudit(read, 100, events));
    // One event for issuing the token and 28 for the bad checks; the two refused reads added none.
    ASSERT_EQ(events.size(), 29u);
    EXPECT_EQ(events.front().action, "authentication");
    EXPECT_TRUE(events.front().success);
    EXPECT_EQ(events.back().id, 29u);
    // A limit of 2 picks the newest two events but returns them oldest first: 28, then 29.
    ASSERT_TRUE(store_->ReadAudit(read, 2, events));
    EXPECT_EQ(events.front().id, 28u);
    EXPECT_EQ(EventCount(), 29u);
}

TEST_F(StoreTest, AuditTrailContinuesAcrossARestart) {
    store_->CheckToken("bad", kCapabilityRead);
    // Destroys the old store before the new one opens the same log; assigning through Open() alone
    // would build the new store while the old one still lived.
    store_.reset();
    Open();
    Token(kCapabilityRead);
    const auto trail = store_->AuditTrail();
    ASSERT_EQ(trail.size(), 2u);
    EXPECT_EQ(trail.back().id, 2u);
    EXPECT_EQ(trail.back().timestamp, now_);
}

}  // namespace
}  // namespace tovu::test
