// Block and transaction lookup on a stored regression-test chain: the getblock summary of any stored block, the
// active block at verbosity 0, 1 and 2, gettransaction with its confirmations, and every refusal of both.
#include "node/rpc/block_methods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/block_hash.h"
#include "core/genesis.h"
#include "core/hash.h"
#include "node/rpc/transaction_json.h"
#include "tests/node/rpc/lookup_chain.h"

namespace tovu {
namespace {

using test::LookupChain;
using test::RegtestNode;
using test::SharedLookupChain;

std::string HashText(const Block& block) { return HexEncode(BlockHash(block)); }

// The cast to unsigned char keeps std::toupper within its allowed range, since a negative char
// passed to it is undefined behaviour.
std::string Upper(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// Builds the expected array with the same TransactionToJson the handlers' replies are compared to,
// so these comparisons prove order, positions and separators. The form of a single transaction is
// pinned by the literal fragments in the tests.
std::string TxsJson(const Block& block) {
    std::string out = "[";
    for (size_t i = 0; i < block.transactions.size(); ++i) {
        if (i > 0) out += ',';
        out += TransactionToJson(NetworkType::Regtest, block.transactions[i], i);
    }
    return out + "]";
}

// The verbosity 1 object without its closing brace.
std::string BlockHead(const Block& block, uint64_t height) {
    // The object is left open so that a caller can either close it for verbosity 1 or append the
    // "hex" member for verbosity 2.
    const BlockHeader& h = block.header;
    return "{\"hash\":\"" + HashText(block) + "\",\"size\":" + std::to_string(SerializeBlock(block).size()) +
           ",\"height\":" + std::to_string(height) + ",\"time\":" + std::to_string(h.time) +
           ",\"bits\":" + std::to_string(h.bits) + ",\"nonce\":" + std::to_string(h.nonce) + ",\"merkleroot\":\"" +
           HexEncode(h.merkleRoot) + "\",\"previousblockhash\":\"" + HexEncode(h.previousBlockHash) +
           "\",\"txcount\":" + std::to_string(block.transactions.size()) + ",\"txs\":" + TxsJson(block);
}

// Expected reply for both the summary (a hash and no verbosity) and verbosity 0. The two share
// this form but not their lookup rules: the summary also finds side blocks and does not decode
// what it counts.
std::string SizeOnly(const Block& block) {
    return "{\"result\":{\"hash\":\"" + HashText(block) +
           "\",\"size\":" + std::to_string(SerializeBlock(block).size()) + "}}";
}

TEST(GetBlock, EachVerbosityShowsTheActiveBlock) {
    LookupChain& c = SharedLookupChain();
    RegtestNode& node = *c.node;
    const Block& block = c.block101;
    const std::string hash = "\"hash\":\"" + HashText(block) + "\"";
    // The first closing brace ends the block object that BlockHead left open, the second ends the
    // reply. In v2 the hex member goes in before them.
    const std::string v1 = "{\"result\":" + BlockHead(block, 101) + "}}";
    const std::string v2 =
        "{\"result\":" + BlockHead(block, 101) + ",\"hex\":\"" + HexEncode(SerializeBlock(block)) + "\"}}";

    // A height without a verbosity gives the verbosity 1 form, whereas a hash without one gives
    // the summary, so the calls by hash below name their verbosity.
    EXPECT_EQ(node.Call("getblock", "\"height\":101"), v1);
    EXPECT_EQ(node.Call("getblock", "\"height\":101,\"verbosity\":1"), v1);
    EXPECT_EQ(node.Call("getblock", hash + ",\"verbosity\":1"), v1);
    EXPECT_EQ(node.Call("getblock", "\"height\":101,\"verbosity\":0"), SizeOnly(block));
    EXPECT_EQ(node.Call("getblock", hash + ",\"verbosity\":0"), SizeOnly(block));
    // Verbosity comes before height here, which shows that the order of the members in the request
    // does not matter.
    const std::string full = node.Call("getblock", "\"verbosity\":2,\"height\":101");
    EXPECT_EQ(full, v2);
    EXPECT_EQ(node.Call("getblock", hash + ",\"verbosity\":2"), v2);

    // The hex is the stored bytes exactly, and "size" counts them.
    Bytes stored;
    // Reading the store directly gives a reference that does not depend on SerializeBlock, which
    // built the expected text above.
    ASSERT_TRUE(node.Store().ReadBlock(BlockHash(block), stored));
    Bytes hex;
    ASSERT_TRUE(HexDecode(test::StringMember(full, "hex"), hex));
    EXPECT_EQ(hex, stored);
    EXPECT_EQ(test::NumberMember(full, "size"), std::to_string(stored.size()));
    // The transactions keep their block positions; the two-input spend lists both inputs in input order.
    EXPECT_NE(full.find("\"index\":1,\"coinbase\":false,"), std::string::npos);
    // Only the first input is spelled out in full. The opening of another object right after it
    // shows that a second input follows, so input 0 is listed first.
    EXPECT_NE(full.find("\"vin\":[{\"txid\":\"" + HexEncode(c.twoInputCargo.inputs[0].prevTxid) +
                        "\",\"vout\":" + std::to_string(c.twoInputCargo.inputs[0].prevIndex) + "},{\"txid\":\""),
              std::string::npos);
}

TEST(GetBlock, HeightZeroIsTheGenesisAtVerbosityOneWithNullAddresses) {
    LookupChain& c = SharedLookupChain();
    // The expected block is built from the network parameters and not read from the node, so the
    // reply is compared with an independent source.
    const Block genesis = BuildGenesisBlock(RegtestParams());
    const std::string reply = c.node->Call("getblock", "\"height\":0");
    EXPECT_EQ(reply, "{\"result\":" + BlockHead(genesis, 0) + "}}");
    // The comparison above takes its transaction text from TransactionToJson. These literals pin
    // that text by hand: a coinbase at index 0, fee 0 and an empty input list.
    EXPECT_NE(reply.find("\"index\":0,\"coinbase\":true,"), std::string::npos) << reply;
    EXPECT_NE(reply.find(",\"fee\":0,\"vin\":[],\"vout\":[{\"n\":0,"), std::string::npos) << reply;
    EXPECT_NE(reply.find(",\"address\":null}"), std::string::npos) << reply;
    // Together with the check before it, this shows that no genesis output has a quoted address: a
    // single one would be found here.
    EXPECT_EQ(reply.find("\"address\":\""), std::string::npos) << reply;
}

TEST(GetBlock, SummaryGivesAnyStoredBlockAndReadsHashPairsLeniently) {
    LookupChain& c = SharedLookupChain();
    RegtestNode& node = *c.node;
    const std::string side = HashText(c.sideBlock);

    // The side block is stored but not on the active chain. The bare hash reaches it through the
    // summary; adding any verbosity moves the request to the active-chain lookup, which answers
    // block-not-found for the same hash.
    EXPECT_EQ(node.Call("getblock", "\"hash\":\"" + side + "\""), SizeOnly(c.sideBlock));
    EXPECT_EQ(node.Call("getblock", "\"hash\":\"" + side + "\",\"verbosity\":0"), MakeErrorReply("block-not-found"));
    // Upper-case digits are accepted by both readers, so the difference tested further down
    // concerns signs and blanks, not letter case.
    EXPECT_EQ(node.Call("getblock", "\"hash\":\"" + Upper(HashText(c.block102)) + "\""), SizeOnly(c.block102));
    EXPECT_EQ(node.Call("getblock", "\"hash\":\"" + Upper(HashText(c.block102)) + "\",\"verbosity\":0"),
              SizeOnly(c.block102));

    // A pair whose first digit is 0 may be written with a sign or a blank before the second digit. The strict
    // reader of the full handler refuses the same text.
    std::vector<const Block*> stored = {&c.block101, &c.block102, &c.block103, &c.sideBlock};
    // One random hash has a pair starting with 0 with a chance of about 87 percent (1 minus 15/16
    // to the power 32), so the mature chain's blocks are added to make a find practically certain.
    // The vector holds pointers, so those chains must outlive it.
    for (const Block& block : test::SharedMatureChain().blocks) stored.push_back(&block);
    const auto leadingZero = std::find_if(stored.begin(), stored.end(), [](const Block* block) {
        const std::string hash = HashText(*block);
        // The step of 2 looks at the first digit of each pair. In "a0" the zero is the second
        // digit, and putting a sign there would not give the same byte.
        for (size_t i = 0; i < hash.size(); i += 2) {
            if (hash[i] == '0') return true;
        }
        return false;
    });
    // Must stop the test on failure, because the iterator is dereferenced on the next line.
    ASSERT_NE(leadingZero, stored.end());
    const std::string hash = HashText(**leadingZero);
    // The loop needs no bounds check, since the search above has proved that a zero stands at some
    // even position.
    size_t digit = 0;
    while (hash[digit] != '0') digit += 2;
    // For a pair "0a" the two passes send "+a" and " a". The summary reads both as 0x0a and finds
    // the block, while the request with a verbosity answers invalid-hash.
    for (const char lead : {'+', ' '}) {
        std::string text = hash;
        text[digit] = lead;
        EXPECT_EQ(node.Call("getblock", "\"hash\":\"" + text + "\""), SizeOnly(**leadingZero)) << text;
        EXPECT_EQ(node.Call("getblock", "\"hash\":\"" + text + "\",\"verbosity\":0"), MakeErrorReply("invalid-hash"))
            << text;
    }
    // "-0" reads as 0, so a hash of such pairs is looked up, and found in no store.
    std::string minusZero;
    // 32 pairs make 64 characters, the length of a written hash, so the text passes the length
    // check and each pair is really read.
    for (int i = 0; i < 32; ++i) minusZero += "-0";
    EXPECT_EQ(node.Call("getblock", "\"hash\":\"" + minusZero + "\""), MakeErrorReply("block-not-found"));
}

TEST(GetTransaction, ShowsTheTransactionWithItsBlockAndConfirmations) {
    LookupChain& c = SharedLookupChain();
    RegtestNode& node = *c.node;
    // Builds the expected reply by taking the closing brace off the transaction object and
    // appending the block's members to it. The index is the transaction's position in the block,
    // with the coinbase at 0.
    auto expected = [](const Transaction& tx, uint64_t index, const Block& block, uint64_t height,
                       uint64_t confirmations) {
        std::string json = TransactionToJson(NetworkType::Regtest, tx, index);
        json.pop_back();
        return "{\"result\":" + json + ",\"blockhash\":\"" + HashText(block) +
               "\",\"height\":" + std::to_string(height) + ",\"confirmations\":" + std::to_string(confirmations) + "}}";
    };
    auto txid = [](const Transaction& tx) { return "\"txid\":\"" + HexEncode(ComputeTxid(tx)) + "\""; };

    // Confirmations include the block itself: with the tip at 103, a transaction in block 103 has
    // 103 - 103 + 1 = 1, and one in block 101 has 103 - 101 + 1 = 3.
    const Transaction& tipCoinbase = c.block103.transactions[0];
    const std::string coinbaseReply = node.Call("gettransaction", txid(tipCoinbase) + ",\"height\":103");
    EXPECT_EQ(coinbaseReply, expected(tipCoinbase, 0, c.block103, 103, 1));
    EXPECT_NE(coinbaseReply.find("\"coinbase\":true,"), std::string::npos);
    EXPECT_NE(coinbaseReply.find(",\"vin\":[],"), std::string::npos);

    const std::string spend = expected(c.twoInputCargo, 1, c.block101, 101, 3);
    EXPECT_EQ(node.Call("gettransaction", txid(c.twoInputCargo) + ",\"height\":101"), spend);
    // Naming the block by hash instead of height must give the identical reply, and the upper-case
    // request still yields lower-case text, as the expected string comes from HexEncode.
    EXPECT_EQ(
        node.Call("gettransaction", txid(c.twoInputCargo) + ",\"blockhash\":\"" + Upper(HashText(c.block101)) + "\""),
        spend);
    // Also covers an upper-case txid and an additional "id" member, which leaves the reply as it
    // is.
    EXPECT_EQ(node.Call("gettransaction",
                        "\"txid\":\"" + Upper(HexEncode(ComputeTxid(c.plainSpend))) + "\",\"height\":101,\"id\":4"),
              expected(c.plainSpend, 2, c.block101, 101, 3));
}

TEST(BlockLookup, RefusesEachBadParameterWithItsCode) {
    LookupChain& c = SharedLookupChain();
    RegtestNode& node = *c.node;
    const std::string active = "\"" + HashText(c.block102) + "\"";
    const std::string side = "\"" + HashText(c.sideBlock) + "\"";
    // 64 sevens are a well-formed hash that no block here has, so the refusal comes from the
    // lookup. The three texts below fail earlier: one digit short, one digit long, and the right
    // length with a final character that is not hex.
    const std::string unknown = "\"" + std::string(64, '7') + "\"";
    // This transaction sits in block 102. Asking for it in block 101 or 103 therefore reaches the
    // search and fails there.
    const std::string txid = "\"txid\":\"" + HexEncode(ComputeTxid(c.cargoToB)) + "\"";
    const std::string h63 = "\"" + std::string(63, 'a') + "\"";
    const std::string h65 = "\"" + std::string(65, 'a') + "\"";
    const std::string hg = "\"" + std::string(63, 'a') + "g\"";
    struct Case {
        const char* method;
        std::string members;
        const char* error;
    };
    // Rows with more than one fault fix the order of the checks: verbosity 3 with both a bad hash
    // and a height gives invalid-verbosity. A non-string hash counts as missing in the summary but
    // as invalid once a verbosity is given. Height 18446744073709551615 is the largest 64-bit
    // value and merely lies above the tip; one more no longer fits and is invalid. The pair "-1"
    // is refused although "-0" is read as zero.
    const Case cases[] = {
        // The summary: only "hash", read pair by pair.
        {"getblock", "", "missing-hash"},
        {"getblock", "\"hash\":7", "missing-hash"},
        {"getblock", "\"hash\":" + h63, "invalid-hash"},
        {"getblock", "\"hash\":" + h65, "invalid-hash"},
        {"getblock", "\"hash\":" + hg, "invalid-hash"},
        {"getblock", "\"hash\":\"-1" + std::string(62, '0') + "\"", "invalid-hash"},
        {"getblock", "\"hash\":\"0x" + std::string(62, '0') + "\"", "invalid-hash"},
        {"getblock", "\"hash\":" + unknown, "block-not-found"},
        // The full block: verbosity first, then which of hash and height, then their values.
        {"getblock", "\"verbosity\":3,\"height\":1", "invalid-verbosity"},
        {"getblock", "\"verbosity\":\"1\",\"height\":1", "invalid-verbosity"},
        {"getblock", "\"verbosity\":-1,\"height\":1", "invalid-verbosity"},
        {"getblock", "\"verbosity\":3,\"hash\":7,\"height\":1", "invalid-verbosity"},
        {"getblock", "\"verbosity\":1", "missing-hash"},
        {"getblock", "\"hash\":" + active + ",\"height\":102", "hash-and-height"},
        {"getblock", "\"height\":-1", "invalid-height"},
        {"getblock", "\"height\":\"1\"", "invalid-height"},
        {"getblock", "\"height\":104", "block-not-found"},
        {"getblock", "\"height\":18446744073709551615", "block-not-found"},
        {"getblock", "\"height\":18446744073709551616", "invalid-height"},
        {"getblock", "\"verbosity\":1,\"hash\":7", "invalid-hash"},
        {"getblock", "\"verbosity\":1,\"hash\":" + h63, "invalid-hash"},
        {"getblock", "\"verbosity\":1,\"hash\":" + hg, "invalid-hash"},
        {"getblock", "\"verbosity\":1,\"hash\":" + side, "block-not-found"},
        {"getblock", "\"verbosity\":2,\"hash\":" + unknown, "block-not-found"},
        // gettransaction: the id, then which of blockhash and height, then their values, then the search.
        {"gettransaction", "\"height\":1", "missing-txid"},
        {"gettransaction", "\"txid\":5,\"height\":1", "missing-txid"},
        {"gettransaction", "\"txid\":" + h63 + ",\"height\":1,\"blockhash\":" + active, "invalid-txid"},
        {"gettransaction", "\"txid\":" + hg + ",\"height\":1", "invalid-txid"},
        {"gettransaction", txid, "missing-blockhash-or-height"},
        {"gettransaction", txid + ",\"height\":102,\"blockhash\":" + active, "blockhash-and-height"},
        {"gettransaction", txid + ",\"height\":-1", "invalid-height"},
        {"gettransaction", txid + ",\"height\":true", "invalid-height"},
        {"gettransaction", txid + ",\"height\":104", "block-not-found"},
        {"gettransaction", txid + ",\"blockhash\":5", "invalid-blockhash"},
        {"gettransaction", txid + ",\"blockhash\":" + h65, "invalid-blockhash"},
        {"gettransaction", txid + ",\"blockhash\":" + side, "block-not-found"},
        {"gettransaction", txid + ",\"blockhash\":" + unknown, "block-not-found"},
        {"gettransaction", txid + ",\"height\":101", "transaction-not-found"},
        {"gettransaction", txid + ",\"blockhash\":\"" + HashText(c.block103) + "\"", "transaction-not-found"},
    };
    // The method and members are added to the failure message, since the error code alone would
    // not tell which row failed.
    for (const Case& k : cases) {
        EXPECT_EQ(node.Call(k.method, k.members), MakeErrorReply(k.error)) << k.method << " " << k.members;
    }
    // The transaction refused above is found in its own block.
    EXPECT_TRUE(node.Call("gettransaction", txid + ",\"height\":102").starts_with("{\"result\":{"));
}

TEST(BlockLookup, ActiveBlockThatIsMissingOrDoesNotDecodeIsNotFound) {
    // Uses a node of its own, because overwriting a stored block would spoil the shared chain for
    // the other tests.
    RegtestNode node;
    const Block block = test::AcceptBlock(node, test::MakeNextBlock(node.Chain()));
    const Hash256 hash = BlockHash(block);
    Bytes undo;
    // The block and its undo data are written together, so the undo bytes are fetched first and
    // put back unchanged. Only the block bytes differ afterwards.
    ASSERT_TRUE(node.Chain().BlockUndoBytes(hash, undo));
    const Bytes garbage = {0x01, 0x02, 0x03};
    // The three bytes are filed under the real block's hash. The chain state still holds the block
    // as active at height 1, so the lookup gets past the height and hash and fails on the bytes.
    ASSERT_TRUE(node.Store().WriteBlockUndo(hash, garbage, undo));
    const std::string txid = "\"txid\":\"" + HexEncode(ComputeTxid(block.transactions[0])) + "\"";

    EXPECT_EQ(node.Call("getblock", "\"height\":1"), MakeErrorReply("block-not-found"));
    // Even verbosity 0, which shows no more than hash and size, refuses bytes that do not decode.
    // The summary below reports the same three bytes with size 3.
    EXPECT_EQ(node.Call("getblock", "\"hash\":\"" + HexEncode(hash) + "\",\"verbosity\":0"),
              MakeErrorReply("block-not-found"));
    EXPECT_EQ(node.Call("gettransaction", txid + ",\"height\":1"), MakeErrorReply("block-not-found"));
    // The summary only counts the stored bytes.
    EXPECT_EQ(node.Call("getblock", "\"hash\":\"" + HexEncode(hash) + "\""),
              "{\"result\":{\"hash\":\"" + HexEncode(hash) + "\",\"size\":3}}");

    // An active block that was never stored.
    RegtestNode bare(test::UnstoredChain(2));
    // The chain state knows a block at height 2, but the store has no bytes for it; the reply is
    // the same as for bytes that do not decode.
    EXPECT_EQ(bare.Call("getblock", "\"height\":2"), MakeErrorReply("block-not-found"));
    // Height 0 is still answered on this node, with the hash and size of the genesis built from
    // the parameters.
    EXPECT_EQ(bare.Call("getblock", "\"height\":0,\"verbosity\":0"), SizeOnly(BuildGenesisBlock(RegtestParams())));
}

}  // namespace
}  // namespace tovu
