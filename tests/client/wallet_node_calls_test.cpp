/*
 * Checks the wallet's node calls as text: request builders must give exact JSON, and reply parsers
 * must either fill their output references or return false. Small builders put together replies
 * from valid parts, so a test can spoil one part and leave the rest good. Refused lists are
 * compared with values set beforehand, because a half-read reply must not reach the caller. The
 * fee query at the end goes through a fake node on loopback, since that call opens its own
 * connection.
 */
#include "client/wallet_node_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/rpc/hex_text.h"
#include "core/hash.h"
#include "tests/support/fake_node.h"
#include "tests/support/loopback.h"

namespace tovu {
namespace {

// A commitment has to be 32 bytes; the 31-byte case further down is refused even though its reply
// is good.
const Bytes kCommitment(32, 0x5c);
// 62 zeros and "ab" make 64 digits, or 32 bytes. Dropping the first character gives the 63-digit
// cases.
const std::string kTxidHex = std::string(62, '0') + "ab";

// The defaults describe a coin the parser accepts, so a test changes only the field it is about.
// The numbers are 64 bits wide and the txid is plain text so that values the parser must refuse,
// such as a vout of 4294967296, can be written at all. Brace initialisers rely on the order txid,
// vout, value.
struct Coin {
    std::string txid = kTxidHex;
    uint64_t vout = 0;
    uint64_t value = 1000;
    uint64_t height = 3;
    bool coinbase = false;
    bool confirmed = true;
    bool spendable = true;
};

// std::to_string on a bool would give 0 or 1, which is not a JSON boolean.
const char* Bool(bool b) { return b ? "true" : "false"; }

// A coin object in the node's member order.
std::string CoinObject(const Coin& c) {
    // "txid" has to stay the first member, because the parser takes an object for a coin only when
    // it starts with that key.
    return "{\"txid\":\"" + c.txid + "\",\"vout\":" + std::to_string(c.vout) + ",\"value\":" + std::to_string(c.value) +
           ",\"originatingheight\":" + std::to_string(c.height) + ",\"coinbase\":" + Bool(c.coinbase) +
           ",\"confirmed\":" + Bool(c.confirmed) + ",\"spendable\":" + Bool(c.spendable) + "}";
}

std::string UnspentReply(uint64_t height, const std::vector<std::string>& objects) {
    std::string array;
    // The comma goes in only once something is in the array, so no objects give "[]" and two give
    // "[a,b]".
    for (const std::string& o : objects) array += (array.empty() ? "" : ",") + o;
    return "{\"result\":{\"height\":" + std::to_string(height) + ",\"outputs\":[" + array + "]}}";
}

TEST(WalletRequests, AreByteExact) {
    // The bytes 0x00 and 0xab become "00ab": leading zeros are kept and the letters are lower
    // case.
    EXPECT_EQ(MakeListWalletUnspentRequest(Bytes{0x00, 0xab}),
              R"({"method":"listwalletunspent","ownershipcommitment":"00ab"})");
    EXPECT_EQ(MakeScanWalletTransactionsRequest(Bytes{0xff}, 12, 500),
              R"({"method":"scanwallettransactions","ownershipcommitment":"ff","startheight":12,"maxblocks":500})");
    // The expected text serializes the same transaction again, so this pins the JSON around the
    // hex and not the serialization itself.
    const Transaction tx;
    EXPECT_EQ(MakeSendRawTransactionRequest(tx),
              R"({"method":"sendrawtransaction","tx":")" + BytesToHex(SerializeTransaction(tx)) + "\"}");
}

TEST(ListWalletUnspentReply, ReadsOutputsConfirmationsAndSums) {
    // Confirmations are reply height minus coin height plus one, so height 10 in a reply at height
    // 10 gives 1.
    Coin atTip;
    atTip.height = 10;
    // Height 1 gives 10 - 1 + 1 = 10 confirmations, and the vout is the largest that fits in 32
    // bits.
    Coin deep;
    deep.vout = 4294967295;
    deep.value = 7;
    deep.height = 1;
    deep.coinbase = true;
    Coin immature;
    immature.value = 20;
    immature.spendable = false;
    // Its height of 3 would give 8 confirmations, but the cleared confirmed flag wins and the
    // result is 0.
    Coin unconfirmed;
    unconfirmed.value = 300;
    unconfirmed.confirmed = false;
    // The coin sits one block above the reply's height, where an unsigned 10 - 11 would wrap to a
    // huge number. The parser gives 0 confirmations instead, while the confirmed flag still brings
    // the value into the sums.
    Coin aboveTip;
    aboveTip.value = 4000;
    aboveTip.height = 11;
    const std::string reply = UnspentReply(
        10, {CoinObject(atTip), CoinObject(deep), CoinObject(immature), CoinObject(unconfirmed), CoinObject(aboveTip)});
    std::vector<WalletOutput> outputs;
    WalletBalance balance;
    ASSERT_TRUE(ParseListWalletUnspentReply(reply, kCommitment, outputs, balance));
    ASSERT_EQ(outputs.size(), 5u);
    EXPECT_EQ(BytesToHex(outputs[0].txid), kTxidHex);
    // The reply names no owner; the parser copies in the commitment it was called with.
    EXPECT_EQ(outputs[0].ownerCommitment, kCommitment);
    EXPECT_EQ(outputs[0].confirmations, 1u);
    EXPECT_EQ(outputs[1].vout, 4294967295u);
    EXPECT_TRUE(outputs[1].coinbase);
    EXPECT_EQ(outputs[1].originatingHeight, 1u);
    EXPECT_EQ(outputs[1].confirmations, 10u);
    EXPECT_FALSE(outputs[2].spendable);
    EXPECT_EQ(outputs[3].confirmations, 0u);
    EXPECT_FALSE(outputs[3].confirmed);
    EXPECT_EQ(outputs[4].confirmations, 0u);
    // Unconfirmed coins count in neither sum; unspendable confirmed ones only in the confirmed sum.
    EXPECT_EQ(balance.confirmed, 1000u + 7 + 20 + 4000);
    // 1000 + 7 + 4000 is 5007, which is 20 less than the confirmed sum because of the immature
    // coin.
    EXPECT_EQ(balance.spendable, 1000u + 7 + 4000);
}

TEST(ListWalletUnspentReply, ReadsAnyKeyOrderAndWrapping) {
    const std::string reordered =
        R"({"spendable":true,"confirmed":true,"extra":"x","coinbase":false,"originatingheight":2,"value":5,)"
        R"("vout":1,"txid":")" +
        kTxidHex + "\"}";
    // Objects that do not start with "txid" are skipped; the one that does is read whatever its key order.
    const std::string reply = R"({"height":2,"outputs":[)" + reordered + "," + CoinObject({}) + "]}";
    std::vector<WalletOutput> outputs;
    WalletBalance balance;
    ASSERT_TRUE(ParseListWalletUnspentReply(reply, kCommitment, outputs, balance));
    ASSERT_EQ(outputs.size(), 1u);
    // The skipped object has the value 5 and the default coin 1000, so the value tells which of
    // the two was read.
    EXPECT_EQ(outputs[0].value, 1000u);

    // "txid" leads here, so the other members may come in another order and the unknown "extra" is
    // passed over.
    const std::string inner = "{\"txid\":\"" + kTxidHex +
                              R"(","value":5,"vout":1,"coinbase":false,"extra":1,"originatingheight":2,)"
                              R"("confirmed":true,"spendable":true})";
    ASSERT_TRUE(ParseListWalletUnspentReply(UnspentReply(2, {inner}), kCommitment, outputs, balance));
    // The vector still held the coin from the first reply; a size of 1 shows that the parser
    // replaces the list and does not append to it.
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].value, 5u);
    EXPECT_EQ(outputs[0].vout, 1u);

    // An empty list is a valid answer, both inside a "result" object and without one.
    for (const std::string& empty : {UnspentReply(9, {}), std::string(R"({"height":9,"outputs":[]})")}) {
        // Stale entries and sums go in first, so the checks prove that success clears them and
        // doesn't just leave fresh variables at zero.
        outputs.assign(2, WalletOutput{});
        balance = {1, 1};
        ASSERT_TRUE(ParseListWalletUnspentReply(empty, kCommitment, outputs, balance));
        EXPECT_TRUE(outputs.empty());
        EXPECT_EQ(balance.confirmed, 0u);
        EXPECT_EQ(balance.spendable, 0u);
    }
}

TEST(ListWalletUnspentReply, RefusesTheWholeReplyForOneBadPart) {
    // A good coin stands before the changed one, so the parser has already read something when it
    // meets the bad part and still has to give nothing back.
    const auto one = [](auto change) {
        Coin c;
        change(c);
        return UnspentReply(10, {CoinObject(Coin{}), CoinObject(c)});
    };
    // Each coin passes alone, but two make 3000000000000000, above the 2100000000000001 that is
    // refused as a single value.
    const Coin big{kTxidHex, 0, 1500000000000000};
    // Values of 1 keep the sums tiny, so only the number of outputs can decide between these two
    // lists.
    std::vector<std::string> thousand(1000, CoinObject({kTxidHex, 0, 1}));
    std::vector<std::string> thousandAndOne(1001, CoinObject({kTxidHex, 0, 1}));
    std::string longObject = CoinObject({});
    // The padding goes in behind the opening brace, then that brace is replaced by one followed by
    // a "txid" member. Without the second step the object would start with "pad" and be skipped,
    // and its length would never be tested.
    longObject.insert(1, "\"pad\":\"" + std::string(4096, 'p') + "\",");
    longObject.replace(0, 1, "{\"txid\":\"" + kTxidHex + "\",");
    struct Case {
        const char* name;
        std::string reply;
        size_t commitmentSize = 32;
    };
    // Each reply breaks one rule and is otherwise readable. The error and the 1048576 spaces are
    // added after a complete reply, which shows that the whole text is checked and not only the
    // part up to the closing brace.
    const Case cases[] = {
        {"value over the money limit", one([](Coin& c) { c.value = 2100000000000001; })},
        {"confirmed sum over the money limit", UnspentReply(10, {CoinObject(big), CoinObject(big)})},
        {"1001 outputs", UnspentReply(10, thousandAndOne)},
        {"vout over 32 bits", one([](Coin& c) { c.vout = 4294967296; })},
        {"txid of 63 digits", one([](Coin& c) { c.txid = kTxidHex.substr(1); })},
        {"txid not hex", one([](Coin& c) { c.txid = "g" + kTxidHex.substr(1); })},
        {"missing flag", R"({"height":1,"outputs":[{"txid":")" + kTxidHex +
                             R"(","vout":0,"value":1,"originatingheight":1,"coinbase":false,"confirmed":true}]})"},
        {"object longer than 4096 bytes", UnspentReply(10, {longObject})},
        {"unclosed object", R"({"height":1,"outputs":[{"txid":")" + kTxidHex + "\""},
        {"no height", R"({"result":{"outputs":[]}})"},
        {"no outputs array", R"({"result":{"height":1,"outputs":{}}})"},
        {"error anywhere", UnspentReply(10, {CoinObject({})}) + R"({"error":"x"})"},
        {"reply over 1 MiB", UnspentReply(10, {CoinObject({})}) + std::string(1048576, ' ')},
        {"commitment of 31 bytes", UnspentReply(10, {CoinObject({})}), 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One entry and the sums 3 and 4 mark the caller's values; a refusal must leave all of
        // them untouched.
        std::vector<WalletOutput> outputs(1);
        WalletBalance balance{3, 4};
        EXPECT_FALSE(ParseListWalletUnspentReply(c.reply, Bytes(c.commitmentSize, 1), outputs, balance));
        EXPECT_EQ(outputs.size(), 1u);
        EXPECT_EQ(balance.confirmed, 3u);
        EXPECT_EQ(balance.spendable, 4u);
    }
    std::vector<WalletOutput> outputs;
    WalletBalance balance;
    // The accepted side of the limit: 1000 outputs pass where 1001 were refused.
    EXPECT_TRUE(ParseListWalletUnspentReply(UnspentReply(10, thousand), kCommitment, outputs, balance));
    EXPECT_EQ(outputs.size(), 1000u);
}

// A payment counts as accepted only when the status is "accepted" and the txid has 64 hex digits.
// The two strings may be filled even when the result is false, so a caller has to go by the return
// value.
TEST(SendRawTransactionReply, NeedsAcceptedAndSixtyFourHexDigits) {
    const std::string upper(64, 'A');
    struct Case {
        const char* name;
        std::string reply;
        bool ok;
        std::string status;
        std::string txid;
    };
    // What was read before the failure stays visible: a 63-digit txid is handed back with false,
    // while another status leaves the txid empty. An error in the reply leaves both empty,
    // although a status and a txid follow it. Upper-case digits come back unchanged.
    const Case cases[] = {
        {"accepted with upper-case txid", R"({"result":{"status":"accepted","txid":")" + upper + R"(","size":200}})",
         true, "accepted", upper},
        {"other status", R"({"result":{"status":"side-chain","txid":")" + upper + "\"}}", false, "side-chain", ""},
        {"txid of 63 digits", R"({"result":{"status":"accepted","txid":")" + upper.substr(1) + "\"}}", false,
         "accepted", upper.substr(1)},
        {"no txid", R"({"result":{"status":"accepted"}})", false, "accepted", ""},
        {"no status", R"({"result":{"txid":")" + upper + "\"}}", false, "", ""},
        {"error", R"({"error":"rejected","status":"accepted","txid":")" + upper + "\"}", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string status;
        std::string txid;
        EXPECT_EQ(ParseSendRawTransactionReply(c.reply, status, txid), c.ok);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(txid, c.txid);
    }
}

// Only the output value varies, so 500 and 501 give two well-formed transactions with different
// ids.
Transaction SampleTransaction(uint64_t value) {
    Transaction tx;
    tx.inputs.push_back(TxInput{Hash256{}, 1, 0xffffffff});
    tx.outputs.push_back(TxOutput{value, kCommitment});
    tx.fee = 10;
    return tx;
}

// The fixed layout matters to the blockhash case, which erases by position: 9 characters, 64 txid
// digits and 15 more put the hash at offsets 88 to 151, so offset 90 is one of its digits.
std::string ScanObject(const std::string& txidHex, const std::string& hex, uint64_t height = 4) {
    return "{\"txid\":\"" + txidHex + "\",\"blockhash\":\"" + std::string(64, 'e') +
           "\",\"height\":" + std::to_string(height) + ",\"index\":1,\"coinbase\":false,\"hex\":\"" + hex + "\"}";
}

// Tip and next height are separate arguments so that a test can make them disagree.
std::string ScanReply(uint64_t tip, uint64_t next, const std::vector<std::string>& objects) {
    std::string array;
    for (const std::string& o : objects) array += (array.empty() ? "" : ",") + o;
    return "{\"result\":{\"tipheight\":" + std::to_string(tip) + ",\"tiphash\":\"" + std::string(64, 'f') +
           "\",\"nextheight\":" + std::to_string(next) + ",\"transactions\":[" + array + "]}}";
}

TEST(ScanWalletTransactionsReply, ReadsCanonicalTransactionsThatMatchTheirIds) {
    const Transaction tx = SampleTransaction(500);
    const std::string hex = BytesToHex(SerializeTransaction(tx));
    const std::string txid = BytesToHex(ComputeTxid(tx));
    uint64_t tip = 0;
    uint64_t next = 0;
    std::vector<WalletScanTransaction> page;
    // With the tip at 9, a next height of 10 is the highest the parser takes.
    ASSERT_TRUE(ParseScanWalletTransactionsReply(ScanReply(9, 10, {ScanObject(txid, hex)}), tip, next, page));
    EXPECT_EQ(tip, 9u);
    EXPECT_EQ(next, 10u);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].tx, tx);
    EXPECT_EQ(BytesToHex(page[0].txid), txid);
    EXPECT_EQ(BytesToHex(page[0].blockHash), std::string(64, 'e'));
    EXPECT_EQ(page[0].height, 4u);
    EXPECT_EQ(page[0].index, 1u);

    // Three leftover entries show that a page without transactions empties the vector.
    page.resize(3);
    ASSERT_TRUE(ParseScanWalletTransactionsReply(ScanReply(9, 10, {}), tip, next, page));
    EXPECT_TRUE(page.empty());

    // 256 is the largest page accepted. The entries are identical, so repeated transactions are no
    // ground for refusal here.
    const std::vector<std::string> full(256, ScanObject(txid, hex));
    ASSERT_TRUE(ParseScanWalletTransactionsReply(ScanReply(9, 10, full), tip, next, page));
    EXPECT_EQ(page.size(), 256u);
}

TEST(ScanWalletTransactionsReply, RefusesAPageWithOneBadTransaction) {
    const Transaction tx = SampleTransaction(500);
    const std::string hex = BytesToHex(SerializeTransaction(tx));
    const std::string txid = BytesToHex(ComputeTxid(tx));
    const std::string otherTxid = BytesToHex(ComputeTxid(SampleTransaction(501)));
    const std::string good = ScanObject(txid, hex);
    struct Case {
        const char* name;
        std::string reply;
    };
    // The hex cases differ in kind: "00" adds a whole byte that decodes but is left over, "0"
    // makes the digit count odd, and cutting two digits removes the last byte. The foreign txid
    // comes after a good entry, so that one has to be dropped as well.
    const Case cases[] = {
        {"trailing bytes after the transaction", ScanReply(9, 10, {ScanObject(txid, hex + "00")})},
        {"txid of another transaction", ScanReply(9, 10, {good, ScanObject(otherTxid, hex)})},
        {"odd hex", ScanReply(9, 10, {ScanObject(txid, hex + "0")})},
        {"truncated transaction", ScanReply(9, 10, {ScanObject(txid, hex.substr(0, hex.size() - 2))})},
        {"blockhash of 63 digits", ScanReply(9, 10, {ScanObject(txid, hex).replace(90, 1, "")})},
        {"257 transactions", ScanReply(9, 10, std::vector<std::string>(257, good))},
        {"next height two past the tip", ScanReply(9, 11, {})},
        {"no transactions array", R"({"result":{"tipheight":9,"nextheight":10}})"},
        {"no next height", R"({"result":{"tipheight":9,"transactions":[]}})"},
        {"error", ScanReply(9, 10, {good}) + R"("error")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t tip = 0;
        uint64_t next = 0;
        // One placeholder entry shows whether a refused page touched the caller's vector.
        std::vector<WalletScanTransaction> page(1);
        EXPECT_FALSE(ParseScanWalletTransactionsReply(c.reply, tip, next, page));
        EXPECT_EQ(page.size(), 1u);
    }
    // The heights are kept even when the page is refused later.
    uint64_t tip = 0;
    uint64_t next = 0;
    std::vector<WalletScanTransaction> page;
    EXPECT_FALSE(ParseScanWalletTransactionsReply(ScanReply(9, 11, {}), tip, next, page));
    EXPECT_EQ(tip, 9u);
    EXPECT_EQ(next, 11u);
    // A tip at the top of the range does not wrap the next-height bound.
    EXPECT_TRUE(ParseScanWalletTransactionsReply(ScanReply(UINT64_MAX, UINT64_MAX, {}), tip, next, page));
    // At tip 0 the bound is 1, so 2 is still refused; the care taken at the top of the range does
    // not loosen the rule here.
    EXPECT_FALSE(ParseScanWalletTransactionsReply(ScanReply(0, 2, {}), tip, next, page));
}

// The caller has to tell three outcomes apart: a surcharge, a node that offers none, and a query
// that failed.
TEST(RequestFeeInfo, TellsANodeWithoutAPolicyFromAFailure) {
    struct Case {
        const char* name;
        std::string body;
        FeeInfoStatus status;
        uint64_t surcharge = 0;
    };
    // A missing, quoted or cut-off number counts as no policy, just like an unknown method. A
    // number that is there but needs more than 64 bits is a failure, as is an error other than
    // "method-not-found". The bare key with 3 behind it shows that a number may end with the text.
    const Case cases[] = {
        {"the node's reply",
         R"({"result":{"base_fee_rates":{"slow":1,"standard":2,"fast":4,"unit":"base_units_per_serialized_byte"},)"
         R"("cargo_surcharge_per_byte":7,"cargo_fee_basis":"encrypted_payload_bytes"}})",
         FeeInfoStatus::Ok, 7},
        {"largest surcharge", R"({"result":{"cargo_surcharge_per_byte":18446744073709551615}})", FeeInfoStatus::Ok,
         UINT64_MAX},
        {"surcharge at the very end", R"("cargo_surcharge_per_byte":3)", FeeInfoStatus::Ok, 3},
        {"unknown method", R"({"error":"method-not-found"})", FeeInfoStatus::NoFeePolicy},
        {"no surcharge key", R"({"result":{"base_fee_rates":{}}})", FeeInfoStatus::NoFeePolicy},
        {"quoted surcharge", R"({"result":{"cargo_surcharge_per_byte":"7"}})", FeeInfoStatus::NoFeePolicy},
        {"surcharge key at the end", R"({"cargo_surcharge_per_byte":)", FeeInfoStatus::NoFeePolicy},
        {"surcharge of 2 to the 64th", R"({"result":{"cargo_surcharge_per_byte":18446744073709551616}})",
         FeeInfoStatus::Failed},
        {"other error", R"({"error":"node-not-synced"})", FeeInfoStatus::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case means its request list must hold exactly one entry.
        test::FakeNode server(test::Always(c.body));
        const FeeInfoReply reply = RequestFeeInfo("127.0.0.1", server.Port());
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.cargoSurchargePerByte, c.surcharge);
        EXPECT_EQ(server.Requests(), std::vector<std::string>{R"({"method":"getfeeinfo"})"});
    }
    // With nothing listening there is no answer at all, which must not pass for a node without a
    // fee policy.
    EXPECT_EQ(RequestFeeInfo("127.0.0.1", test::ClosedLoopbackPort()).status, FeeInfoStatus::Failed);
}

}  // namespace
}  // namespace tovu
