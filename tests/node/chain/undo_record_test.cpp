/*
 * Exercises the byte form of undo records and the coin map changes they drive. Sample records are
 * written to bytes and read back, then damaged byte by byte or built by hand to find what the
 * reader refuses. The same sample next drives a view that moves a coin map forward or backward and
 * can take the change back. The last test fills a record and a coin map together through one call.
 * A refused call is expected to leave its output as it was, which is why many checks compare state
 * before and after.
 */
#include "node/chain/undo_record.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/amount.h"
#include "core/bytes.h"
#include "node/chain/chain_state.h"
#include "node/chain/coins_view.h"
#include "tests/support/hex.h"

namespace tovu {
namespace {

// Every txid byte is the fill, so points sort by fill. Tests rely on this to know which coin comes
// first in a map.
OutPoint Point(uint8_t fill, uint32_t index = 0) {
    OutPoint p;
    p.txid.fill(fill);
    p.index = index;
    return p;
}

// The script is scriptBytes copies of 0xc1. The default is not empty, which the refusal case that
// flips script[0] depends on.
Coin MakeCoin(uint64_t value, uint64_t height = 7, bool coinbase = false, size_t scriptBytes = 32) {
    return Coin{TxOutput{value, Bytes(scriptBytes, 0xc1)}, height, coinbase};
}

// The 0x11 coin is inserted second but sorts first, so it is written first. Its empty script and
// its place at the front fix the byte offsets used in ReaderRefusals; changing either moves them.
// Its value is MAX_MONEY, the highest the round trip shows to be accepted.
UndoRecord SampleRecord() {
    UndoRecord record;
    record.spent[Point(0x22, 1)] = MakeCoin(500, 3, true);
    record.spent[Point(0x11, 4)] = MakeCoin(MAX_MONEY, 0, false, 0);
    record.created[Point(0x33)] = MakeCoin(900, 9);
    return record;
}

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
Bytes Written(const UndoRecord& record) {
    Bytes out;
    EXPECT_TRUE(WriteUndoRecord(record, out));
    return out;
}

TEST(UndoRecordBytes, EmptyRecordIsNineBytes) {
    const Bytes bytes = Written(UndoRecord{});
    // One version byte plus two four-byte counts of zero: 1 + 4 + 4 = 9.
    EXPECT_EQ(bytes, test::Hex("010000000000000000"));
    // Starts filled, so the comparison below also shows that reading replaces old contents instead
    // of merging into them.
    UndoRecord back = SampleRecord();
    ASSERT_TRUE(ReadUndoRecord(bytes, back));
    EXPECT_EQ(back, UndoRecord{});
}

TEST(UndoRecordBytes, CoinRecordLayoutAndRoundTrip) {
    UndoRecord record;
    // Each number has distinct bytes, so a swapped byte order would show: index 0x01020304 is
    // expected as 04030201.
    record.created[Point(0xab, 0x01020304)] = Coin{TxOutput{0x1122334455, Bytes{0xde, 0xad}}, 0x0a0b, true};
    const Bytes bytes = Written(record);
    // Version, spent count 0, created count 1, then txid, index, value, script length, script, height, flag.
    std::string txid;
    for (int i = 0; i < 32; ++i) txid += "ab";
    const std::string expected =
        "01"
        "00000000"
        "01000000" +
        txid +
        "04030201"
        "5544332211000000"
        "02000000"
        "dead"
        "0b0a000000000000"
        "01";
    EXPECT_EQ(HexEncode(bytes), expected);

    const UndoRecord sample = SampleRecord();
    UndoRecord back;
    ASSERT_TRUE(ReadUndoRecord(Written(sample), back));
    EXPECT_EQ(back, sample);
}

TEST(UndoRecordBytes, ScriptLengthLimitOnWrite) {
    Bytes out;
    EXPECT_TRUE(WriteUndoCoin(out, Point(1), MakeCoin(1, 0, false, 0)));
    EXPECT_EQ(out.size(), kUndoCoinFixedBytes);

    UndoRecord record;
    record.created[Point(1)] = MakeCoin(1, 0, false, kMaxUndoScriptBytes);
    EXPECT_EQ(Written(record).size(), 9 + kUndoCoinFixedBytes + kMaxUndoScriptBytes);

    // Same key as before, so the record still holds one coin and only the script length, now one
    // past the limit, can cause the refusal.
    record.created[Point(1)] = MakeCoin(1, 0, false, kMaxUndoScriptBytes + 1);
    Bytes untouched{0x42};
    EXPECT_FALSE(WriteUndoRecord(record, untouched));
    EXPECT_EQ(untouched, Bytes{0x42});
}

TEST(UndoRecordBytes, WriterRefusesTopBitValuesAndOversizedRecords) {
    Bytes out;
    EXPECT_FALSE(WriteUndoCoin(out, Point(1), MakeCoin(uint64_t{1} << 63)));
    EXPECT_TRUE(out.empty());

    // Nine maximal scripts pass 16 MiB on the eighth coin.
    UndoRecord record;
    // Nine different fills give nine separate keys. The first coins fit, so the empty output
    // afterwards shows that no partial record is left behind.
    for (uint8_t i = 0; i < 9; ++i) record.spent[Point(i)] = MakeCoin(1, 0, false, kMaxUndoScriptBytes);
    EXPECT_FALSE(WriteUndoRecord(record, out));
    EXPECT_TRUE(out.empty());

    // Leaves room for exactly one coin with an empty script. The limit counts the whole buffer and
    // is inclusive: the first coin lands on it, the second is refused.
    out.assign(kMaxUndoRecordBytes - kUndoCoinFixedBytes, 0);
    EXPECT_TRUE(WriteUndoCoin(out, Point(1), MakeCoin(1, 0, false, 0)));
    EXPECT_EQ(out.size(), kMaxUndoRecordBytes);
    EXPECT_FALSE(WriteUndoCoin(out, Point(2), MakeCoin(1, 0, false, 0)));
    EXPECT_EQ(out.size(), kMaxUndoRecordBytes);
}

TEST(UndoRecordBytes, ReaderRefusals) {
    const Bytes good = Written(SampleRecord());
    // Offsets into the first spent coin record (the one with the empty script), which starts at byte 5.
    constexpr size_t kFirstValue = 5 + 36;
    // Txid 32, index 4, value 8, script length 4, no script bytes and height 8 add up to 56, so
    // the flag is at byte 61.
    constexpr size_t kFirstFlag = 5 + 56;
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
    };
    const Case cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }},
        {"version 2", [](Bytes& b) { b[0] = 2; }},
        {"trailing byte", [](Bytes& b) { b.push_back(0); }},
        {"truncated by one", [](Bytes& b) { b.pop_back(); }},
        {"only the version", [](Bytes& b) { b.resize(1); }},
        {"no created count", [](Bytes& b) { b = test::Hex("0100000000"); }},
        {"flag byte 2", [](Bytes& b) { b[kFirstFlag] = 2; }},
        {"value MAX_MONEY + 1",
         [](Bytes& b) {
             // WriteU64 appends, so the value is encoded apart and then copied over the eight
             // bytes in place, keeping the record's length.
             Bytes value;
             WriteU64(value, MAX_MONEY + 1);
             std::copy(value.begin(), value.end(), b.begin() + kFirstValue);
         }},
        {"count one above the list limit",
         [](Bytes& b) {
             b = test::Hex("01");
             WriteU32(b, static_cast<uint32_t>(kMaxUndoListCoins + 1));
             b.resize(b.size() + 1000, 0);
         }},
        {"above 16 MiB", [](Bytes& b) { b.resize(kMaxUndoRecordBytes + 1, 0); }},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        c.change(bytes);
        UndoRecord out = SampleRecord();
        // Makes the target differ from what the good bytes decode to. Otherwise a reader that
        // stored its result before noticing, say, the trailing byte would go undetected.
        out.created.clear();
        const UndoRecord before = out;
        EXPECT_FALSE(ReadUndoRecord(bytes, out)) << c.name;
        EXPECT_EQ(out, before) << c.name;
    }
}

TEST(UndoRecordBytes, OneOutpointTwiceInAListIsRefusedOnceInEachIsNot) {
    const Coin coin = MakeCoin(5);
    Bytes list;
    ASSERT_TRUE(WriteUndoCoin(list, Point(9), coin));
    ASSERT_TRUE(WriteUndoCoin(list, Point(9), coin));

    // Built by hand, because the record's maps cannot hold one outpoint twice.
    Bytes twice{kUndoRecordVersion};
    WriteU32(twice, 2);
    twice.insert(twice.end(), list.begin(), list.end());
    WriteU32(twice, 0);
    UndoRecord out;
    EXPECT_FALSE(ReadUndoRecord(twice, out));

    // Uniqueness is per list: the same outpoint may be both spent and created.
    UndoRecord each;
    each.spent[Point(9)] = coin;
    each.created[Point(9)] = coin;
    ASSERT_TRUE(ReadUndoRecord(Written(each), out));
    EXPECT_EQ(out, each);
}

TEST(UndoRecordBytes, ReaderAcceptsAnyCoinOrder) {
    Bytes bytes{kUndoRecordVersion};
    WriteU32(bytes, 2);
    // Written in descending order, the reverse of what a map would give; after reading, 0x10 is
    // first again.
    ASSERT_TRUE(WriteUndoCoin(bytes, Point(0x20), MakeCoin(2)));
    ASSERT_TRUE(WriteUndoCoin(bytes, Point(0x10), MakeCoin(1)));
    WriteU32(bytes, 0);
    UndoRecord out;
    ASSERT_TRUE(ReadUndoRecord(bytes, out));
    ASSERT_EQ(out.spent.size(), 2u);
    EXPECT_EQ(out.spent.begin()->first, Point(0x10));
}

// Lets a braced list appear inside the EXPECT macros, where the call's parentheses keep its commas
// from splitting the macro arguments.
CoinMap CoinsWith(std::initializer_list<std::pair<const OutPoint, Coin>> coins) { return CoinMap(coins); }

TEST(CoinsViewApply, ForwardSpendsAndCreatesAndRollsBackExactly) {
    const UndoRecord record = SampleRecord();
    CoinMap coins = record.spent;
    // A coin the record does not mention, which has to survive both applying and rolling back.
    coins[Point(0x44)] = MakeCoin(1);
    const CoinMap before = coins;

    CoinsView view(record, true);
    ASSERT_TRUE(view.Apply(coins));
    EXPECT_EQ(coins, CoinsWith({{Point(0x33), MakeCoin(900, 9)}, {Point(0x44), MakeCoin(1)}}));
    EXPECT_FALSE(view.Apply(coins)) << "a view applies once";
    view.Rollback(coins);
    EXPECT_EQ(coins, before);
    EXPECT_FALSE(view.Applied());
    // With nothing applied, a second rollback does nothing.
    view.Rollback(coins);
    EXPECT_EQ(coins, before);
}

TEST(CoinsViewApply, RefusalsLeaveTheCoinMapUnchanged) {
    const UndoRecord record = SampleRecord();
    struct Case {
        const char* name;
        bool forward;
        std::function<void(CoinMap&)> change;
    };
    const Case cases[] = {
        {"spent coin differs only in height", true, [](CoinMap& c) { c[Point(0x22, 1)].height = 4; }},
        {"spent coin differs only in coinbase flag", true, [](CoinMap& c) { c[Point(0x22, 1)].coinbase = false; }},
        {"spent coin differs only in script", true, [](CoinMap& c) { c[Point(0x22, 1)].output.script[0] ^= 1; }},
        {"spent coin missing", true, [](CoinMap& c) { c.erase(Point(0x11, 4)); }},
        {"created key already present", true, [](CoinMap& c) { c[Point(0x33)] = MakeCoin(1); }},
        // Backward, the created list is what must be there and the spent list what must be absent.
        {"backward: created coin missing", false, [](CoinMap& c) { c.erase(Point(0x33)); }},
        {"backward: spent key already present", false, [](CoinMap& c) { c[Point(0x22, 1)] = MakeCoin(500, 3, true); }},
    };
    for (const Case& c : cases) {
        // Starts from the map the view would accept in that direction, so the single change made
        // next is the only reason for refusal.
        CoinMap coins = c.forward ? record.spent : record.created;
        c.change(coins);
        const CoinMap before = coins;
        CoinsView view(record, c.forward);
        EXPECT_FALSE(view.Apply(coins)) << c.name;
        EXPECT_EQ(coins, before) << c.name;
    }
}

TEST(CoinsViewApply, BackwardViewDisconnects) {
    const UndoRecord record = SampleRecord();
    CoinMap coins = record.created;
    ASSERT_TRUE(ChainState::RevertUndoRecord(record, coins));
    EXPECT_EQ(coins, record.spent);
    ASSERT_TRUE(ChainState::ApplyUndoRecord(record, coins));
    EXPECT_EQ(coins, record.created);
    // The spent coins are gone and the created one is present, so applying the record again is
    // refused.
    EXPECT_FALSE(ChainState::ApplyUndoRecord(record, coins));
    EXPECT_EQ(coins, record.created);
}

TEST(AddCoinToUndo, RefusesKnownOutpointsAndLeavesBothMaps) {
    UndoRecord undo;
    CoinMap coins{{Point(1), MakeCoin(10)}};

    // Kept in a named variable so it can be inspected after the call: std::move only permits a
    // move, and a refusal must not take it.
    Coin coin = MakeCoin(20);
    EXPECT_FALSE(ChainState::AddCoin(Point(1), std::move(coin), undo, coins));
    EXPECT_TRUE(undo.created.empty());
    EXPECT_EQ(coin, MakeCoin(20)) << "the refused coin stays with the caller";
    EXPECT_EQ(coins.at(Point(1)), MakeCoin(10));

    ASSERT_TRUE(ChainState::AddCoin(Point(2), MakeCoin(30), undo, coins));
    EXPECT_EQ(undo.created, CoinsWith({{Point(2), MakeCoin(30)}}));
    EXPECT_EQ(coins.at(Point(2)), MakeCoin(30));

    // Already created: refused before the coin map is looked at.
    coins.erase(Point(2));
    // The outpoint is now only in the undo record, so that alone causes the refusal, and the
    // recorded coin keeps its value of 30.
    EXPECT_FALSE(ChainState::AddCoin(Point(2), MakeCoin(40), undo, coins));
    EXPECT_EQ(undo.created, CoinsWith({{Point(2), MakeCoin(30)}}));
    EXPECT_FALSE(coins.contains(Point(2)));
}

}  // namespace
}  // namespace tovu
