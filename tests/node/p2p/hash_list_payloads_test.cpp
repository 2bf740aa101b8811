/*
 * Checks the writers and readers of payloads built on a counted list of hashes: getdata, txinv,
 * gettx, the block locator and inv. Helpers assemble the bytes independently of the writers under
 * test, with a count that may disagree with the hashes, so they serve both as expected output and
 * as broken input. Accepted values go through the writer, are compared byte for byte and are read
 * back. Refusal tests also look at the output argument, since a caller may reuse it after a
 * failure.
 */
#include "node/p2p/hash_list_payloads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/bytes.h"

namespace tovu {
namespace {

// Gives a different hash for each n below 65536, as only the low two bytes of n are kept: H(1000)
// starts e8 03. The fixed last byte keeps even H(0) from being the zero hash, which the validators
// refuse.
Hash256 H(uint32_t n) {
    Hash256 h{};
    h[0] = static_cast<uint8_t>(n);
    h[1] = static_cast<uint8_t>(n >> 8);
    h[31] = 0xaa;
    return h;
}

// Counts from 1, so the result is H(1) to H(count); tests that need a hash outside the list take a
// larger number, such as H(1000).
std::vector<Hash256> Distinct(uint32_t count) {
    std::vector<Hash256> out;
    for (uint32_t i = 1; i <= count; ++i) out.push_back(H(i));
    return out;
}

// A count field followed by the hashes, whatever the count says.
Bytes Counted(uint32_t count, const std::vector<Hash256>& hashes) {
    Bytes out;
    WriteU32(out, count);
    for (const Hash256& h : hashes) WriteHash256(out, h);
    return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(HashListPayloads, ValidateHashListRefusesZeroRepeatedTooManyAndUnwantedEmpty) {
    std::vector<Hash256> withZero = Distinct(3);
    withZero[2] = Hash256{};
    std::vector<Hash256> repeated = Distinct(3);
    // The repeat is of the first hash at the last place, so a check that compares only neighbours
    // would miss it.
    repeated[2] = repeated[0];
    struct Case {
        std::string name;
        std::vector<Hash256> hashes;
        bool allowEmpty;
        bool valid;
    };
    const Case cases[] = {
        {"16 distinct", Distinct(16), false, true}, {"17", Distinct(17), true, false},
        {"empty allowed", {}, true, true},          {"empty refused", {}, false, false},
        {"zero hash", withZero, true, false},       {"repeated hash", repeated, true, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ValidateHashList(c.hashes, 16, c.allowEmpty), c.valid) << c.name;
}

TEST(HashListPayloads, HashListRequestsRoundTripUpToTheirMaximumAndRefuseBrokenPayloads) {
    using Writer = std::function<bool(std::span<const Hash256>, Bytes&)>;
    using Reader = std::function<bool(ByteSpan, std::vector<Hash256>&)>;
    struct Kind {
        std::string name;
        Writer write;
        Reader read;
        uint32_t max;
    };
    const Kind kinds[] = {
        {"getdata", WriteGetData, ReadGetData, 16},
        {"txinv", WriteTxInv, ReadTxInv, 128},
        {"gettx", WriteGetTx, ReadGetTx, 32},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        for (uint32_t n : {1u, k.max}) {
            const std::vector<Hash256> hashes = Distinct(n);
            // The leftover byte must be gone afterwards: the writer replaces the contents of its
            // output and does not append to them.
            Bytes payload = {9};
            ASSERT_TRUE(k.write(hashes, payload));
            EXPECT_EQ(payload, Counted(n, hashes));
            std::vector<Hash256> read;
            ASSERT_TRUE(k.read(payload, read));
            EXPECT_EQ(read, hashes);
        }
        Bytes out = {9};
        // One above the maximum is refused, and the old byte 9 is cleared as well, so a failed
        // write leaves nothing that could be sent.
        EXPECT_FALSE(k.write(Distinct(k.max + 1), out));
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(k.write({}, out));
        EXPECT_FALSE(k.write(std::vector<Hash256>{H(1), H(1)}, out));

        const Bytes valid = Counted(2, {H(1), H(2)});
        Bytes truncated = valid;
        truncated.pop_back();
        // The count must match the length exactly: a count of 3 over two hashes, a missing last
        // byte and one extra byte all fail. The other entries have a consistent length and fail on
        // the count or on the hashes themselves.
        const Bytes refused[] = {
            {},
            {1, 0, 0},
            Counted(0, {}),
            Counted(k.max + 1, Distinct(k.max + 1)),
            Counted(3, {H(1), H(2)}),
            truncated,
            Concat(valid, {0}),
            Counted(2, {H(1), H(1)}),
            Counted(2, {H(1), Hash256{}}),
        };
        for (const Bytes& payload : refused) {
            std::vector<Hash256> untouched = {H(7)};
            EXPECT_FALSE(k.read(payload, untouched)) << HexEncode(payload).substr(0, 80);
            EXPECT_EQ(untouched, std::vector<Hash256>{H(7)});
        }
    }
    Bytes full;
    ASSERT_TRUE(WriteTxInv(Distinct(128), full));
    // The largest txinv takes 4 + 128 * 32 = 4100 bytes.
    EXPECT_EQ(full.size(), 4100u);
}

TEST(HashListPayloads, LocatorRoundTripsWithOrWithoutStopHash) {
    // An all-zero stop hash is legal and means there is none, although a zero hash in the list
    // itself is refused.
    for (const Hash256& stop : {Hash256{}, H(900)}) {
        const BlockLocator locator{Distinct(64), stop};
        Bytes payload;
        ASSERT_TRUE(WriteLocator(locator, payload));
        EXPECT_EQ(payload, Concat(Counted(64, locator.hashes), Bytes(stop.begin(), stop.end())));
        BlockLocator read;
        ASSERT_TRUE(ReadLocator(payload, read));
        EXPECT_EQ(read, locator);
    }
    Bytes out;
    EXPECT_FALSE(WriteLocator(BlockLocator{{}, H(1)}, out));
    EXPECT_FALSE(WriteLocator(BlockLocator{Distinct(65), {}}, out));
    EXPECT_FALSE(WriteLocator(BlockLocator{{H(1), Hash256{}}, {}}, out));
    EXPECT_TRUE(out.empty());
}

TEST(HashListPayloads, ReadLocatorRefusesBadCountsHashesAndLength) {
    const Bytes stop(32, 0);
    // The last three entries vary only the tail after a valid list: one byte too many, a stop hash
    // of 31 bytes, and no stop hash at all. The stop hash is therefore required even when it is
    // zero.
    const Bytes refused[] = {
        {0, 0, 0},
        Concat(Counted(0, {}), stop),
        Concat(Counted(65, Distinct(65)), stop),
        Concat(Counted(2, {H(1), H(1)}), stop),
        Concat(Counted(2, {H(1), Hash256{}}), stop),
        Concat(Counted(2, Distinct(2)), Concat(stop, {0})),
        Concat(Counted(2, Distinct(2)), Bytes(31, 0)),
        Counted(2, Distinct(2)),
    };
    for (const Bytes& payload : refused) {
        BlockLocator untouched{{H(5)}, H(6)};
        EXPECT_FALSE(ReadLocator(payload, untouched)) << payload.size();
        EXPECT_EQ(untouched, (BlockLocator{{H(5)}, H(6)}));
    }
}

// Lays out the anchor (32 bytes), the more flag (1), the count (4) and then the hashes. The count
// is passed separately so that it can contradict the list.
Bytes InvBytes(const Hash256& anchor, uint8_t more, uint32_t count, const std::vector<Hash256>& hashes) {
    Bytes out(anchor.begin(), anchor.end());
    out.push_back(more);
    return Concat(out, Counted(count, hashes));
}

TEST(HashListPayloads, InvRoundTripsAnchorMoreFlagAndHashesInLayoutOrder) {
    // An empty list is valid here as long as the more flag is 0, and 128 hashes is the largest
    // list.
    const BlockInv cases[] = {
        {H(1000), {}, 0},
        {H(1000), Distinct(1), 1},
        {H(1000), Distinct(128), 0},
    };
    for (const BlockInv& inv : cases) {
        Bytes payload;
        ASSERT_TRUE(WriteInv(inv, payload));
        EXPECT_EQ(payload, InvBytes(inv.anchor, inv.more, static_cast<uint32_t>(inv.hashes.size()), inv.hashes));
        BlockInv read;
        ASSERT_TRUE(ReadInv(payload, read));
        EXPECT_EQ(read, inv);
    }
    EXPECT_EQ(InvBytes(H(1), 0, 0, {}).size(), 37u);
}

TEST(HashListPayloads, InvWriterAndReaderRefuseWhatTheFormatForbids) {
    struct Case {
        std::string name;
        BlockInv inv;
        // The writer does not look for the anchor among the hashes; the reader does.
        bool writerRefuses;
    };
    // H(1000) lies outside even Distinct(129), so each case with that anchor breaks just the rule
    // it names. In "anchor listed", H(2) is the second of H(1) to H(3).
    const Case cases[] = {
        {"more without hashes", {H(1000), {}, 1}, true},      {"more of 2", {H(1000), Distinct(1), 2}, true},
        {"zero anchor", {Hash256{}, Distinct(1), 0}, true},   {"129 hashes", {H(1000), Distinct(129), 0}, true},
        {"anchor listed", {H(2), Distinct(3), 0}, false},     {"repeated hash", {H(1000), {H(1), H(1)}, 0}, true},
        {"zero hash", {H(1000), {H(1), Hash256{}}, 0}, true},
    };
    for (const Case& c : cases) {
        const Bytes payload =
            InvBytes(c.inv.anchor, c.inv.more, static_cast<uint32_t>(c.inv.hashes.size()), c.inv.hashes);
        BlockInv untouched{H(5), {H(6)}, 1};
        EXPECT_FALSE(ReadInv(payload, untouched)) << c.name;
        EXPECT_EQ(untouched, (BlockInv{H(5), {H(6)}, 1}));
        Bytes out;
        EXPECT_EQ(WriteInv(c.inv, out), !c.writerRefuses) << c.name;
        // A refused write leaves the output empty; the one case the writer accepts must produce
        // bytes.
        EXPECT_EQ(out.empty(), c.writerRefuses) << c.name;
    }

    const Bytes valid = InvBytes(H(1000), 0, 2, Distinct(2));
    Bytes truncated = valid;
    truncated.pop_back();
    // The cuts fall at 32 bytes, after the anchor but before the flag, and at 36, one byte short
    // of the 37 that come before the hashes. The last entry announces three hashes and carries
    // two.
    const Bytes malformed[] = {
        Bytes(valid.begin(), valid.begin() + 32),
        Bytes(valid.begin(), valid.begin() + 36),
        truncated,
        Concat(valid, {0}),
        InvBytes(H(1000), 0, 3, Distinct(2)),
    };
    for (const Bytes& payload : malformed) {
        BlockInv read;
        EXPECT_FALSE(ReadInv(payload, read)) << payload.size();
    }
}

}  // namespace
}  // namespace tovu
