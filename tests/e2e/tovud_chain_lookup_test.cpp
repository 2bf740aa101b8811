// Chain lookups over the real node's RPC on the main network's genesis chain: getblock at each verbosity and its
// summary, gettransaction of the genesis coinbase, listcargo of the one-block chain, and the refusals of all
// three.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/address.h"
#include "core/block.h"
#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/genesis.h"
#include "core/hash.h"
#include "tests/e2e/tovud_process.h"
#include "tests/support/temp_dir.h"

namespace tovu::test {
namespace {

// Asks the running node for chain data and compares whole reply strings, so field order and
// spacing count as much as the values. The expected text is built in this process from a genesis
// block made with the same core library, not copied from a reply. The fixture's Call sends each
// body to the node, and the tests only read, so their order does not matter. Refusals are compared
// with the plain error object made here.
std::string Error(const std::string& code) { return "{\"error\":\"" + code + "\"}"; }

// The genesis coinbase as the node shows it, built from the block's own fields.
std::string GenesisCoinbaseObject(const Block& genesis) {
    // Throws if the block has no transactions, so a broken genesis block fails the test at once.
    const Transaction& tx = genesis.transactions.at(0);
    std::string vout = "[";
    for (size_t n = 0; n < tx.outputs.size(); ++n) {
        // No genesis output is locked to a commitment, so none has an address.
        EXPECT_NE(tx.outputs[n].script.size(), 32u);
        // A comma goes before each output but the first, so two outputs give {...},{...} and a
        // single one has no comma.
        if (n > 0) vout += ',';
        vout +=
            "{\"n\":" + std::to_string(n) + ",\"value\":" + std::to_string(tx.outputs[n].value) + ",\"address\":null}";
    }
    vout += "]";
    // A coinbase spends no outputs, hence the empty "vin" and zero fee. The size is the length of
    // the serialised transaction, computed here rather than written as a number.
    return "{\"txid\":\"" + HexEncode(ComputeTxid(tx)) +
           "\",\"index\":0,\"coinbase\":true,\"size\":" + std::to_string(SerializeTransaction(tx).size()) +
           ",\"fee\":0,\"vin\":[],\"vout\":" + vout +
           ",\"cargo\":{\"present\":false,\"format\":1,\"ciphertextsize\":0,\"kemsize\":0}}";
}

// Call is static because it needs only the suite's node, while the two members below are instance
// data. GoogleTest constructs a new fixture for each test, so the genesis block is rebuilt every
// time.
class TovudChainLookupTest : public SharedTovudSuite {
  protected:
    static std::string Call(const std::string& body) { return node_->Call(body); }

    const Block genesis_ = BuildGenesisBlock(MainnetParams());
    // Comes from the constant in the core library and not from `genesis_`, so the first test can
    // check one against the other.
    const std::string hash_ = std::string(kMainnetGenesisHex);
};

TEST_F(TovudChainLookupTest, GetBlockShowsTheGenesisAtEachVerbosity) {
    // Stops the test if the built block does not hash to the constant, since every expected string
    // below combines the two.
    ASSERT_EQ(HexEncode(BlockHash(genesis_)), hash_);
    const Bytes bytes = SerializeBlock(genesis_);
    const BlockHeader& h = genesis_.header;
    const std::string sizeOnly =
        "{\"result\":{\"hash\":\"" + hash_ + "\",\"size\":" + std::to_string(bytes.size()) + "}}";
    // Left open after the transaction list so that it can end in two ways: "}}" closes verbosity
    // 1, and verbosity 2 first adds the "hex" field. The previous hash is 64 zeros because the
    // genesis block has no parent.
    const std::string v1 = "{\"result\":{\"hash\":\"" + hash_ + "\",\"size\":" + std::to_string(bytes.size()) +
                           ",\"height\":0,\"time\":" + std::to_string(h.time) + ",\"bits\":" + std::to_string(h.bits) +
                           ",\"nonce\":" + std::to_string(h.nonce) + ",\"merkleroot\":\"" + HexEncode(h.merkleRoot) +
                           "\",\"previousblockhash\":\"" + std::string(64, '0') +
                           "\",\"txcount\":" + std::to_string(genesis_.transactions.size()) + ",\"txs\":[" +
                           GenesisCoinbaseObject(genesis_) + "]";

    // The default verbosity depends on how the block is named. By hash without a verbosity the
    // reply holds only hash and size, as with 0; by height without one it is the full form, as
    // with 1.
    EXPECT_EQ(Call("{\"method\":\"getblock\",\"hash\":\"" + hash_ + "\"}"), sizeOnly);
    EXPECT_EQ(Call("{\"method\":\"getblock\",\"height\":0,\"verbosity\":0}"), sizeOnly);
    EXPECT_EQ(Call("{\"method\":\"getblock\",\"height\":0}"), v1 + "}}");
    EXPECT_EQ(Call("{\"method\":\"getblock\",\"hash\":\"" + hash_ + "\",\"verbosity\":1}"), v1 + "}}");
    // The raw form is the genesis block's consensus serialisation.
    EXPECT_EQ(Call("{\"method\":\"getblock\",\"height\":0,\"verbosity\":2}"),
              v1 + ",\"hex\":\"" + HexEncode(bytes) + "\"}}");
}

TEST_F(TovudChainLookupTest, GetTransactionShowsTheGenesisCoinbaseWithOneConfirmation) {
    std::string object = GenesisCoinbaseObject(genesis_);
    // Drops the closing brace so that the block's hash, height and confirmations can be added to
    // the same object.
    object.pop_back();
    // A block at the tip counts as one confirmation: tip 0 minus height 0, plus 1.
    const std::string expected =
        "{\"result\":" + object + ",\"blockhash\":\"" + hash_ + "\",\"height\":0,\"confirmations\":1}}";
    const std::string txid = HexEncode(ComputeTxid(genesis_.transactions.at(0)));
    // The block can be named by height or by hash, and both must give the same reply.
    EXPECT_EQ(Call("{\"method\":\"gettransaction\",\"txid\":\"" + txid + "\",\"height\":0}"), expected);
    EXPECT_EQ(Call("{\"method\":\"gettransaction\",\"txid\":\"" + txid + "\",\"blockhash\":\"" + hash_ + "\"}"),
              expected);
}

TEST_F(TovudChainLookupTest, ListCargoFindsNoCargoOnTheGenesisChain) {
    // "nextheight" is 1, one past the tip at 0, which tells a caller that no blocks are left to
    // scan.
    const std::string empty =
        "{\"result\":{\"tipheight\":0,\"tiphash\":\"" + hash_ + "\",\"nextheight\":1,\"cargos\":[]}}";
    // All 32 bytes are set to the same value, giving a well-formed address that no genesis output
    // pays. The filter must accept it and find nothing.
    Hash256 commitment{};
    commitment.fill(0x42);
    const std::string address = EncodeAddress(NetworkType::Mainnet, commitment);
    EXPECT_EQ(Call("{\"method\":\"listcargo\"}"), empty);
    EXPECT_EQ(Call("{\"method\":\"listcargo\",\"startheight\":0,\"maxblocks\":1,\"includehex\":true}"), empty);
    // A start beyond the tip is no error. The reply is the same empty page, with "nextheight"
    // still 1 and not 8.
    EXPECT_EQ(Call("{\"method\":\"listcargo\",\"startheight\":7,\"maxblocks\":64}"), empty);
    EXPECT_EQ(Call("{\"method\":\"listcargo\",\"address\":\"" + address + "\"}"), empty);
}

TEST_F(TovudChainLookupTest, RefusesBadParametersWithTheirCodes) {
    const std::string txidHex = HexEncode(ComputeTxid(genesis_.transactions.at(0)));
    const std::string txid = "\"" + txidHex + "\"";
    Hash256 commitment{};
    commitment.fill(0x42);
    // Encodes a well-formed commitment for another network, so its refusal on the main network is
    // due to the network and not to a malformed address.
    const std::string regtestText = EncodeAddress(NetworkType::Regtest, commitment);
    const std::string regtestAddress = "\"" + regtestText + "\"";
    struct Case {
        std::string body;
        const char* error;
    };
    // Cases pair a body with the one code it must give. A block must be named by exactly one of
    // hash and height: neither gives a missing code, both give their own. Types are strict, so "2"
    // is no verbosity and 1 is no boolean. For listcargo, 0 and 65 blocks are refused while the
    // test above has 1 and 64 accepted, so both ends of the range are covered. The hash starting
    // with '+' keeps its 64 characters, so it must fail on the character and not on the length.
    const Case cases[] = {
        {"{\"method\":\"getblock\"}", "missing-hash"},
        {"{\"method\":\"getblock\",\"hash\":\"" + std::string(63, 'a') + "\"}", "invalid-hash"},
        {"{\"method\":\"getblock\",\"hash\":\"" + std::string(64, 'a') + "\"}", "block-not-found"},
        {"{\"method\":\"getblock\",\"height\":0,\"verbosity\":3}", "invalid-verbosity"},
        {"{\"method\":\"getblock\",\"height\":0,\"verbosity\":\"2\"}", "invalid-verbosity"},
        {"{\"method\":\"getblock\",\"verbosity\":1}", "missing-hash"},
        {"{\"method\":\"getblock\",\"height\":0,\"hash\":\"" + hash_ + "\"}", "hash-and-height"},
        {"{\"method\":\"getblock\",\"height\":-1}", "invalid-height"},
        {"{\"method\":\"getblock\",\"height\":1}", "block-not-found"},
        {"{\"method\":\"getblock\",\"verbosity\":0,\"hash\":\"+" + hash_.substr(1) + "\"}", "invalid-hash"},
        {"{\"method\":\"gettransaction\",\"height\":0}", "missing-txid"},
        {"{\"method\":\"gettransaction\",\"txid\":\"00\",\"height\":0}", "invalid-txid"},
        {"{\"method\":\"gettransaction\",\"txid\":" + txid + "}", "missing-blockhash-or-height"},
        {"{\"method\":\"gettransaction\",\"txid\":" + txid + ",\"height\":0,\"blockhash\":\"" + hash_ + "\"}",
         "blockhash-and-height"},
        {"{\"method\":\"gettransaction\",\"txid\":" + txid + ",\"height\":\"0\"}", "invalid-height"},
        {"{\"method\":\"gettransaction\",\"txid\":" + txid + ",\"height\":1}", "block-not-found"},
        {"{\"method\":\"gettransaction\",\"txid\":" + txid + ",\"blockhash\":7}", "invalid-blockhash"},
        {"{\"method\":\"gettransaction\",\"txid\":" + txid + ",\"blockhash\":\"" + std::string(64, 'b') + "\"}",
         "block-not-found"},
        {"{\"method\":\"gettransaction\",\"txid\":\"" + std::string(64, 'c') + "\",\"height\":0}",
         "transaction-not-found"},
        {"{\"method\":\"listcargo\",\"startheight\":-1}", "invalid-startheight"},
        {"{\"method\":\"listcargo\",\"maxblocks\":0}", "invalid-maxblocks"},
        {"{\"method\":\"listcargo\",\"maxblocks\":65}", "invalid-maxblocks"},
        {"{\"method\":\"listcargo\",\"includehex\":1}", "invalid-includehex"},
        {"{\"method\":\"listcargo\",\"address\":5}", "invalid-address"},
        {"{\"method\":\"listcargo\",\"address\":" + regtestAddress + "}", "invalid-address"},
    };
    // The body is printed on a mismatch, because many cases share the same error code.
    for (const Case& c : cases) EXPECT_EQ(Call(c.body), Error(c.error)) << c.body;
}

}  // namespace
}  // namespace tovu::test
