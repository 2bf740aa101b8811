// Block template assembly on hand-made candidates: the coinbase at the next height, the context and clock
// checks, the fee-rate order, skipped candidates and the block's size and count caps.
#include "node/chain/block_template.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "core/amount.h"
#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "core/transaction_check.h"
#include "node/chain/chain_state.h"
#include "tests/support/fixtures.h"
#include "tests/support/regtest_chain.h"

namespace tovu {
namespace {

// Script length of one filler output in EntryOfSize.
constexpr uint64_t kScriptChunk = 10000;

// Builds a transaction with one input that spends no coin of the chain. Assembly is given only the
// context and the candidates, so it cannot look the coin up, and the blocks made with such entries
// are never connected.
Transaction Unsigned(uint32_t tag, std::vector<TxOutput> outputs, uint64_t fee) {
    Transaction tx;
    Hash256 prev{};
    // The tag fills the first four bytes of the spent txid and the rest stay zero, so different
    // tags spend different outputs and give different txids.
    std::memcpy(prev.data(), &tag, sizeof tag);
    tx.inputs.push_back(TxInput{prev, 0, 0xffffffff});
    tx.outputs = std::move(outputs);
    tx.fee = fee;
    return tx;
}

// An entry whose figures match its transaction; about 100 bytes.
TemplateEntry Entry(uint32_t tag, uint64_t fee) {
    Transaction tx = Unsigned(tag, {TxOutput{1, Bytes(32, 0xc1)}}, fee);
    // The txid and the size must be taken before the return, which moves the transaction away.
    const Hash256 txid = ComputeTxid(tx);
    const uint64_t size = SerializeTransaction(tx).size();
    return TemplateEntry{std::move(tx), txid, fee, size};
}

// An entry of exactly `size` bytes (at least 11000), made of outputs with long scripts.
TemplateEntry EntryOfSize(uint32_t tag, uint64_t fee, uint64_t size) {
    // Whole chunks are added while another one still leaves room, then the last script takes up
    // the difference.
    std::vector<TxOutput> outputs;
    // Measures the whole transaction with one more output. It refers to the outputs by reference,
    // so each call sees the chunks added so far.
    const auto SizeWith = [&](size_t lastScript) {
        std::vector<TxOutput> all = outputs;
        all.push_back(TxOutput{1, Bytes(lastScript, 0xc2)});
        return SerializeTransaction(Unsigned(tag, all, fee)).size();
    };
    while (SizeWith(kScriptChunk) + kScriptChunk < size) outputs.push_back(TxOutput{1, Bytes(kScriptChunk, 0xc2)});
    // From 300 bytes up, each further script byte must add exactly one byte to the transaction, or
    // the size check below fails; the length is already past what one byte can hold. If the base
    // is 5000 bytes short of the wanted size, the last script gets 5300 bytes.
    const uint64_t base = SizeWith(300);
    EXPECT_LE(base, size);
    outputs.push_back(TxOutput{1, Bytes(300 + (size - base), 0xc2)});
    // SizeWith must not be called after this, as the outputs it refers to have been moved out.
    Transaction tx = Unsigned(tag, std::move(outputs), fee);
    EXPECT_EQ(SerializeTransaction(tx).size(), size);
    const Hash256 txid = ComputeTxid(tx);
    return TemplateEntry{std::move(tx), txid, fee, size};
}

// Each test gets a fresh chain with only its genesis block and the context for the block after it.
// Tests that need a bad context change a copy.
class BlockTemplateTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(chain_.GetNextBlockContext(context_)); }

    uint64_t Subsidy() const { return BlockSubsidy(context_.nextHeight, RegtestParams()); }
    // The list is not const because assembly sorts it in place, and several tests check that order
    // afterwards. The clock equals the minimum time, so it plays no part in those tests.
    bool Assemble(std::vector<TemplateEntry>& candidates, BlockTemplate& out) const {
        return AssembleBlockTemplate(context_, payout_, context_.minTime, candidates, out);
    }

    ChainState chain_ = test::NewRegtestChain();
    NextBlockContext context_;
    const Bytes payout_ = test::BurnScript(0x3c);
};

TEST_F(BlockTemplateTest, CoinbaseOnlyTemplatePaysTheSubsidyAtTheNextHeightAndConnects) {
    // 40 seconds later than the minimum, so that the header time and the template's minTime cannot
    // be mistaken for each other below.
    const uint64_t now = context_.minTime + 40;
    BlockTemplate withoutList;
    // The form without a candidate list must give the same block as an empty list.
    ASSERT_TRUE(AssembleBlockTemplate(context_, payout_, now, withoutList));
    std::vector<TemplateEntry> none;
    BlockTemplate withEmptyList;
    ASSERT_TRUE(AssembleBlockTemplate(context_, payout_, now, none, withEmptyList));
    EXPECT_EQ(withEmptyList.block, withoutList.block);

    const BlockTemplate& t = withoutList;
    EXPECT_EQ(t.height, 1u);
    EXPECT_EQ(t.minTime, context_.minTime);
    EXPECT_EQ(t.fees, 0u);
    EXPECT_EQ(t.coinbaseValue, Subsidy());
    EXPECT_TRUE(t.entries.empty());
    ASSERT_EQ(t.block.transactions.size(), 1u);
    const Transaction& coinbase = t.block.transactions[0];
    EXPECT_EQ(coinbase.fee, 1u);
    EXPECT_EQ(coinbase.outputs, (std::vector<TxOutput>{TxOutput{Subsidy(), payout_}}));
    EXPECT_TRUE(IsValidCoinbase(coinbase, 1));
    EXPECT_EQ(coinbase.cargo, EncryptedNote{});
    const BlockHeader& h = t.block.header;
    EXPECT_EQ(h.version, 1u);
    EXPECT_EQ(h.previousBlockHash, chain_.TipHash());
    EXPECT_EQ(h.merkleRoot, MerkleRoot(t.block.transactions));
    EXPECT_EQ(h.time, now);
    EXPECT_EQ(h.bits, context_.requiredBits);
    EXPECT_EQ(h.nonce, 0u);
    EXPECT_EQ(h.mergeMiningFormat, 0u);
    EXPECT_EQ(h.mergeMiningCommitment, Hash256{});
    EXPECT_FALSE(t.block.extension.HasContent());

    // Only the nonce is missing.
    Block solved = t.block;
    ASSERT_TRUE(test::GrindNonce(solved.header));
    // Grinding changes the nonce in a copy of the header, and the chain then accepts the block as
    // it stands, so its root, bits, parent and coinbase were already right. The clock is the one
    // the header time was taken from.
    EXPECT_EQ(chain_.ProcessBlock(solved, now), ValidationCode::Valid);
}

TEST_F(BlockTemplateTest, RefusesAnInconsistentContextAWrongPayoutAndALateClock) {
    // The defaults describe a refused case with a good payout length and clock, so a row states
    // only what differs from that.
    struct Case {
        const char* name;
        std::function<void(NextBlockContext&)> change;
        size_t payoutBytes = 32;
        int64_t clock = 0;  // relative to minTime
        bool ok = false;
        int64_t headerTime = 0;  // relative to minTime, when ok
    };
    // Adding 1 to this wraps to 0, so neither a next height nor a minimum time can follow from it.
    const uint64_t kMax = ~uint64_t{0};
    // The header takes the later of the clock and minTime: with the clock 7200 s behind it gets
    // minTime, with the clock 90 s ahead it gets the clock. At 7201 s behind, even the earliest
    // allowed time would lie too far in the future, so there is no template.
    const Case cases[] = {
        {"consistent", nullptr, 32, 0, true, 0},
        {"clock 7200 s behind minTime", nullptr, 32, -7200, true, 0},
        {"clock later than minTime", nullptr, 32, 90, true, 90},
        {"clock 7201 s behind minTime", nullptr, 32, -7201},
        {"payout of 31 bytes", nullptr, 31},
        {"payout of 33 bytes", nullptr, 33},
        {"next height 0", [](NextBlockContext& c) { c.nextHeight = 0; }},
        {"next height not tip + 1", [](NextBlockContext& c) { c.nextHeight = 2; }},
        {"tip height all ones", [&](NextBlockContext& c) { c.tipHeight = kMax; }},
        {"median time all ones", [&](NextBlockContext& c) { c.medianTimePast = kMax; }},
        {"min time not median + 1", [](NextBlockContext& c) { c.minTime += 1; }},
        {"no required bits", [](NextBlockContext& c) { c.requiredBits = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NextBlockContext context = context_;
        // The rows with nullptr hold an empty function, and calling one throws.
        if (c.change) c.change(context);
        BlockTemplate out;
        // A value no context here would give, to show whether a failed call wrote to the template.
        out.height = 77;
        // The negative offset is converted to unsigned, and the sum wraps round to the right
        // earlier time.
        const uint64_t now = context_.minTime + c.clock;
        const bool ok = AssembleBlockTemplate(context, Bytes(c.payoutBytes, 0x3c), now, out);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(out.block.header.time, context_.minTime + c.headerTime);
        } else {
            EXPECT_EQ(out.height, 77u) << "written on failure";
            EXPECT_TRUE(out.block.transactions.empty());
        }
    }
}

TEST(CompareTemplateEntries, OrdersByFeePerByteThenBySmallerTxid) {
    // These entries carry no transaction; the order has to follow from fee, size and txid alone.
    const auto E = [](uint64_t fee, uint64_t size, uint8_t firstTxidByte) {
        TemplateEntry e;
        e.fee = fee;
        e.size = size;
        e.txid.fill(0x50);
        e.txid[0] = firstTxidByte;
        return e;
    };
    struct Case {
        const char* name;
        TemplateEntry a, b;
        bool aFirst;
    };
    // Rates are compared by cross products, without division: 600 * 500 = 300000 beats 1000 * 200
    // = 200000, and 100 * 100 equals 200 * 50, so the txid decides. In the large case the first
    // rate is higher by a tiny margin while its txid is larger, so a product that was cut off or
    // rounded to a tie would give the wrong answer. The last row matters because std::sort needs
    // an order in which nothing precedes itself.
    const Case cases[] = {
        {"3 per byte before 2 per byte", E(600, 200, 9), E(1000, 500, 1), true},
        {"2 per byte after 3 per byte", E(1000, 500, 1), E(600, 200, 9), false},
        {"equal rate, smaller txid first", E(100, 50, 1), E(200, 100, 2), true},
        {"equal rate, larger txid last", E(100, 50, 0xf0), E(200, 100, 0x10), false},
        {"products above 64 bits", E(MAX_MONEY - 1, 262143, 9), E(MAX_MONEY, 262144, 1), true},
        {"an entry does not precede itself", E(5, 5, 5), E(5, 5, 5), false},
    };
    for (const Case& c : cases) EXPECT_EQ(CompareTemplateEntries(c.a, c.b), c.aFirst) << c.name;
}

TEST_F(BlockTemplateTest, SkipsCandidatesThatDoNotMatchTheirTransactionAndKeepsWalking) {
    // The entries are of about the same size, so the fees set the order. The three faulty ones lie
    // between the two good ones, which shows that the walk goes on after each of them.
    const TemplateEntry best = Entry(1, 5000);
    TemplateEntry wrongSize = Entry(2, 4000);
    ++wrongSize.size;
    TemplateEntry wrongTxid = Entry(3, 3500);
    wrongTxid.txid[5] ^= 1;
    TemplateEntry sizeZero = Entry(4, 3000);
    sizeZero.size = 0;
    const TemplateEntry last = Entry(5, 1000);
    // Handed over with the lowest fee first, so the result depends on the sorting.
    std::vector<TemplateEntry> candidates = {last, sizeZero, wrongTxid, wrongSize, best};

    BlockTemplate t;
    ASSERT_TRUE(Assemble(candidates, t));
    EXPECT_EQ(t.entries, (std::vector<TemplateEntry>{best, last}));
    ASSERT_EQ(t.block.transactions.size(), 3u);
    EXPECT_EQ(t.block.transactions[1], best.transaction);
    EXPECT_EQ(t.block.transactions[2], last.transaction);
    // 5000 + 1000; the fees of the skipped entries must not reach the coinbase.
    EXPECT_EQ(t.fees, 6000u);
    EXPECT_EQ(t.coinbaseValue, Subsidy() + 6000);
    EXPECT_EQ(t.block.transactions[0].outputs[0].value, t.coinbaseValue);
    EXPECT_EQ(t.block.header.merkleRoot, MerkleRoot(t.block.transactions));
    // The caller's own list was sorted, with the skipped entries still taking part in the order.
    EXPECT_TRUE(std::is_sorted(candidates.begin(), candidates.end(), CompareTemplateEntries));
}

// An entry of fee 0 and size 0 ties with every entry under the cross products, so sorting with it mixed in had
// no strict order to follow and put lower fee rates before higher ones.
TEST_F(BlockTemplateTest, EntriesWithoutFeeOrSizeDoNotDisturbTheFeeRateOrder) {
    std::vector<TemplateEntry> candidates;
    std::vector<TemplateEntry> rated;
    // 200 entries with fees from 1000 to 2393, and one without fee or size after every tenth,
    // starting with the first: 20 in all, spread through the list.
    for (uint32_t i = 0; i < 200; ++i) {
        rated.push_back(Entry(i, 1000 + 7 * i));
        candidates.push_back(rated.back());
        if (i % 10 == 0) {
            // The offset keeps these tags apart from those of the rated entries, so no two entries
            // share a txid.
            TemplateEntry none = Entry(100000 + i, 0);
            none.size = 0;
            candidates.push_back(none);
        }
    }
    // Without the empty entries the comparison is a strict order, so this gives the sequence to
    // expect.
    std::sort(rated.begin(), rated.end(), CompareTemplateEntries);

    BlockTemplate t;
    ASSERT_TRUE(Assemble(candidates, t));
    EXPECT_TRUE(t.entries == rated);
    // In the caller's list the 200 rated entries come first in order, and the 20 others follow
    // behind them.
    EXPECT_TRUE(std::equal(rated.begin(), rated.end(), candidates.begin()));
    EXPECT_TRUE(std::all_of(candidates.begin() + rated.size(), candidates.end(),
                            [](const TemplateEntry& e) { return e.fee == 0 && e.size == 0; }));
}

TEST_F(BlockTemplateTest, FeesStopAtTheMoneyLimit) {
    // Subsidy plus this fee is exactly MAX_MONEY. The next entry by rate would go one unit over
    // and is left out, while the free one adds nothing to the sum and still gets in.
    const TemplateEntry exact = Entry(1, MAX_MONEY - Subsidy());
    const TemplateEntry oneMore = Entry(2, 1);
    const TemplateEntry free = Entry(3, 0);
    std::vector<TemplateEntry> candidates = {free, oneMore, exact};
    BlockTemplate t;
    ASSERT_TRUE(Assemble(candidates, t));
    EXPECT_EQ(t.entries, (std::vector<TemplateEntry>{exact, free}));
    EXPECT_EQ(t.coinbaseValue, MAX_MONEY);
}

TEST_F(BlockTemplateTest, LeavesOutWhatWouldOverflowTheBlockButFillsItToTheLastByte) {
    BlockTemplate empty;
    ASSERT_TRUE(AssembleBlockTemplate(context_, payout_, context_.minTime, empty));
    // Header, count and coinbase together. Adding two transactions must not lengthen any of these,
    // or the sum below would miss the limit.
    const uint64_t coinbaseOnly = SerializeBlock(empty.block).size();

    // Two candidates that leave exactly room for one more byte-exact candidate; one a byte larger does not fit,
    // a smaller one after it does.
    const TemplateEntry big = EntryOfSize(1, 3000000, 1200000);
    // The fee rates set the order of the walk: the first candidate pays 2.5 per byte, this one
    // about 1.67, and the exact fit, with a fee of 1, comes last.
    const TemplateEntry tooBig = EntryOfSize(2, 2000000, 1200000);
    const uint64_t room = kMaxBlockBytes - coinbaseOnly - big.size;
    // One byte more than is left, so it must be skipped without ending the walk.
    const TemplateEntry overByOne = EntryOfSize(3, 1000000, room + 1);
    const TemplateEntry exactFit = EntryOfSize(4, 1, room);
    std::vector<TemplateEntry> candidates = {exactFit, overByOne, tooBig, big};
    BlockTemplate t;
    ASSERT_TRUE(Assemble(candidates, t));
    EXPECT_EQ(t.entries, (std::vector<TemplateEntry>{big, exactFit}));
    // The limit itself is allowed; only a block above it is too large.
    EXPECT_EQ(SerializeBlock(t.block).size(), kMaxBlockBytes);
}

TEST_F(BlockTemplateTest, StopsAtTenThousandTransactions) {
    std::vector<TemplateEntry> candidates;
    // Distinct tags and rising fees, so the best entries stand at the end of the unsorted list.
    for (uint32_t i = 0; i < 12000; ++i) candidates.push_back(Entry(i, 1000 + i));
    BlockTemplate t;
    ASSERT_TRUE(Assemble(candidates, t));
    // The coinbase counts towards the limit, which leaves 9999 places for candidates.
    ASSERT_EQ(t.block.transactions.size(), kMaxBlockTransactions);
    // The highest fees, in sorted order.
    const std::vector<TemplateEntry> expected(candidates.begin(), candidates.begin() + kMaxBlockTransactions - 1);
    EXPECT_TRUE(t.entries == expected);
    // The last entry added, with i = 11999, pays 12999 and must now be first.
    EXPECT_EQ(t.entries.front().fee, 1000u + 11999);
    // 9999 entries of about 100 bytes come to roughly 1 MB, so here the count ends the walk and
    // not the size.
    EXPECT_LE(SerializeBlock(t.block).size(), kMaxBlockBytes);
}

}  // namespace
}  // namespace tovu
