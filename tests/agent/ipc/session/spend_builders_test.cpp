// The four builders over lists of the node's outputs: the policy's entry checks as a table, coin selection in the
// node's order, the summary and its proposal id, fee fields and cargo surcharges, and the session's limits.
#include <gtest/gtest.h>

#include <vector>

#include "agent/ipc/session/agent_wallet_session.h"
#include "core/amount.h"
#include "core/cargo_fee.h"
#include "core/hash.h"
#include "tests/agent/ipc/session/session_fixture.h"
#include "tests/support/fixtures.h"
#include "wallet/wallet_spend.h"

namespace tovu {
namespace {

using test::OwnCoin;
using test::Recipient;

constexpr FeePriority kStandard{kFeeLevelStandard, 2};

// The fee is charged on the signed size, yet a prepared transaction has an empty signature. The
// helper therefore fills in 4627 placeholder bytes before it measures. It takes the transaction by
// value, so the caller's copy stays unsigned.
uint64_t SignedSize(Transaction tx) {
    tx.signature.assign(4627, 0);
    return SerializeTransaction(tx).size();
}

// GoogleTest makes a new fixture object for each test, so the absolute spend counts below include
// only what the same test has built.
class BuilderTest : public test::SessionTest {
  protected:
    // Builds with the builder named by `which` (0 fixed, 1 auto, 2 cargo fixed, 3 cargo auto) and a fee or rate
    // that a large enough coin always covers.
    bool Build(int which, const std::vector<WalletOutput>& outputs, ByteSpan recipient, uint64_t amount,
               uint64_t fee = 1000) {
        // Both results are dropped. Callers of this helper judge a build by the returned flag and
        // by the growth of session_.Spends().
        ProposalSummary summary;
        ProposalFees fees;
        // `fee` reaches the two fixed builders only; the automatic ones derive theirs from
        // kStandard. Both cargo builders get the same note and a surcharge rate of 1.
        switch (which) {
            case 0: return session_.BuildFixedFee(outputs, recipient, amount, fee, summary);
            case 1: return session_.BuildAutoFee(outputs, recipient, amount, kStandard, summary);
            case 2:
                return session_.BuildCargoFixedFee(outputs, recipient, amount, fee, test::CargoNote(40), 1, summary,
                                                   fees);
            default:
                return session_.BuildCargoAutoFee(outputs, recipient, amount, kStandard, test::CargoNote(40), 1,
                                                  summary, fees);
        }
    }
};

// Nine rows run through four builders. Each refused row departs from an otherwise payable request,
// and the last two rows sit exactly on a limit to show that the bounds are inclusive.
TEST_F(BuilderTest, EveryBuilderRefusesWhatTheEntryChecksRefuse) {
    // One coin of MAX_MONEY covers each amount in the table, so a refusal cannot be put down to
    // missing funds.
    const std::vector<WalletOutput> rich{OwnCoin(MAX_MONEY, 1)};
    // The 999 fillers carry a false flag that makes selection pass over them, so the list reaches
    // 1000 entries while its last coin does the paying. That also shows that unusable outputs
    // count towards the limit on the list.
    std::vector<WalletOutput> thousand(999, OwnCoin(5, 9, false));
    thousand.push_back(OwnCoin(MAX_MONEY, 1));
    std::vector<WalletOutput> tooMany = thousand;
    tooMany.push_back(OwnCoin(MAX_MONEY, 2));
    // The members are the largest amount, the largest fee and the allowed recipients, in that
    // order.
    ASSERT_TRUE(session_.SetPolicy(AgentPolicy{1000000, 100000, {Recipient(0xc1), Recipient(0xc2)}}));

    struct Case {
        const char* name;
        const std::vector<WalletOutput>* outputs;
        Bytes recipient;
        uint64_t amount;
        bool built;
    };
    const std::vector<WalletOutput> none;
    const Case cases[] = {
        {"no outputs", &none, Recipient(), 1000, false},
        {"1001 outputs", &tooMany, Recipient(), 1000, false},
        {"amount 0", &rich, Recipient(), 0, false},
        {"amount one above the policy's maximum", &rich, Recipient(), 1000001, false},
        {"recipient of 31 bytes", &rich, Bytes(31, 0xc1), 1000, false},
        {"recipient of 33 bytes", &rich, Bytes(33, 0xc1), 1000, false},
        {"recipient not in the allowed set", &rich, Recipient(0xc3), 1000, false},
        {"1000 outputs", &thousand, Recipient(0xc2), 999, true},
        {"amount at the policy's maximum", &rich, Recipient(0xc1), 1000000, true},
    };
    for (int which = 0; which < 4; ++which) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", builder " + std::to_string(which));
            // Accepted rows leave their spends in the session, so the check is on the difference.
            // The same row can succeed under all four builders because the transactions differ: a
            // fixed fee is 1000, an automatic one at rate 2 exceeds 9254 for the signature alone,
            // and the cargo builders add a note.
            const size_t before = session_.Spends().size();
            EXPECT_EQ(Build(which, *c.outputs, c.recipient, c.amount), c.built);
            EXPECT_EQ(session_.Spends().size(), before + (c.built ? 1 : 0));
        }
    }
}

TEST_F(BuilderTest, FixedFeeRefusesAFeeAboveThePolicyAndSumsAboveTheMoneyLimit) {
    // The bound of 500 applies to the fee alone, and the calls below try 501 and 500. The empty
    // recipient list does not keep Recipient() from being paid.
    ASSERT_TRUE(session_.SetPolicy(AgentPolicy{MAX_MONEY, 500, {}}));
    const std::vector<WalletOutput> rich{OwnCoin(MAX_MONEY, 1)};
    ProposalSummary summary;
    EXPECT_FALSE(session_.BuildFixedFee(rich, Recipient(), 1000, 501, summary));
    EXPECT_TRUE(session_.BuildFixedFee(rich, Recipient(), 1000, 500, summary));
    ASSERT_TRUE(session_.SetPolicy(AgentPolicy{}));
    // The amount alone equals the coin, so the fee of 1 is what lifts the need to MAX_MONEY + 1.
    EXPECT_FALSE(session_.BuildFixedFee(rich, Recipient(), MAX_MONEY, 1, summary));
    EXPECT_EQ(session_.Spends().size(), 1u);
}

TEST_F(BuilderTest, SelectsTheNodesCoinsInOrderOnceEachAndSummarisesTheSpend) {
    // Owned by another commitment, this coin has to be passed over even though the node listed it
    // and its 90000 would be ample.
    WalletOutput foreign = OwnCoin(90000, 2);
    foreign.ownerCommitment = Recipient(0x77);
    WalletOutput overLimit = OwnCoin(MAX_MONEY + 1, 7);
    // The first four entries could each cover the 11500 needed, so choosing one by mistake would
    // show up as a spend with a single input. They fail on a flag, on the owner or on the value
    // limit. After them the running total goes 3000, 7000, 12000 and stops. The 9000 at the end
    // would appear among the inputs if larger coins were preferred.
    const std::vector<WalletOutput> outputs{
        OwnCoin(60000, 1, false),       OwnCoin(60000, 8, true, false), foreign, overLimit, OwnCoin(3000, 3),
        OwnCoin(3000, 3),               OwnCoin(4000, 4),               OwnCoin(5000, 5), OwnCoin(9000, 6),
    };
    ProposalSummary summary;
    ASSERT_TRUE(session_.BuildFixedFee(outputs, Recipient(), 10000, 1500, summary));

    // Coins 3, 4 and 5 cover 11500; the repeated 3 counts once, and 6 is not needed.
    const std::vector<OutPoint> inputs{{outputs[4].txid, 3}, {outputs[6].txid, 4}, {outputs[7].txid, 5}};
    EXPECT_EQ(summary.inputs, inputs);
    EXPECT_EQ(summary.inputTotal, 12000u);
    EXPECT_EQ(summary.change, 500u);
    // The output total includes the change: 10000 + 500 = 10500, and with the fee of 1500 that
    // gives the input total of 12000.
    EXPECT_EQ(summary.outputTotal, 10500u);
    // The payment comes first and the change second, paid back to the wallet's own commitment.
    EXPECT_EQ(summary.outputs, (std::vector<TxOutput>{{10000, Recipient()}, {500, test::Own()}}));
    EXPECT_FALSE(summary.autoFee);
    // A fixed fee has no rate behind it, so the rate and size stay 0 and the level reads as
    // standard. Readers of a summary must look at autoFee before they use these fields.
    EXPECT_EQ(summary.feePriority, kFeeLevelStandard);
    EXPECT_EQ(summary.feeRate, 0u);
    EXPECT_EQ(summary.serializedSize, 0u);

    ASSERT_EQ(session_.Spends().size(), 1u);
    const PreparedSpend& spend = session_.Spends().front();
    EXPECT_EQ(spend.summary, summary);
    ASSERT_EQ(spend.reservedOutputs.size(), 3u);
    // Reserved outputs follow the order of the inputs, so position 1 holds the coin of 4000.
    EXPECT_EQ(spend.reservedOutputs[1].value, 4000u);
    Transaction prepared;
    ASSERT_TRUE(session_.PreparedTransaction(summary.proposalId, prepared));
    EXPECT_EQ(prepared, spend.unsignedTx);
    EXPECT_EQ(SerializeTransaction(prepared), summary.unsignedTxBytes);
    EXPECT_TRUE(prepared.signature.empty());
    // The public key is already part of the unsigned bytes, and so of the proposal id, while the
    // signature is still empty.
    EXPECT_EQ(prepared.publicKey, wallet_.SigningPublicKey());
    EXPECT_EQ(prepared.fee, 1500u);
    // The proposal id is the hash of the unsigned bytes and so the txid the payment will have.
    EXPECT_EQ(summary.proposalId, ConsensusSha256(summary.unsignedTxBytes));
    EXPECT_EQ(summary.proposalId, ComputeTxid(prepared));
}

// 7000 + 3000 equals 9000 + 1000, so the change is 0 and its output is left out instead of being
// written with value 0. One unit more needs 10001 and fails. Coins named in an earlier proposal
// can be chosen again, so the first build is not what blocks the second.
TEST_F(BuilderTest, CoinsThatAddUpExactlyLeaveNoChange) {
    ProposalSummary summary;
    ASSERT_TRUE(session_.BuildFixedFee({OwnCoin(7000, 1), OwnCoin(3000, 2)}, Recipient(), 9000, 1000, summary));
    EXPECT_EQ(summary.change, 0u);
    EXPECT_EQ(summary.outputs.size(), 1u);
    EXPECT_FALSE(session_.BuildFixedFee({OwnCoin(7000, 1), OwnCoin(3000, 2)}, Recipient(), 9001, 1000, summary));
}

// The unsigned bytes depend only on the request, so an equal request gives an equal proposal id,
// and the session refuses a second spend under an id it holds. Releasing the spend frees the id; a
// second release finds nothing and returns false.
TEST_F(BuilderTest, TheSamePaymentTwiceIsOneProposalUntilReleased) {
    const std::vector<WalletOutput> outputs{OwnCoin(50000, 1)};
    ProposalSummary first;
    ProposalSummary second;
    ASSERT_TRUE(session_.BuildAutoFee(outputs, Recipient(), 10000, kStandard, first));
    EXPECT_FALSE(session_.BuildAutoFee(outputs, Recipient(), 10000, kStandard, second));
    EXPECT_EQ(session_.Spends().size(), 1u);
    EXPECT_TRUE(session_.ReleaseSpend(first.proposalId));
    EXPECT_FALSE(session_.ReleaseSpend(first.proposalId));
    ASSERT_TRUE(session_.BuildAutoFee(outputs, Recipient(), 10000, kStandard, second));
    EXPECT_EQ(second.proposalId, first.proposalId);
}

TEST_F(BuilderTest, AutomaticFeeTakesTheWalletPlanAndChecksTheLevel) {
    const std::vector<WalletOutput> outputs{OwnCoin(50000, 1), OwnCoin(50000, 2)};
    ProposalSummary summary;
    // Level and rate are judged together. Level 3 passes below with rate 7 but not here with rate
    // 0, and rate 2, which kStandard uses, is refused with level 4.
    for (const FeePriority bad : {FeePriority{1, 3}, FeePriority{3, 0}, FeePriority{4, 2}}) {
        EXPECT_FALSE(session_.BuildAutoFee(outputs, Recipient(), 10000, bad, summary));
    }
    ASSERT_TRUE(session_.BuildAutoFee(outputs, Recipient(), 10000, FeePriority{3, 7}, summary));
    Transaction planned;
    FeeQuote quote;
    // Planning the same request directly gives the reference. The session must take over that
    // transaction byte for byte and not choose coins or change of its own.
    ASSERT_TRUE(PlanPlainSpend(wallet_, outputs, Recipient(), 10000, FeePriority{3, 7}, planned, quote));
    EXPECT_EQ(summary.unsignedTxBytes, SerializeTransaction(planned));
    EXPECT_TRUE(summary.autoFee);
    EXPECT_EQ(summary.feePriority, 3);
    EXPECT_EQ(summary.feeRate, 7u);
    EXPECT_EQ(summary.fee, quote.fee);
    EXPECT_EQ(summary.serializedSize, SignedSize(planned));
    // This is a lower bound: the fee has to pay for the signed size at the chosen rate, but the
    // plan may end slightly above it.
    EXPECT_LE(summary.serializedSize * summary.feeRate, summary.fee);

    // The plan's fee above the policy's bound.
    ASSERT_TRUE(session_.SetPolicy(AgentPolicy{MAX_MONEY, quote.fee - 1, {}}));
    // The amount is 10001 and not 10000 so that the refusal cannot come from the duplicate check.
    // The policy's bound, one below the quoted fee, is left as the cause.
    EXPECT_FALSE(session_.BuildAutoFee(outputs, Recipient(), 10001, FeePriority{3, 7}, summary));
    EXPECT_EQ(session_.Spends().size(), 1u);
}

TEST_F(BuilderTest, CargoFixedFeeAddsTheSurchargeOnTheNotesBytes) {
    const EncryptedNote note = test::CargoNote(100);
    // CargoSize measures a transaction, so an otherwise empty one carries the note just to learn
    // its billed bytes.
    Transaction holder;
    holder.cargo = note;
    const uint64_t cargoBytes = CargoSize(holder);
    ProposalSummary summary;
    ProposalFees fees;
    ASSERT_TRUE(session_.BuildCargoFixedFee({OwnCoin(90000, 1)}, Recipient(), 10000, 700, note, 3, summary, fees));
    // The members run base fee, surcharge, total, cargo bytes and rate. The surcharge is bytes
    // times rate, and the total, not the base, is what the transaction pays.
    EXPECT_EQ(fees, (ProposalFees{700, cargoBytes * 3, 700 + cargoBytes * 3, cargoBytes, 3, true}));
    EXPECT_EQ(summary.fee, fees.totalFee);
    EXPECT_FALSE(summary.autoFee);
    EXPECT_EQ(session_.Spends().front().unsignedTx.cargo, note);

    // A note without cargo, even free of surcharge; a surcharge that overflows; a total above the policy's fee.
    EXPECT_FALSE(session_.BuildCargoFixedFee({OwnCoin(90000, 1)}, Recipient(), 10000, 700, EncryptedNote{}, 0,
                                             summary, fees));
    // UINT64_MAX / 2 passes 64 bits once it is multiplied by 3 or more bytes. A wrapped product
    // could look like a small, affordable surcharge, so the build has to stop.
    EXPECT_FALSE(session_.BuildCargoFixedFee({OwnCoin(90000, 1)}, Recipient(), 10000, 700, note, UINT64_MAX / 2,
                                             summary, fees));
    // The bound is one below the total and far above the base fee of 700 plus nothing, which shows
    // that the policy is applied after the surcharge is added.
    ASSERT_TRUE(session_.SetPolicy(AgentPolicy{MAX_MONEY, 700 + cargoBytes * 3 - 1, {}}));
    EXPECT_FALSE(session_.BuildCargoFixedFee({OwnCoin(90000, 1)}, Recipient(), 10001, 700, note, 3, summary, fees));
    EXPECT_EQ(session_.Spends().size(), 1u);
}

TEST_F(BuilderTest, CargoAutomaticFeeWithoutSurchargeTakesThePlanUnchanged) {
    const EncryptedNote note = test::CargoNote(64);
    const std::vector<WalletOutput> outputs{OwnCoin(30000, 1), OwnCoin(30000, 2)};
    ProposalSummary summary;
    ProposalFees fees;
    // With a surcharge rate of 0 there is nothing to settle, so the result must equal PlanSpend's
    // own transaction, fee and size.
    ASSERT_TRUE(session_.BuildCargoAutoFee(outputs, Recipient(), 20000, kStandard, note, 0, summary, fees));
    Transaction planned;
    FeeQuote quote;
    ASSERT_TRUE(PlanSpend(wallet_, outputs, Recipient(), 20000, kStandard, note, planned, quote));
    EXPECT_EQ(summary.unsignedTxBytes, SerializeTransaction(planned));
    EXPECT_EQ(fees.baseFee, quote.fee);
    EXPECT_EQ(fees.cargoSurcharge, 0u);
    EXPECT_EQ(summary.fee, quote.fee);
    EXPECT_EQ(summary.serializedSize, quote.size);
}

TEST_F(BuilderTest, CargoAutomaticFeeSettlesTheSurchargeOnTheFinalSize) {
    const EncryptedNote note = test::CargoNote(300);
    Transaction holder;
    holder.cargo = note;
    const uint64_t surcharge = CargoSize(holder) * 5;
    const uint64_t amount = 10000;
    const std::vector<WalletOutput> outputs{OwnCoin(60000, 1), OwnCoin(20000, 2)};
    ProposalSummary summary;
    ProposalFees fees;
    ASSERT_TRUE(session_.BuildCargoAutoFee(outputs, Recipient(), amount, FeePriority{0, 1}, note, 5, summary, fees));
    const Transaction& tx = session_.Spends().front().unsignedTx;
    EXPECT_EQ(tx.inputs.size(), 1u);
    EXPECT_EQ(summary.serializedSize, SignedSize(tx));
    // At rate 1 the base fee equals the signed size exactly. Nothing may remain in it from an
    // earlier, larger estimate made while the surcharge was being worked in.
    EXPECT_EQ(fees.baseFee, summary.serializedSize * 1);
    EXPECT_EQ(fees.cargoSurcharge, surcharge);
    EXPECT_EQ(summary.fee, fees.baseFee + surcharge);
    EXPECT_EQ(fees.totalFee, summary.fee);
    // Whatever the fee does not take goes back as change, so the coin of 60000 is fully accounted
    // for.
    EXPECT_EQ(summary.change, 60000 - amount - summary.fee);
    EXPECT_EQ(fees.cargoEncryptedBytes, surcharge / 5);
    EXPECT_TRUE(summary.autoFee);
    EXPECT_EQ(summary.feeRate, 1u);

    // The total only settles downwards: when the surcharge takes one more coin, that coin's bytes raise the need
    // above the total and the proposal is refused.
    const std::vector<WalletOutput> tight{OwnCoin(amount + 15000, 1), OwnCoin(20000, 2)};
    // The first coin leaves 15000 beyond the amount. The case holds only while the base fee fits
    // in that and the base fee plus surcharge does not, so a change in transaction or note size
    // may call for another figure.
    EXPECT_FALSE(session_.BuildCargoAutoFee(tight, Recipient(), amount, FeePriority{0, 1}, note, 5, summary, fees));
    // The empty note is refused before any plan.
    EXPECT_FALSE(session_.BuildCargoAutoFee(outputs, Recipient(), amount + 1, FeePriority{0, 1}, EncryptedNote{}, 0,
                                            summary, fees));
    EXPECT_EQ(session_.Spends().size(), 1u);
}

TEST_F(BuilderTest, NoMoreThan128UnsubmittedSpends) {
    const std::vector<WalletOutput> outputs{OwnCoin(MAX_MONEY, 1)};
    ProposalSummary summary;
    // Amounts run from 1000 to 1127, because equal payments would be refused as duplicates before
    // the limit is reached. All of them draw on the same coin, so a reservation does not keep it
    // out of later proposals.
    for (uint64_t i = 0; i < kMaxUnsubmittedSpends; ++i) {
        ASSERT_TRUE(session_.BuildFixedFee(outputs, Recipient(), 1000 + i, 10, summary)) << i;
    }
    EXPECT_FALSE(session_.BuildFixedFee(outputs, Recipient(), 5000, 10, summary));
    // A submitted spend no longer counts against new ones.
    std::vector<PreparedSpend> spends = session_.Spends();
    // The edit is made on a copy and handed back through ReplaceSpends. One submitted spend leaves
    // 127 that count, which is room for exactly the payment refused just before.
    spends.front().submitted = true;
    session_.ReplaceSpends(std::move(spends));
    EXPECT_TRUE(session_.BuildFixedFee(outputs, Recipient(), 5000, 10, summary));
}

TEST(FindSpentOutputsTest, MatchesEveryInputOrNothing) {
    const std::vector<WalletOutput> outputs{OwnCoin(1, 1), OwnCoin(2, 2), OwnCoin(3, 2), OwnCoin(4, 4)};
    Transaction tx;
    // The inputs name the coins in the reverse of their list order, and the result must follow the
    // inputs.
    tx.inputs = {TxInput{outputs[3].txid, 4}, TxInput{outputs[1].txid, 2}};
    const std::vector<WalletOutput> spent = FindSpentOutputs(outputs, tx);
    ASSERT_EQ(spent.size(), 2u);
    EXPECT_EQ(spent[0].value, 4u);
    EXPECT_EQ(spent[1].value, 2u);  // the first of the duplicates
    // The txid is known but has no output 9. One unmatched input empties the whole result, so a
    // caller never gets a partial list.
    tx.inputs.push_back(TxInput{outputs[0].txid, 9});
    EXPECT_TRUE(FindSpentOutputs(outputs, tx).empty());
}

}  // namespace
}  // namespace tovu
