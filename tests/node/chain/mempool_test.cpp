// The mempool: the reply texts and the checks that need no coins; on the shared mature chain the tip check,
// duplicates, conflicts, the limits, and the pool's update as blocks are accepted, extend the tip and reorganise.
#include "node/chain/mempool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/block_hash.h"
#include "core/cargo_fee.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "node/chain/block_template.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "tests/support/fixtures.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/regtest_mature_chain.h"
#include "tests/support/regtest_store.h"
#include "tests/support/signing.h"
#include "tests/support/temp_dir.h"

namespace tovu {

// GoogleTest finds PrintTo through the namespace of its argument, so it stands beside the enum and
// not in the unnamed namespace below. Failures then show the number of the code.
void PrintTo(MempoolAcceptCode c, std::ostream* os) { *os << static_cast<int>(c); }

namespace {

using M = MempoolAcceptCode;
using V = ValidationCode;

TEST(MempoolAcceptText, GivesTheReplyTextOfEveryResult) {
    struct Case {
        // Plain numbers pin the value behind each reply and let the table try 10 and 255 as well.
        // The validation code matters only beside 4: with 255 even BadSignature gives the internal
        // failure text.
        int code;
        V validation;
        const char* text;
    };
    const Case cases[] = {
        {0, V::Valid, ""},
        {1, V::Valid, "duplicate-transaction"},
        {2, V::Valid, "mempool-conflict"},
        {3, V::Valid, "coinbase-rejected"},
        {4, V::BadSignature, "invalid-signature"},
        {4, V::MissingInput, "missing-or-spent-input"},
        {4, V::ImmatureCoinbase, "immature-coinbase-input"},
        {4, V::BadAmounts, "invalid-transaction"},
        {4, V::DuplicateSpend, "invalid-transaction"},
        {4, V::Valid, "invalid-transaction"},
        {5, V::Valid, "transaction-too-large"},
        {6, V::Valid, "cargo-fee-too-low"},
        {7, V::Valid, "mempool-full-count"},
        {8, V::Valid, "mempool-full-bytes"},
        {9, V::Valid, "internal-failure"},
        {10, V::Valid, "internal-failure"},
        {255, V::BadSignature, "internal-failure"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MempoolAcceptText(static_cast<M>(c.code), c.validation), c.text) << c.code;
    }
}

// A signed spend of hand-made coins whose full serialisation is exactly `target` bytes: as many inputs as a
// transaction may have, outputs to come close, and the cargo payload for the last bytes.
Transaction SpendOfSize(uint64_t target) {
    Transaction tx = test::UnsignedSpend();
    tx.inputs.clear();
    for (uint32_t i = 0; i < kMaxTxInputs; ++i) {
        Hash256 prev{};
        prev.fill(0x42);
        // The loop counter overwrites the first four bytes of the txid, so no two inputs name the
        // same coin and the spend cannot be refused as a duplicate.
        std::memcpy(prev.data(), &i, sizeof i);
        tx.inputs.push_back(TxInput{prev, i, 0xffffffff});
    }
    const TxOutput output{1, Bytes(32, 0xc1)};
    // An output takes 41 bytes: 8 for the value, 1 for the script length and 32 for the script.
    constexpr uint64_t kOutputBytes = 8 + 1 + 32;
    // The sum below works only if each further output adds exactly 41 bytes and each payload byte
    // exactly one, so growing from these base counts must not widen the fields that hold the
    // counts.
    constexpr size_t kBaseOutputs = 300;
    constexpr size_t kBasePayload = 253;
    tx.outputs.assign(kBaseOutputs, output);
    tx.cargo = test::CargoNote(kBasePayload);
    // Far more than the cargo costs at the rate of 50 used with these spends: the payload stays
    // below 300 bytes, so size alone decides the outcome.
    tx.fee = 10000000;
    const uint64_t base = SerializeTransaction(test::Signed(tx)).size();
    // A base above the target would make the unsigned subtraction below wrap round to a huge gap.
    EXPECT_LE(base, target);
    const uint64_t gap = target - base;
    // Whole outputs fill most of the gap and the payload takes the remainder: a gap of 100 gives 2
    // more outputs, 82 bytes, and 18 more payload bytes.
    tx.outputs.resize(kBaseOutputs + gap / kOutputBytes, output);
    tx.cargo.ciphertext.resize(kBasePayload + gap % kOutputBytes, 4);
    // The first signature covered the smaller transaction, so the grown one is signed anew; the
    // size comes out right only because both signatures are equally long.
    tx = test::Signed(tx);
    EXPECT_EQ(SerializeTransaction(tx).size(), target);
    return tx;
}

// The fee is set before signing and is not weighed against any coin, so a caller can choose one
// just below or just at the cargo price.
Transaction CargoSpend(size_t payload, uint64_t fee) {
    Transaction tx = test::UnsignedSpend();
    tx.cargo = test::CargoNote(payload);
    tx.fee = fee;
    return test::Signed(tx);
}

TEST(MempoolPolicy, ChecksShapeRulesSizeAndCargoFeeWithoutCoins) {
    // Nothing is connected to this chain, not even the genesis block, so an accepted case shows
    // that the policy check asks for no coins.
    const ChainState chain(RegtestParams());
    Transaction coinbaseShape = test::UnsignedSpend();
    // A single input with the zero txid and the highest index is enough to be taken for a
    // coinbase; the sequence of 7 and the absent key do not change that.
    coinbaseShape.inputs = {TxInput{Hash256{}, 0xffffffff, 7}};
    coinbaseShape.publicKey.clear();
    Transaction nullBesideOther = test::UnsignedSpend();
    // Beside another input the null input no longer makes a coinbase, so this spend, which is
    // never signed, is refused for its signature.
    nullBesideOther.inputs.push_back(TxInput{Hash256{}, 0xffffffff, 0xffffffff});
    Transaction badSignature = test::Signed(test::UnsignedSpend());
    badSignature.signature[10] ^= 1;
    Transaction version2 = test::UnsignedSpend();
    version2.version = 2;
    // Signed after the version was changed, so the signature holds and the version is the only
    // fault.
    version2 = test::Signed(version2);
    // The cargo size does not depend on the fee, so it can be measured on a spend with fee 0
    // before the exact price is known. The cases then pay that price and one unit less.
    const uint64_t cargoFee = CargoSize(CargoSpend(100, 0)) * kDefaultCargoFeePerByte;

    struct Case {
        const char* name;
        Transaction tx;
        uint64_t feeRate;
        M expected;
        V validation;
    };
    const Case cases[] = {
        {"coinbase shape, unsigned and any sequence", coinbaseShape, 50, M::Coinbase, V::Valid},
        {"null input beside another", nullBesideOther, 50, M::Invalid, V::BadSignature},
        {"bad signature", badSignature, 50, M::Invalid, V::BadSignature},
        {"version 2", version2, 50, M::Invalid, V::UnsupportedVersion},
        {"cargo fee one unit short", CargoSpend(100, cargoFee - 1), 50, M::CargoFeeTooLow, V::Valid},
        {"cargo fee exactly met", CargoSpend(100, cargoFee), 50, M::Accepted, V::Valid},
        {"cargo without fee at rate 0", CargoSpend(100, 0), 0, M::Accepted, V::Valid},
        {"one byte above the size limit", SpendOfSize(kNodeMempoolLimits.maxTxSize + 1), 50, M::TooLarge, V::Valid},
        {"at the size limit", SpendOfSize(kNodeMempoolLimits.maxTxSize), 50, M::Accepted, V::Valid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pool for each case keeps the fee rate of one case from reaching the next.
        Mempool pool(kNodeMempoolLimits);
        pool.cargoFeePerByte = c.feeRate;
        MempoolEntry candidate;
        V code = V::Valid;
        ASSERT_EQ(pool.CheckPolicy(c.tx, chain, candidate, &code), c.expected);
        EXPECT_EQ(code, c.validation);
        if (c.expected == M::Accepted) {
            EXPECT_EQ(candidate.transaction, c.tx);
            EXPECT_EQ(candidate.txid, ComputeTxid(c.tx));
            EXPECT_EQ(candidate.size, SerializeTransaction(c.tx).size());
            // The fee stays 0 whatever the transaction declares, because it is established only
            // against coins; the entry that AcceptTransaction stores carries the real one.
            EXPECT_EQ(candidate.fee, 0u);
        } else {
            EXPECT_EQ(candidate, MempoolEntry{});
        }
    }
}

// The pool's state as a test sees it.
struct PoolView {
    uint64_t size = 0;
    uint64_t totalBytes = 0;
    // One flag for each transaction of the list the view was made from, in that order, so two
    // views can be compared only when they come from the same list.
    std::vector<bool> holds;

    // The expected state, written out by hand.
    PoolView(uint64_t count, uint64_t bytes, std::vector<bool> held)
        : size(count), totalBytes(bytes), holds(std::move(held)) {}
    // The actual state, read from the pool at this moment; later changes to the pool do not reach
    // the view.
    PoolView(const Mempool& pool, const std::vector<Transaction>& txs)
        : size(pool.Size()), totalBytes(pool.TotalBytes()) {
        for (const Transaction& tx : txs) holds.push_back(pool.Contains(ComputeTxid(tx)));
    }
    friend bool operator==(const PoolView&, const PoolView&) = default;
    friend std::ostream& operator<<(std::ostream& os, const PoolView& v) {
        os << v.size << " entries, " << v.totalBytes << " bytes, held:";
        for (const bool held : v.holds) os << ' ' << held;
        return os;
    }
};

// A spend of one coin of the mature chain; spends of one coin with different fees conflict.
Transaction Spend(size_t coin, uint64_t fee = 1000) {
    const test::MatureChain& m = test::SharedMatureChain();
    // Everything but the fee is burnt, so the amounts balance for any fee up to the coin's value,
    // and another fee gives another output and so another txid.
    return test::SignedSpend({m.coins.at(coin)}, {TxOutput{m.coinValue - fee, test::BurnScript()}}, fee);
}

TEST(MempoolAdmission, ChecksSpendsAgainstTheTipAndKeepsTheLimits) {
    const test::MatureChain& m = test::SharedMatureChain();
    ASSERT_GE(m.coins.size(), 12u);
    std::mutex chainMutex;
    const Transaction a = Spend(0);
    // The fee takes all of the coinbase output except 1000, so the amounts balance and the coin's
    // age is the only reason to refuse.
    const Transaction tipCoinbaseSpend =
        test::SignedSpend({test::CoinbaseOutput(m.blocks.back())}, {TxOutput{1000, test::BurnScript()}},
                          m.blocks.back().transactions[0].outputs[0].value - 1000);
    Transaction cargo = test::UnsignedSpend(m.coinValue);
    cargo.inputs = {TxInput{m.coins[3].txid, m.coins[3].index, 0xffffffff}};
    cargo.cargo = test::CargoNote(64);
    // The input was replaced above, so the signature has to be made last.
    cargo = test::Signed(cargo);

    {
        // One pool serves all the cases in order: the duplicate and the conflict are refused only
        // because the first case has put its spend in.
        Mempool pool(kNodeMempoolLimits);
        struct Case {
            const char* name;
            Transaction tx;
            M expected;
            V validation;
            uint64_t feeRate = kDefaultCargoFeePerByte;
        };
        const Case cases[] = {
            {"valid spend", a, M::Accepted, V::Valid},
            {"the same again", a, M::Duplicate, V::Valid},
            {"another spend of the same coin", Spend(0, 2000), M::Conflict, V::Valid},
            {"a coin that never existed",
             test::SignedSpend({OutPoint{Hash256{1}, 0}}, {TxOutput{1, test::BurnScript()}}, 0), M::Invalid,
             V::MissingInput},
            {"the tip's coinbase", tipCoinbaseSpend, M::Invalid, V::ImmatureCoinbase},
            {"declared fee one below inputs minus outputs",
             test::SignedSpend({m.coins[1]}, {TxOutput{m.coinValue - 1000, test::BurnScript()}}, 999), M::Invalid,
             V::BadAmounts},
            {"one coin named twice",
             test::SignedSpend({m.coins[2], m.coins[2]}, {TxOutput{m.coinValue - 1000, test::BurnScript()}}, 1000),
             M::Invalid, V::DuplicateSpend},
            {"cargo without fee", cargo, M::CargoFeeTooLow, V::Valid},
            {"cargo without fee at rate 0", cargo, M::Accepted, V::Valid, 0},
        };
        // Every transaction of the table is looked up before and after each refusal, so one that
        // added its own entry or dropped another's would be noticed.
        std::vector<Transaction> all;
        for (const Case& c : cases) all.push_back(c.tx);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            pool.cargoFeePerByte = c.feeRate;
            const PoolView before(pool, all);
            // A value no case expects, so a match shows that the code is written on acceptance as
            // well as on refusal.
            V code = V::CheckpointMismatch;
            EXPECT_EQ(pool.AcceptTransaction(c.tx, m.chain, chainMutex, &code), c.expected);
            EXPECT_EQ(code, c.validation);
            if (c.expected != M::Accepted) {
                EXPECT_EQ(PoolView(pool, all), before);
            }
        }
        MempoolEntry entry;
        ASSERT_TRUE(pool.Get(ComputeTxid(a), entry));
        EXPECT_EQ(entry, (MempoolEntry{a, ComputeTxid(a), 1000, SerializeTransaction(a).size()}));
        // Only the first spend and the cargo spend admitted at rate 0 are in; the seven other
        // cases were refused.
        EXPECT_EQ(pool.Size(), 2u);
        EXPECT_EQ(pool.TotalBytes(), SerializeTransaction(a).size() + SerializeTransaction(cargo).size());
        // An id that is not pooled leaves the output as it was.
        EXPECT_FALSE(pool.Get(ComputeTxid(Spend(0, 2000)), entry));
        EXPECT_EQ(entry.txid, ComputeTxid(a));
        // The chain mutex is free again after every admission.
        EXPECT_TRUE(chainMutex.try_lock());
        chainMutex.unlock();
        pool.Clear();
        EXPECT_EQ(pool.Size(), 0u);
        EXPECT_EQ(pool.TotalBytes(), 0u);
        // Nothing of the spent outpoints survives either.
        EXPECT_EQ(pool.AcceptTransaction(Spend(0, 2000), m.chain, chainMutex), M::Accepted);
    }

    // Limits: by count whatever the size, by bytes up to the exact total.
    const auto Limited = [](uint64_t count, uint64_t bytes) {
        return MempoolLimits{.maxCount = count, .maxTotalBytes = bytes, .maxTxSize = kNodeMempoolLimits.maxTxSize};
    };
    // Pays no fee, so it is admitted only where the cargo rate is 0. The payload sets the size to
    // the byte: 300 and 301 give two transactions one byte apart, as the assertion below confirms.
    const auto CargoOf = [&](size_t coin, size_t payload) {
        Transaction tx = test::UnsignedSpend(m.coinValue);
        tx.inputs = {TxInput{m.coins[coin].txid, m.coins[coin].index, 0xffffffff}};
        tx.cargo = test::CargoNote(payload);
        return test::Signed(tx);
    };
    const Transaction b = Spend(5);
    const Transaction c = CargoOf(6, 300);
    const Transaction cPlusOne = CargoOf(7, 301);
    const uint64_t sizeB = SerializeTransaction(b).size();
    const uint64_t sizeC = SerializeTransaction(c).size();
    ASSERT_EQ(SerializeTransaction(cPlusOne).size(), sizeC + 1);
    {
        // The byte limit is left at the node's own, so the third small spend can only be refused
        // for the count.
        Mempool pool(Limited(2, kNodeMempoolLimits.maxTotalBytes));
        EXPECT_EQ(pool.AcceptTransaction(b, m.chain, chainMutex), M::Accepted);
        EXPECT_EQ(pool.AcceptTransaction(Spend(8), m.chain, chainMutex), M::Accepted);
        EXPECT_EQ(pool.AcceptTransaction(Spend(9), m.chain, chainMutex), M::FullCount);
        EXPECT_EQ(pool.Size(), 2u);
    }
    {
        Mempool pool(Limited(10, sizeB + sizeC));
        pool.cargoFeePerByte = 0;
        EXPECT_EQ(pool.AcceptTransaction(b, m.chain, chainMutex), M::Accepted);
        // With the first spend in, this one would bring the total one byte above sizeB + sizeC.
        // The refusal must leave the total alone, so that the smaller one then fits exactly.
        EXPECT_EQ(pool.AcceptTransaction(cPlusOne, m.chain, chainMutex), M::FullBytes);
        EXPECT_EQ(pool.TotalBytes(), sizeB);
        EXPECT_EQ(pool.AcceptTransaction(c, m.chain, chainMutex), M::Accepted);
        EXPECT_EQ(pool.TotalBytes(), pool.maxTotalBytes);
    }
    {
        // A transaction larger than the whole byte limit is refused even by an empty pool.
        Mempool pool(Limited(10, sizeB - 1));
        EXPECT_EQ(pool.AcceptTransaction(b, m.chain, chainMutex), M::FullBytes);
    }

    // Admissions on many threads at once: of several spends of one coin exactly one gets in, and spends of
    // distinct coins all do.
    constexpr size_t kThreads = 6;
    std::vector<Transaction> rivals, distinct;
    for (size_t i = 0; i < kThreads; ++i) {
        // The fees run from 1000 to 1005, so the six rivals have different txids and the losers
        // are conflicts, not duplicates.
        rivals.push_back(Spend(16, 1000 + i));
        distinct.push_back(Spend(10 + i));
    }
    Mempool pool(kNodeMempoolLimits);
    // Each thread writes only the elements at its own index, so the results need no lock.
    std::vector<M> rivalResults(kThreads), distinctResults(kThreads);
    {
        // The threads are joined when this scope ends, so the results are complete before they are
        // counted.
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop goes on changing it; everything
            // captured by reference outlives the threads.
            threads.emplace_back([&, i] {
                rivalResults[i] = pool.AcceptTransaction(rivals[i], m.chain, chainMutex);
                distinctResults[i] = pool.AcceptTransaction(distinct[i], m.chain, chainMutex);
            });
        }
    }
    // Which rival wins depends on timing, so the results are counted and not compared in order.
    EXPECT_EQ(std::count(rivalResults.begin(), rivalResults.end(), M::Accepted), 1);
    EXPECT_EQ(std::count(rivalResults.begin(), rivalResults.end(), M::Conflict), static_cast<long>(kThreads - 1));
    EXPECT_EQ(distinctResults, std::vector<M>(kThreads, M::Accepted));
    // Six spends of distinct coins and the one rival that got in make seven.
    EXPECT_EQ(pool.Size(), kThreads + 1);
}

// Gives each test its own chain, store and pool at the tip of the mature chain. The chain is a
// copy, so blocks connected here never reach the shared one. Members are set up in the order
// written and destroyed in reverse: the chain and the directory name need the members above them,
// and the store goes before the temporary directory it writes to.
class MempoolBlockUpdate : public ::testing::Test {
  protected:
    void SetUp() override { test::OpenWithGenesis(store_, dir_, chain_); }

    // The block's own time stands for the current time, so the outcome does not depend on the
    // clock.
    AcceptBlockResult Accept(const Block& block) { return store_.AcceptBlock(chain_, pool_, block, block.header.time); }
    void Admit(const std::vector<Transaction>& txs) {
        for (const Transaction& tx : txs) ASSERT_EQ(pool_.AcceptTransaction(tx, chain_, chainMutex_), M::Accepted);
    }

    const test::MatureChain& mature_ = test::SharedMatureChain();
    ChainState chain_ = mature_.chain;
    test::TempDir tmp_;
    std::string dir_ = tmp_.Sub("chain");
    ChainStore store_;
    std::mutex chainMutex_;
    Mempool pool_{kNodeMempoolLimits};
    const Bytes burn_ = test::BurnScript();
};

TEST_F(MempoolBlockUpdate, ConnectedBlockDropsConfirmedAndConflictingEntriesAndTemplatesTakeTheRest) {
    const Transaction a = Spend(0);
    const Transaction c = Spend(1);
    const Transaction e = Spend(2);
    Admit({a, c, e});
    // The block confirms the first spend itself and takes the second one's coin with a different
    // transaction, so one entry leaves as confirmed and the other as conflicting.
    const Block x = test::MakeNextBlock(chain_, {.payoutScript = burn_, .transactions = {a, Spend(1, 2000)}});
    ASSERT_EQ(Accept(x), AcceptBlockResult::Connected);
    EXPECT_EQ(PoolView(pool_, {a, c, e}), (PoolView{1, SerializeTransaction(e).size(), {false, false, true}}));

    // A block that spends e's coin but reaches the chain without the pool: e stays pooled until the next
    // reorganisation, and templates leave it out.
    const Transaction f = Spend(3, 1000);
    const Transaction g = Spend(4, 3000);
    Admit({f, g});
    const Block y = test::MakeNextBlock(chain_, {.payoutScript = burn_, .transactions = {Spend(2, 2000)}});
    ASSERT_EQ(store_.AcceptBlock(chain_, y, y.header.time), AcceptBlockResult::Connected);
    EXPECT_EQ(pool_.Size(), 3u);

    // Starts with one empty entry, so the comparison below also shows that the selection replaces
    // what the vector held.
    std::vector<TemplateEntry> selected(1);
    ASSERT_TRUE(pool_.SelectTemplateTransactions(chain_, selected));
    std::vector<TemplateEntry> expected = {
        {f, ComputeTxid(f), 1000, SerializeTransaction(f).size()},
        {g, ComputeTxid(g), 3000, SerializeTransaction(g).size()},
    };
    // The selection comes in order of txid, which is not known in advance, so the expected pair is
    // put in that order here.
    if (expected[1].txid < expected[0].txid) std::swap(expected[0], expected[1]);
    EXPECT_EQ(selected, expected);
    EXPECT_TRUE(pool_.Contains(ComputeTxid(e)));

    // The template built from them is a block the chain accepts, and its transactions leave the pool.
    NextBlockContext context;
    ASSERT_TRUE(chain_.GetNextBlockContext(context));
    BlockTemplate made;
    ASSERT_TRUE(AssembleBlockTemplate(context, test::TestOwnerScript(), context.minTime, selected, made));
    ASSERT_EQ(made.entries.size(), 2u);
    // The template puts the spend with the fee of 3000 before the one with 1000, whichever of them
    // the selection listed first.
    EXPECT_EQ(made.entries[0].txid, ComputeTxid(g));
    EXPECT_EQ(made.fees, 4000u);
    // The mature chain ends at 100 and two blocks were added, so the template is for height 103;
    // its coinbase takes the subsidy and the fees of 1000 and 3000.
    EXPECT_EQ(made.coinbaseValue, BlockSubsidy(103, RegtestParams()) + 4000);
    // The nonce is searched for last, since the proof of work covers the finished header.
    ASSERT_TRUE(test::GrindNonce(made.block.header));
    ASSERT_EQ(Accept(made.block), AcceptBlockResult::Connected);
    EXPECT_EQ(chain_.TipHeight(), 103u);
    EXPECT_EQ(PoolView(pool_, {e, f, g}), (PoolView{1, SerializeTransaction(e).size(), {true, false, false}}));
    test::ExpectStoreInvariants(store_);
}

TEST_F(MempoolBlockUpdate, ReorganisationOffersDisconnectedTransactionsLowestBlockFirst) {
    // Room for two entries, so that the order of re-admission shows.
    Mempool pool({.maxCount = 2, .maxTotalBytes = kNodeMempoolLimits.maxTotalBytes, .maxTxSize = 262144});
    // The fixture's own Accept passes pool_, so this test needs its own way to hand blocks to the
    // two-entry pool.
    const auto AcceptInto = [&](const Block& block) {
        return store_.AcceptBlock(chain_, pool, block, block.header.time);
    };
    const Transaction d1 = Spend(0);
    const Transaction d2 = Spend(1);
    const Transaction p = Spend(2);
    const Transaction q = Spend(3);
    const Transaction qRival = Spend(3, 2000);
    const std::vector<Transaction> all = {d1, d2, p, q, qRival};

    const Block l1 = test::MakeNextBlock(chain_, {.payoutScript = burn_, .transactions = {d1}});
    ASSERT_EQ(AcceptInto(l1), AcceptBlockResult::Connected);
    const Block l2 = test::InLowerHalf([&](const Bytes& payout) {
        return test::MakeNextBlock(chain_, {.payoutScript = payout, .transactions = {d2}});
    });
    ASSERT_EQ(AcceptInto(l2), AcceptBlockResult::Connected);
    // Admitted only after the second block is connected, these two fill the pool, so anything that
    // comes back later needs a place to be freed first.
    for (const Transaction& tx : {p, q}) ASSERT_EQ(pool.AcceptTransaction(tx, chain_, chainMutex_), M::Accepted);

    // A longer branch from height 100 whose first block spends q's coin another way.
    const Block s1 = test::MakeBlock(chain_, BlockHash(mature_.blocks.back()),
                                     {.payoutScript = test::BurnScript(0x5e), .transactions = {qRival}});
    ASSERT_EQ(AcceptInto(s1), AcceptBlockResult::Connected);
    const Block s2 = test::RivalAbove(chain_, BlockHash(s1), BlockHash(l2));
    ASSERT_EQ(AcceptInto(s2), AcceptBlockResult::Connected);
    // The second block of the branch reaches the same height of 102 and is made so that the tip
    // stays. Both old blocks are therefore abandoned in a single step when the third arrives.
    ASSERT_EQ(chain_.TipHash(), BlockHash(l2));
    const Block s3 = test::InLowerHalf(
        [&](const Bytes& payout) { return test::MakeBlock(chain_, BlockHash(s2), {.payoutScript = payout}); });
    ASSERT_EQ(AcceptInto(s3), AcceptBlockResult::Connected);
    ASSERT_EQ(chain_.TipHash(), BlockHash(s3));
    // q conflicts with the new branch; p is still valid; d1 comes back before d2, which finds the pool full.
    EXPECT_EQ(PoolView(pool, all).holds, (std::vector<bool>{true, false, true, false, false}));
    // Only what went back is there to announce, and only once.
    EXPECT_EQ(pool.TakeReadmittedTransactions(), std::vector<Transaction>{d1});
    // Taking the list empties it, so a second call finds nothing to announce again.
    EXPECT_TRUE(pool.TakeReadmittedTransactions().empty());

    // A reorganisation back whose write fails leaves the pool alone.
    const Block t1 = test::RivalAbove(chain_, BlockHash(l2), BlockHash(s3));
    // This block at 103 only draws level with the tip, so the switch back is left to the next one
    // at 104.
    ASSERT_EQ(AcceptInto(t1), AcceptBlockResult::Connected);
    const Block t2 = test::MakeBlock(chain_, BlockHash(t1));
    const PoolView before(pool, all);
    // With the store closed the block cannot be written. The switch must then fail as a whole,
    // with the pool and the tip as they were.
    store_.Close();
    EXPECT_EQ(AcceptInto(t2), AcceptBlockResult::PersistFailed);
    EXPECT_EQ(PoolView(pool, all), before);
    EXPECT_EQ(chain_.TipHash(), BlockHash(s3));
    // The same directory is opened again, so the blocks stored earlier are there and the very
    // block that failed can be offered a second time.
    ASSERT_TRUE(store_.Open(dir_));
    // Stored now: d1 and d2 are confirmed again, and the abandoned branch's spend of q's coin is offered.
    ASSERT_EQ(AcceptInto(t2), AcceptBlockResult::Connected);
    // The rival for the fourth coin was confirmed only on the abandoned branch, so it can return
    // to the pool; the place is free because the first spend is confirmed again and leaves.
    EXPECT_EQ(PoolView(pool, all).holds, (std::vector<bool>{false, false, true, false, true}));
    EXPECT_EQ(pool.TakeReadmittedTransactions(), std::vector<Transaction>{qRival});

    // An abandoned block the store lacks: the pool cannot be brought in line and is emptied, the block is
    // still connected and stored.
    const Block memoryOnly =
        test::InLowerHalf([&](const Bytes& payout) { return test::MakeNextBlock(chain_, {.payoutScript = payout}); });
    // Connected to the chain directly, past the store, so the tip at 105 is a block that exists
    // only in memory.
    ASSERT_EQ(test::Connect(chain_, memoryOnly), ValidationCode::Valid);
    const Block v1 = test::RivalAbove(chain_, BlockHash(t2), BlockHash(memoryOnly));
    ASSERT_EQ(AcceptInto(v1), AcceptBlockResult::Connected);
    // The rival at 105 does not move the tip, so nothing is abandoned yet and both entries are
    // still there.
    EXPECT_EQ(pool.Size(), 2u);
    const Block v2 = test::MakeBlock(chain_, BlockHash(v1));
    // At 106 the branch wins, and bringing the pool in line would need the transactions of the
    // abandoned block, which the store cannot supply.
    ASSERT_EQ(AcceptInto(v2), AcceptBlockResult::Connected);
    EXPECT_EQ(chain_.TipHash(), BlockHash(v2));
    EXPECT_EQ(pool.Size(), 0u);
    EXPECT_EQ(pool.TotalBytes(), 0u);
    EXPECT_TRUE(pool.TakeReadmittedTransactions().empty());
    Bytes stored;
    // Only the presence of the block is checked: the pool's loss must not have kept it from being
    // written.
    EXPECT_TRUE(store_.ReadBlock(BlockHash(v2), stored));
}

}  // namespace
}  // namespace tovu
