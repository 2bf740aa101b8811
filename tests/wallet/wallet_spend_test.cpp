/*
 * Pins down how the wallet chooses coins, settles fees, plans, signs and adds up balances. Lists
 * of hand-made coins go into the builders, and the resulting transaction is compared field by
 * field or handed to the consensus checks, the node's pool and a regtest chain. Two wallet objects
 * on one file are shared between the tests: the unlocked one signs, while the locked one knows the
 * same public keys and can only plan. Calls expected to fail get a marked transaction, so that a
 * partial write would show up.
 */
#include "wallet/wallet_spend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/amount.h"
#include "core/chain_params.h"
#include "core/coin.h"
#include "core/hash.h"
#include "core/secure_bytes.h"
#include "core/transaction_check.h"
#include "core/transaction_signature.h"
#include "node/chain/chain_state.h"
#include "node/chain/mempool.h"
#include "tests/support/fixtures.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/regtest_mature_chain.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"
#include "wallet/encrypted_note.h"
#include "wallet/wallet.h"

namespace tovu {
namespace {

// Creating a wallet runs the password derivation, so the tests share one file: one object unlocked, one only
// opened on it.
struct SharedWallets {
    // Declared first so that it is destroyed last: the wallet file lives in this directory and
    // both wallet objects refer to it.
    test::TempDir dir;
    Wallet unlocked;
    Wallet locked;
    Bytes own;

    SharedWallets() {
        const std::string path = dir.Sub("spend.t7w");
        // Create must come before Open, because it writes the file that the second object reads.
        // Create leaves its object unlocked and Open leaves its object locked, and the tests rely
        // on that difference.
        EXPECT_TRUE(unlocked.Create(path, TextBytes("spend password")));
        EXPECT_TRUE(locked.Open(path));
        Hash256 commitment{};
        EXPECT_TRUE(unlocked.OwnershipCommitment(commitment));
        own.assign(commitment.begin(), commitment.end());
    }
};

// The wallets are built on the first call and then kept for the whole run. A test must not lock,
// close or re-save them, since the tests after it would see the changed state.
SharedWallets& Wallets() {
    static SharedWallets wallets;
    return wallets;
}

// 32 bytes is the length the builders accept; 31 and 33 are refused further down. It differs from
// the wallet's own commitment, so payment and change outputs can be told apart.
const Bytes kRecipient(32, 0xc1);

// A confirmed, spendable coin of the shared wallet; `id` makes its outpoint.
WalletOutput OwnCoin(uint64_t value, uint8_t id, bool confirmed = true, bool spendable = true) {
    WalletOutput coin;
    // Both halves of the outpoint come from `id`, so two calls with the same id describe the same
    // coin. The repeated-outpoint case depends on this.
    coin.txid.fill(id);
    coin.vout = id;
    coin.value = value;
    coin.ownerCommitment = Wallets().own;
    coin.confirmed = confirmed;
    coin.spendable = spendable;
    return coin;
}

WalletOutput LockedTo(WalletOutput coin, Bytes commitment) {
    coin.ownerCommitment = std::move(commitment);
    return coin;
}

// What a failed operation must leave in the caller's transaction.
Transaction Sentinel() {
    Transaction tx;
    // No case asks for a fee of 777, so equality with a fresh sentinel shows that the failed call
    // wrote nothing.
    tx.fee = 777;
    return tx;
}

// The node's view of the listed coins: confirmed at height 5, not coinbase.
CoinMap CoinsOf(const std::vector<WalletOutput>& outputs) {
    CoinMap coins;
    for (const WalletOutput& o : outputs) {
        // Keyed by outpoint, so a coin listed twice would appear once. Height 5 lies below the
        // height 10 at which the inputs are checked.
        coins[OutPoint{o.txid, o.vout}] = Coin{TxOutput{o.value, o.ownerCommitment}, 5, false};
    }
    return coins;
}

TEST(WalletSpendTest, SelectsCoinsInListOrderAndReturnsTheRemainder) {
    const Bytes own = Wallets().own;
    // `inputs` holds the ids of the coins expected to be taken, in order. `outputs` holds the
    // payment and then the change, if there is any. Both stay empty for a case that must fail.
    struct Case {
        std::string name;
        std::vector<WalletOutput> coins;
        uint64_t amount;
        uint64_t fee;
        bool ok;
        std::vector<uint8_t> inputs;
        std::vector<uint64_t> outputs;
    };
    // In the first case 6 + 1 = 7 is needed: the coin of 5 falls short, the coin of 7 brings the
    // sum to 12, and 12 - 7 = 5 returns as change. In the money limit case MAX_MONEY - 1 is one
    // short, and adding 2 gives MAX_MONEY + 1, which must fail although it would cover the amount.
    const std::vector<Case> cases = {
        {"the first coin falls short", {OwnCoin(5, 1), OwnCoin(7, 2)}, 6, 1, true, {1, 2}, {6, 5}},
        {"an exact coin has no change", {OwnCoin(5, 1)}, 5, 0, true, {1}, {5}},
        {"stops once covered", {OwnCoin(3, 1), OwnCoin(4, 2), OwnCoin(100, 3)}, 7, 0, true, {1, 2}, {7}},
        {"a repeated outpoint counts once", {OwnCoin(5, 1), OwnCoin(5, 1)}, 6, 0, false, {}, {}},
        {"unconfirmed coins are never taken", {OwnCoin(10, 1, false, true), OwnCoin(2, 2)}, 5, 0, false, {}, {}},
        {"unconfirmed coins are skipped", {OwnCoin(10, 1, false, true), OwnCoin(6, 2)}, 5, 0, true, {2}, {5, 1}},
        {"unspendable coins are never taken", {OwnCoin(10, 1, true, false)}, 5, 0, false, {}, {}},
        {"coins of another commitment are never taken",
         {LockedTo(OwnCoin(10, 1), Bytes(32, 0xee))},
         5,
         0,
         false,
         {},
         {}},
        {"a short commitment never matches",
         {LockedTo(OwnCoin(10, 1), Bytes(own.begin(), own.end() - 1))},
         5,
         0,
         false,
         {},
         {}},
        {"a value above the money limit is skipped", {OwnCoin(MAX_MONEY + 1, 1), OwnCoin(5, 2)}, 5, 0, true, {2}, {5}},
        {"a selected sum past the money limit fails",
         {OwnCoin(MAX_MONEY - 1, 1), OwnCoin(2, 2)},
         MAX_MONEY,
         0,
         false,
         {},
         {}},
        {"an empty list covers nothing", {}, 1, 0, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transaction tx = Sentinel();
        // A fatal assertion, because the checks below index into the inputs and outputs, which are
        // there only when the build really succeeded.
        ASSERT_EQ(BuildPlainSpend(Wallets().unlocked, c.coins, kRecipient, c.amount, c.fee, tx, RegtestParams()), c.ok);
        if (!c.ok) {
            EXPECT_EQ(tx, Sentinel());
            continue;
        }
        ASSERT_EQ(tx.inputs.size(), c.inputs.size());
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            Hash256 txid;
            txid.fill(c.inputs[i]);
            // The id serves as the fill byte of the txid and as the output index, so one number
            // checks the whole outpoint.
            EXPECT_EQ(tx.inputs[i], (TxInput{txid, c.inputs[i], 0xffffffff}));
        }
        ASSERT_EQ(tx.outputs.size(), c.outputs.size());
        EXPECT_EQ(tx.outputs[0], (TxOutput{c.outputs[0], kRecipient}));
        // Change goes second and back to the wallet's own commitment. With an exact coin it is
        // left out altogether instead of being written with value 0.
        if (c.outputs.size() == 2) {
            EXPECT_EQ(tx.outputs[1], (TxOutput{c.outputs[1], own}));
        }
        EXPECT_EQ(tx.version, 1u);
        EXPECT_EQ(tx.fee, c.fee);
        EXPECT_EQ(tx.cargo, EncryptedNote{});
        EXPECT_EQ(tx.publicKey, Wallets().unlocked.SigningPublicKey());
        EXPECT_TRUE(VerifyTransactionSignature(tx, RegtestParams()));
    }
}

TEST(WalletSpendTest, RefusesBadRequestsAndWalletsThatCannotSign) {
    // One coin of MAX_MONEY, so the zero amount and the wrong recipient lengths cannot be failing
    // for lack of funds. In the fourth case amount and fee are each within the limit, and only
    // their sum is one too high.
    const std::vector<WalletOutput> coins = {OwnCoin(MAX_MONEY, 1)};
    struct Case {
        std::string name;
        uint64_t amount;
        uint64_t fee;
        Bytes recipient;
    };
    const Case cases[] = {
        {"amount 0", 0, 0, kRecipient},
        {"amount above the money limit", MAX_MONEY + 1, 0, kRecipient},
        {"fee above the money limit", 1, MAX_MONEY + 1, kRecipient},
        {"amount plus fee above the money limit", MAX_MONEY, 1, kRecipient},
        {"31-byte recipient", 1, 0, Bytes(31, 0xc1)},
        {"33-byte recipient", 1, 0, Bytes(33, 0xc1)},
    };
    for (const Case& c : cases) {
        Transaction tx = Sentinel();
        EXPECT_FALSE(BuildPlainSpend(Wallets().unlocked, coins, c.recipient, c.amount, c.fee, tx, RegtestParams()))
            << c.name;
        EXPECT_EQ(tx, Sentinel()) << c.name;
    }
    // The same transaction and quote pass through all four refusals, so the two checks at the end
    // cover every one of them.
    Transaction tx = Sentinel();
    EXPECT_FALSE(BuildPlainSpend(Wallets().locked, coins, kRecipient, 5, 0, tx, RegtestParams()));
    FeeQuote quote;
    EXPECT_FALSE(BuildPlainSpendWithAutoFee(Wallets().locked, coins, kRecipient, 5, kStandardFeePriority, tx, quote,
                                            RegtestParams()));
    // A wallet that was never loaded has no public key. Even planning, which a locked wallet can
    // do, has to fail here.
    const Wallet empty;
    EXPECT_FALSE(BuildPlainSpend(empty, coins, kRecipient, 5, 0, tx, RegtestParams()));
    EXPECT_FALSE(PlanPlainSpend(empty, coins, kRecipient, 5, kStandardFeePriority, tx, quote));
    EXPECT_EQ(tx, Sentinel());
    EXPECT_EQ(quote.passes, 0u);
}

TEST(WalletSpendTest, SignedSpendsPassTheConsensusChecksOfTheirNetworkOnly) {
    const std::vector<WalletOutput> coins = {OwnCoin(40000, 1), OwnCoin(50000, 2)};
    for (const EncryptedNote& note : {EncryptedNote{}, test::CargoNote(300)}) {
        Transaction tx;
        FeeQuote quote;
        ASSERT_TRUE(BuildSpendWithAutoFee(Wallets().unlocked, coins, kRecipient, 30000, kStandardFeePriority, note, tx,
                                          quote, TestnetParams()));
        EXPECT_EQ(tx.cargo, note);
        EXPECT_EQ(CheckTransaction(tx, TestnetParams(), true), ValidationCode::Valid);
        uint64_t paid = 0;
        // The check works out the fee from the coins and outputs. It must match the fee written in
        // the transaction, which shows that the change was computed without losing or creating
        // money.
        EXPECT_EQ(CheckTransactionInputs(tx, CoinsOf(coins), 10, paid), ValidationCode::Valid);
        EXPECT_EQ(paid, tx.fee);
        // The signature binds the network.
        EXPECT_EQ(CheckTransaction(tx, RegtestParams(), true), ValidationCode::BadSignature);
    }
}

TEST(WalletSpendTest, AutomaticFeeSettlesAtTheRateTimesTheSignedSize) {
    // `passes` counts the builds until the fee fits the size it was computed from. `inputs` is the
    // number of coins in the final transaction.
    struct Case {
        std::string name;
        std::vector<WalletOutput> coins;
        uint64_t rate;
        uint64_t passes;
        size_t inputs;
    };
    // The first pass builds with no fee, and its size sets the fee for the next. With one large
    // coin only the change shrinks, so the second pass has the same size and settles. With coins
    // of 1000 and 100000, the second pass must add an input and a change output to pay the fee;
    // the size grows, and the third pass confirms the new fee.
    const Case cases[] = {
        {"a simple payment settles in the second pass", {OwnCoin(100000, 1)}, 2, 2, 1},
        // The first build needs only the exact coin; the fee then pulls in the second coin and a change output.
        {"a fee that pulls in another coin takes a third pass", {OwnCoin(1000, 1), OwnCoin(100000, 2)}, 2, 3, 2},
        {"a custom rate", {OwnCoin(100000, 1)}, 5, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transaction tx;
        FeeQuote quote;
        const FeePriority priority{kFeeLevelCustom, c.rate};
        ASSERT_TRUE(BuildPlainSpendWithAutoFee(Wallets().unlocked, c.coins, kRecipient, 1000, priority, tx, quote,
                                               RegtestParams()));
        EXPECT_EQ(quote.level, kFeeLevelCustom);
        EXPECT_EQ(quote.rate, c.rate);
        // The quote has to describe the final transaction with its signature, not an earlier and
        // smaller pass. The fee is then exactly rate times size, with no rounding.
        EXPECT_EQ(quote.size, SerializeTransaction(tx).size());
        EXPECT_EQ(quote.fee, c.rate * quote.size);
        EXPECT_EQ(tx.fee, quote.fee);
        EXPECT_EQ(quote.passes, c.passes);
        EXPECT_EQ(tx.inputs.size(), c.inputs);
        EXPECT_TRUE(VerifyTransactionSignature(tx, RegtestParams()));
    }

    const Transaction before = Sentinel();
    const std::vector<WalletOutput> exact = {OwnCoin(1000, 1)};
    const std::vector<WalletOutput> plenty = {OwnCoin(MAX_MONEY, 1)};
    struct Refusal {
        std::string name;
        // Held by reference, so the vectors above must outlive the table.
        const std::vector<WalletOutput>& coins;
        uint64_t amount;
        uint64_t rate;
    };
    // At rate 1 the fee equals the size in bytes. The public key alone is 2592 bytes, so a coin of
    // exactly 1000 cannot pay for it, and neither can the 10 units left below the money limit.
    const Refusal refusals[] = {
        {"rate 0", plenty, 1000, 0},
        {"coins that cover only the amount", exact, 1000, 1},
        {"a rate whose fee passes the money limit", plenty, 1000, MAX_MONEY},
        {"an amount that leaves no room for the fee", plenty, MAX_MONEY - 10, 1},
    };
    for (const Refusal& r : refusals) {
        Transaction tx = before;
        FeeQuote quote;
        // The level is a standard one, yet rate 0 is still refused: no default rate is put in its
        // place.
        const FeePriority priority{kFeeLevelStandard, r.rate};
        EXPECT_FALSE(BuildPlainSpendWithAutoFee(Wallets().unlocked, r.coins, kRecipient, r.amount, priority, tx, quote,
                                                RegtestParams()))
            << r.name;
        // Planning works on a locked wallet, so this refusal comes from the request and not from
        // the missing secret keys.
        EXPECT_FALSE(PlanPlainSpend(Wallets().locked, r.coins, kRecipient, r.amount, priority, tx, quote)) << r.name;
        EXPECT_EQ(tx, before) << r.name;
        EXPECT_EQ(quote.passes, 0u) << r.name;
    }
}

TEST(WalletSpendTest, APlanOnALockedWalletIsTheSignedSpendWithoutItsSignature) {
    // The first coin matches the amount exactly, so the fee pulls in the second one. The plan has
    // to go through the same growth as the signed build to end at the same fee.
    const std::vector<WalletOutput> coins = {OwnCoin(1000, 1), OwnCoin(100000, 2)};
    for (const EncryptedNote& note : {EncryptedNote{}, test::CargoNote(512)}) {
        Transaction plan;
        FeeQuote planned;
        // Planning takes no chain parameters: the network enters a spend only through its
        // signature, and none is made here.
        ASSERT_TRUE(PlanSpend(Wallets().locked, coins, kRecipient, 1000, kStandardFeePriority, note, plan, planned));
        EXPECT_TRUE(plan.signature.empty());
        EXPECT_EQ(plan.signatureType, kSignatureTypeMlDsa87);
        EXPECT_EQ(plan.publicKey, Wallets().locked.SigningPublicKey());
        EXPECT_EQ(plan.cargo, note);

        Transaction tx;
        FeeQuote quote;
        ASSERT_TRUE(BuildSpendWithAutoFee(Wallets().unlocked, coins, kRecipient, 1000, kStandardFeePriority, note, tx,
                                          quote, RegtestParams()));
        EXPECT_EQ(quote.fee, planned.fee);
        EXPECT_EQ(quote.size, planned.size);
        EXPECT_EQ(quote.passes, planned.passes);
        // The planned size already counts the signature that the plan lacks. This is possible
        // because ML-DSA-87 signatures have a fixed length.
        EXPECT_EQ(SerializeTransaction(tx).size(), planned.size);
        // Once the signature is removed, nothing may differ. Inputs, change, fee, cargo and
        // signature type are all covered by this one comparison.
        tx.signature.clear();
        EXPECT_EQ(tx, plan);
    }
    Transaction tx = Sentinel();
    FeeQuote quote;
    // Planning applies the same request checks as building: amount 0 and a 31-byte recipient are
    // refused, and the output stays as it was.
    EXPECT_FALSE(PlanPlainSpend(Wallets().locked, coins, kRecipient, 0, kStandardFeePriority, tx, quote));
    EXPECT_FALSE(PlanPlainSpend(Wallets().locked, coins, Bytes(31, 1), 5, kStandardFeePriority, tx, quote));
    EXPECT_EQ(tx, Sentinel());
}

// On a regression-test chain: block 101 pays the wallet two coins; a plain spend of the first and a cargo spend of
// the second, with the cargo surcharge added to the automatic fee, are admitted by the node's pool and mined.
TEST(WalletSpendTest, SpendsOfMinedCoinsAreAdmittedAndMined) {
    const test::MatureChain& mature = test::SharedMatureChain();
    // The test connects blocks of its own, so it works on a separate chain object and leaves the
    // shared fixture as other tests expect it.
    ChainState chain = mature.chain;
    const Bytes own = Wallets().own;
    // The mined coin minus the two payments of 100000 and 200000 and the fee of 1000, so inputs
    // equal outputs plus fee.
    const uint64_t change = mature.coinValue - 300000 - 1000;
    const Transaction funding =
        test::SignedSpend({mature.coins[0]}, {{100000, own}, {200000, own}, {change, test::TestOwnerScript()}}, 1000);
    ASSERT_EQ(test::Connect(chain, test::MakeNextBlock(chain, {.transactions = {funding}})), ValidationCode::Valid);

    // Describes a mined output the way the wallet would list it. The id 0 is only a placeholder,
    // as txid and index are overwritten with the real ones; height 101 with one confirmation
    // matches the block just connected.
    const auto listed = [&](uint32_t vout) {
        WalletOutput coin = OwnCoin(funding.outputs[vout].value, 0);
        coin.txid = ComputeTxid(funding);
        coin.vout = vout;
        coin.originatingHeight = 101;
        coin.confirmations = 1;
        return coin;
    };
    Transaction plain;
    FeeQuote quote;
    // This spend takes output 0 and the cargo spend takes output 1, so the pool can hold both
    // without a conflict.
    ASSERT_TRUE(BuildPlainSpendWithAutoFee(Wallets().unlocked, {listed(0)}, kRecipient, 60000, kStandardFeePriority,
                                           plain, quote, RegtestParams()));

    Mempool pool(kNodeMempoolLimits);
    const EncryptedNote note = test::CargoNote(200);
    Transaction sizeOnly;
    ASSERT_TRUE(BuildSpendWithAutoFee(Wallets().unlocked, {listed(1)}, kRecipient, 100, kStandardFeePriority, note,
                                      sizeOnly, quote, RegtestParams()));
    // The automatic build serves to learn the fee for the size. The surcharge is added to it, and
    // the spend is built again with the total as a fixed fee.
    const uint64_t total = quote.fee + NoteFeeBytes(note) * pool.cargoFeePerByte;
    Transaction cargo;
    ASSERT_TRUE(BuildSpend(Wallets().unlocked, {listed(1)}, kRecipient, 100, total, note, cargo, RegtestParams()));

    std::mutex chainMutex;
    // The automatic fee covers the size only; the node wants the cargo surcharge on top.
    EXPECT_EQ(pool.AcceptTransaction(sizeOnly, chain, chainMutex), MempoolAcceptCode::CargoFeeTooLow);
    // The cargo spend uses the same coin as the transaction refused just above, so its admission
    // also shows that the refusal left no claim on that coin.
    for (const Transaction* tx : {&plain, &cargo}) {
        ValidationCode code = ValidationCode::Valid;
        EXPECT_EQ(pool.AcceptTransaction(*tx, chain, chainMutex, &code), MempoolAcceptCode::Accepted)
            << CodeValue(code);
    }
    EXPECT_EQ(test::Connect(chain, test::MakeNextBlock(chain, {.transactions = {plain, cargo}})),
              ValidationCode::Valid);
}

TEST(WalletSpendTest, BalanceCountsTheWalletsConfirmedCoins) {
    const Bytes own = Wallets().own;
    // Each value has its own decimal place, so a coin counted by mistake can be read from the sum.
    // Confirmed is 20 + 300 = 320 and spendable is 300; the unconfirmed coin, the two with other
    // commitments and the one above the money limit are left out.
    const std::vector<WalletOutput> coins = {
        OwnCoin(10, 1, false, true),
        OwnCoin(20, 2, true, false),
        OwnCoin(300, 3),
        LockedTo(OwnCoin(4000, 4), Bytes(32, 0xee)),
        LockedTo(OwnCoin(50000, 5), Bytes(own.begin(), own.end() - 1)),
        OwnCoin(MAX_MONEY + 1, 6),
    };
    // A locked wallet is enough, since matching coins needs only the public commitment.
    const WalletBalance balance = ComputeWalletBalance(Wallets().locked, coins);
    EXPECT_EQ(balance.confirmed, 320u);
    EXPECT_EQ(balance.spendable, 300u);
    const WalletBalance none = ComputeWalletBalance(Wallet{}, coins);
    EXPECT_EQ(none.confirmed, 0u);
    EXPECT_EQ(none.spendable, 0u);
}

}  // namespace
}  // namespace tovu
