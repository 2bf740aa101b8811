// The rich list on a regression-test node: ranking by balance with ties by commitment bytes, one entry per
// commitment however many coins it holds, coins of other scripts counted only in the coin total, and the count
// limits.
#include "node/rpc/rich_list_methods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/address.h"
#include "tests/node/rpc/regtest_node.h"

namespace tovu {
namespace {

using test::RegtestNode;

// A script of 32 equal bytes, so the fill value alone decides the order between tied balances.
Bytes Commitment(uint8_t fill) { return Bytes(32, fill); }

// The expected JSON of one entry, with the address encoded for the regression-test network. The
// commitment must not be longer than the fixed-size array it is copied into.
std::string Entry(uint64_t rank, const Bytes& commitment, uint64_t balance, uint64_t coins) {
    OwnershipCommitment c{};
    std::copy(commitment.begin(), commitment.end(), c.begin());
    return "{\"rank\":" + std::to_string(rank) + ",\"address\":\"" + EncodeAddress(NetworkType::Regtest, c) +
           "\",\"balance\":" + std::to_string(balance) + ",\"utxocount\":" + std::to_string(coins) + "}";
}

// Connects one block on the tip whose coinbase pays exactly `outputs`.
void ConnectCoinbasePaying(ChainState& chain, std::vector<TxOutput> outputs) {
    // The block is assembled as a valid one first. Replacing the outputs changes the coinbase, so
    // the block has to be resealed before the chain will accept it.
    Block block = test::AssembleBlock(chain, chain.TipHash());
    block.transactions.front().outputs = std::move(outputs);
    ASSERT_TRUE(test::Reseal(block));
    ASSERT_EQ(test::Connect(chain, block), ValidationCode::Valid);
}

size_t EntryCount(const std::string& reply) {
    size_t n = 0;
    // Each entry opens with its rank member, so counting that opening counts entries. The search
    // resumes one character further on to avoid finding the same match again.
    for (size_t at = reply.find("{\"rank\":"); at != std::string::npos; at = reply.find("{\"rank\":", at + 1)) ++n;
    return n;
}

TEST(GetRichList, RanksCommitmentsByBalanceThenByTheirBytesAndCountsOtherScriptsOnlyAsCoins) {
    RegtestNode node;
    // The outputs are deliberately out of rank order. Commitment 0x05 holds 100 + 250 = 350 in two
    // coins, which lifts it above both holders of 300 although neither coin would do so alone. Of
    // those two, 0x10 must precede 0x20 even though it was paid later in the list.
    ConnectCoinbasePaying(node.Chain(), {
                                            {300, Commitment(0x20)},
                                            {100, Commitment(0x05)},
                                            {500, Commitment(0x30)},
                                            {300, Commitment(0x10)},
                                            {250, Commitment(0x05)},
                                        });
    // Four commitments; six coins with the genesis coinbase's, whose one-byte script is no commitment (only
    // genesis outputs may have other scripts).
    const std::string head = "{\"result\":{\"height\":1,\"totaladdresses\":4,\"totalutxos\":6,\"entries\":[";
    const std::string first = Entry(1, Commitment(0x30), 500, 1);
    const std::string second = Entry(2, Commitment(0x05), 350, 2);
    const std::string rest = Entry(3, Commitment(0x10), 300, 1) + "," + Entry(4, Commitment(0x20), 300, 1);
    EXPECT_EQ(node.Call("getrichlist", ""), head + first + "," + second + "," + rest + "]}}");
    // A count equal to the number of commitments gives the same reply as none at all.
    EXPECT_EQ(node.Call("getrichlist", "\"count\":4"), node.Call("getrichlist", ""));
    // A smaller count shortens only the entries; the totals in the head still cover every
    // commitment and coin.
    EXPECT_EQ(node.Call("getrichlist", "\"count\":2"), head + first + "," + second + "]}}");
    EXPECT_EQ(node.Call("getrichlist", "\"count\":1"), head + first + "]}}");
}

TEST(GetRichList, ListsTwentyFiveByDefaultAndAtMostTwoHundredFifty) {
    RegtestNode node;
    std::vector<TxOutput> outputs;
    for (uint32_t i = 0; i < 260; ++i) {
        Bytes script = Commitment(0x40);
        // The index is spread over two bytes because 260 commitments do not fit in one: index 256
        // would otherwise repeat index 0 and merge their balances.
        script[0] = static_cast<uint8_t>(i >> 8);
        script[1] = static_cast<uint8_t>(i);
        outputs.push_back(TxOutput{1000 + i, script});
    }
    ConnectCoinbasePaying(node.Chain(), outputs);

    // Balances rise with the index, so the rank r belongs to output 260 - r. Rank 1 is output 259
    // with 1259, and the default list ends at rank 25 with output 235 and 1235. The 261 coins are
    // these 260 and the genesis coinbase's.
    const std::string defaulted = node.Call("getrichlist", "");
    EXPECT_TRUE(defaulted.starts_with(
        "{\"result\":{\"height\":1,\"totaladdresses\":260,\"totalutxos\":261,"
        "\"entries\":[" +
        Entry(1, outputs[259].script, 1259, 1) + "," + Entry(2, outputs[258].script, 1258, 1) + ","))
        << defaulted.substr(0, 300);
    EXPECT_EQ(EntryCount(defaulted), 25u);
    EXPECT_TRUE(defaulted.ends_with("," + Entry(25, outputs[235].script, 1235, 1) + "]}}"));

    const std::string most = node.Call("getrichlist", "\"count\":250");
    EXPECT_EQ(EntryCount(most), 250u);
    // Rank 250 is output 10 with balance 1010; the ten poorest are cut off.
    EXPECT_TRUE(most.ends_with("," + Entry(250, outputs[10].script, 1010, 1) + "]}}"));

    struct Case {
        std::string members;
        size_t entries;  // 0: refused
    };
    // A count that is present but unusable is refused, not replaced by the default or clamped: 0,
    // 251, a number beyond 64 bits, a negative number, null or another type. The number is read up
    // to its first non-digit, so 7.9 gives 7. A count inside params is not at the top level, so
    // the default of 25 applies.
    const Case cases[] = {
        {"\"count\":0", 0},
        {"\"count\":251", 0},
        {"\"count\":18446744073709551616", 0},
        {"\"count\":\"5\"", 0},
        {"\"count\":-1", 0},
        {"\"count\":null", 0},
        {"\"count\":true", 0},
        {"\"count\":7.9", 7},
        // A key given twice is no key at all.
        {"\"count\":3,\"count\":3", 25},
        {"\"params\":{\"count\":3}", 25},
    };
    // The method only reads the chain, so all the cases can share one node.
    for (const Case& c : cases) {
        const std::string reply = node.Call("getrichlist", c.members);
        if (c.entries == 0) {
            EXPECT_EQ(reply, MakeErrorReply("invalid-count")) << c.members;
        } else {
            EXPECT_EQ(EntryCount(reply), c.entries) << c.members;
        }
    }
}

}  // namespace
}  // namespace tovu
