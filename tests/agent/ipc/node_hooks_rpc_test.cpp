/*
 * Checks how the agent turns node replies into fees, broadcast outcomes, wallet history, cargo,
 * outputs and chain height. Some tests hand reply text straight to the reading functions; the
 * others run a hook through an RPCClient against a fake node on loopback. The fake node gives its
 * scripted replies in order, so the order of the script is the order of calls the hook must make.
 * Where the request matters, the recorded bodies are compared as text. The history test builds a
 * small chain of linked transactions, so their order and amounts depend on each other.
 */
#include "agent/ipc/node_hooks_rpc.h"

#include <gtest/gtest.h>

#include "agent/ipc/cargo_lookup.h"
#include "core/hash.h"
#include "tests/support/fake_node.h"
#include "tests/support/signing.h"

namespace tovu {
namespace {

// Two kinds of failure are kept apart. A node that lacks the method, or answers without a usable
// surcharge, counts as missing; another error such as internal-failure sets neither flag. A quoted
// "25" and a number of 2^64 count as no usable surcharge, and the value stays 0.
TEST(NodeHooks, FeeInfoTellsAMissingPolicyFromAFailure) {
    struct Case {
        std::string reply;
        bool ok;
        bool missing;
        uint64_t surcharge;
    };
    const Case cases[] = {
        {R"({"result":{"cargo_surcharge_per_byte":25,"x":1}})", true, false, 25},
        {R"({"error":"method-not-found"})", false, true, 0},
        {R"({"result":{"min_relay_fee_rate":1}})", false, true, 0},
        {R"({"result":{"cargo_surcharge_per_byte":"25"}})", false, true, 0},
        {R"({"result":{"cargo_surcharge_per_byte":18446744073709551616}})", false, true, 0},
        {R"({"error":"internal-failure"})", false, false, 0},
    };
    for (const Case& c : cases) {
        const NodeFeeInfo info = ReadFeeInfoReply(c.reply);
        EXPECT_EQ(info.ok, c.ok) << c.reply;
        EXPECT_EQ(info.methodMissing, c.missing) << c.reply;
        EXPECT_EQ(info.surchargePerByte, c.surcharge) << c.reply;
    }
}

// NotBroadcast needs a complete reply whose one key is error, with nothing but whitespace behind
// it. A second key, trailing text, a cut string or an empty reply proves nothing about the
// transaction, so the result is Uncertain. Even an accepted status is Uncertain when it names
// another txid.
TEST(NodeHooks, BroadcastIsNotBroadcastOnlyForABareRefusal) {
    const std::string txid(64, 'a');
    struct Case {
        std::string reply;
        BroadcastResult result;
    };
    const Case cases[] = {
        {R"({"result":{"status":"accepted","txid":")" + txid + R"(","size":10}})", BroadcastResult::Accepted},
        {R"({"result":{"status":"accepted","txid":")" + std::string(64, 'b') + R"(","size":10}})",
         BroadcastResult::Uncertain},
        {R"({"error":"invalid-signature"})", BroadcastResult::NotBroadcast},
        {"{\"error\":\"invalid-signature\"} \r\n", BroadcastResult::NotBroadcast},
        {R"({"error":"a\"b\\c\/d\n"})", BroadcastResult::NotBroadcast},
        {R"({"error":"a\u0041"})", BroadcastResult::Uncertain},
        {R"({"error":"node-not-synced","height":3})", BroadcastResult::Uncertain},
        {R"({"error":"x"}x)", BroadcastResult::Uncertain},
        {"{\"error\":\"a\tb\"}", BroadcastResult::Uncertain},
        {R"({"error":"unterminated)", BroadcastResult::Uncertain},
        {"", BroadcastResult::Uncertain},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadBroadcastReply(c.reply, txid), c.result) << c.reply;
}

// Wraps a transaction as the node's scan would report it. The txid is computed, not invented,
// because later transactions in the test refer to it; the block hash is only the height's low byte
// repeated.
WalletScanTransaction Scanned(const Transaction& tx, uint64_t height) {
    WalletScanTransaction s;
    s.tx = tx;
    s.txid = ComputeTxid(tx);
    s.blockHash.fill(static_cast<uint8_t>(height));
    s.height = height;
    return s;
}

// Five transactions in chain order, where each spend points at an output made earlier. Direction
// depends on who signed and on whether outputs pay the wallet's script, so the key and the scripts
// are set with care in each.
TEST(NodeHooks, HistoryScanClassifiesTheWalletsTransactions) {
    const Bytes mine = test::TestOwnerScript();
    const Bytes other(32, 0x77);

    Transaction coinbase;  // no key: never the wallet's own
    coinbase.inputs.push_back(TxInput{});
    coinbase.outputs.push_back(TxOutput{5000, mine});
    coinbase.fee = 1;  // a coinbase carries its height here, never a fee
    const Hash256 coinbaseId = ComputeTxid(coinbase);

    // Spends the 5000 coinbase output with the wallet's own key: 4000 + 900 + 100 fee. Both
    // outputs return to the wallet, so it is a self transfer, reported with the first output's
    // 4000 and not the 4900 sum.
    Transaction toSelf;
    toSelf.inputs.push_back(TxInput{coinbaseId, 0});
    toSelf.outputs.push_back(TxOutput{4000, mine});
    toSelf.outputs.push_back(TxOutput{900, mine});
    toSelf.fee = 100;
    toSelf.publicKey = test::TestKeyPair().publicKey;

    // Spends the 900 output: 300 to another script, 500 back as change and 100 fee. The history
    // shows 300, since change is not part of the amount paid.
    Transaction payment;
    payment.inputs.push_back(TxInput{ComputeTxid(toSelf), 1});
    payment.outputs.push_back(TxOutput{300, other});
    payment.outputs.push_back(TxOutput{500, mine});
    payment.fee = 100;
    payment.publicKey = test::TestKeyPair().publicKey;
    // Some KEM ciphertext is enough for the entry to be marked as carrying cargo.
    payment.cargo.kemCiphertext = Bytes(4, 1);

    // Someone else's key spends an output of the wallet and pays it nothing.
    Transaction foreignSpend;
    // The spent output is toSelf's 4000. The entry appears only because the scan remembers that
    // output as the wallet's, and it is listed as incoming with amount 0.
    foreignSpend.inputs.push_back(TxInput{ComputeTxid(toSelf), 0});
    foreignSpend.outputs.push_back(TxOutput{3900, other});
    foreignSpend.publicKey = Bytes(2592, 0x05);

    // Neither signed by the wallet, nor paying it, nor spending its outputs, so it yields no
    // entry: five transactions in, four entries out.
    Transaction unrelated;
    unrelated.inputs.push_back(TxInput{});
    unrelated.outputs.push_back(TxOutput{1, other});
    unrelated.publicKey = Bytes(2592, 0x06);

    const std::vector<WalletScanTransaction> page = {Scanned(coinbase, 1), Scanned(toSelf, 2), Scanned(payment, 3),
                                                     Scanned(foreignSpend, 4), Scanned(unrelated, 5)};
    // The set carries the wallet's unspent outputs from one transaction to the next. The coinbase
    // adds one, toSelf swaps it for two, payment removes output 1 and adds its own change, and
    // foreignSpend removes output 0, which leaves one.
    std::set<OutPoint> owned;
    std::vector<HistoryChainEntry> entries;
    ASSERT_TRUE(FoldHistoryScanPage(mine, page, owned, entries));
    ASSERT_EQ(entries.size(), 4u);
    struct Expect {
        uint8_t direction;
        uint64_t amount;
        uint64_t fee;
        uint64_t height;
        bool cargo;
    };
    // Fees are reported only where the wallet signed, hence 0 for the coinbase even though its fee
    // field holds 1.
    const Expect expected[] = {
        {kWalletDirectionIncoming, 5000, 0, 1, false},
        {kWalletDirectionSelf, 4000, 100, 2, false},
        {kWalletDirectionOutgoing, 300, 100, 3, true},
        {kWalletDirectionIncoming, 0, 0, 4, false},
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].direction, expected[i].direction) << i;
        EXPECT_EQ(entries[i].amount, expected[i].amount) << i;
        EXPECT_EQ(entries[i].fee, expected[i].fee) << i;
        EXPECT_EQ(entries[i].height, expected[i].height) << i;
        EXPECT_EQ(entries[i].hasCargo, expected[i].cargo) << i;
    }
    EXPECT_EQ(owned.size(), 1u) << "only the payment's change is still unspent";
}

// A page without transactions, so that the tip and the next height alone decide whether the hook
// asks again.
std::string ScanPage(uint64_t tip, uint64_t next) {
    return R"({"result":{"tipheight":)" + std::to_string(tip) + R"(,"tiphash":")" + std::string(64, '0') +
           R"(","nextheight":)" + std::to_string(next) + R"(,"transactions":[]}})";
}

// The hook keeps asking until nextheight passes the tip, and gives up when a reply does not move
// forward.
TEST(NodeHooks, HistoryScanPagesUntilPastTheTipAndStopsWithoutProgress) {
    const Bytes commitment(32, 0x11);
    {
        // With the tip at 0 and the next height at 1, the only block is covered by one request. A
        // chain holding just its first block is thus a success and not an empty scan.
        test::FakeNode node(test::ScriptedReplies({ScanPage(0, 1)}));
        RPCClient client("127.0.0.1", node.Port(), 2000);
        HistoryChainScan scan;
        EXPECT_TRUE(MakeHistoryChainScanHook(client)(commitment, scan));
        EXPECT_EQ(node.Requests().size(), 1u);
        EXPECT_EQ(scan.tipHeight, 0u);
    }
    {
        // The pages end at 16, 32 and 41. Height 32 is still within the tip of 40, so a third
        // request follows, and 41 ends the scan.
        test::FakeNode node(test::ScriptedReplies({ScanPage(40, 16), ScanPage(40, 32), ScanPage(40, 41)}));
        RPCClient client("127.0.0.1", node.Port(), 2000);
        HistoryChainScan scan;
        EXPECT_TRUE(MakeHistoryChainScanHook(client)(commitment, scan));
        const auto requests = node.Requests();
        ASSERT_EQ(requests.size(), 3u);
        // The second request starts at the height the first reply gave, not at a height the hook
        // counted itself.
        EXPECT_NE(requests[1].find(R"("startheight":16,"maxblocks":16)"), std::string::npos) << requests[1];
    }
    {
        // A next height of 0 with the tip at 40 would repeat the same page for ever; the scan has
        // to fail after it.
        test::FakeNode node(test::ScriptedReplies({ScanPage(40, 0)}));
        RPCClient client("127.0.0.1", node.Port(), 2000);
        HistoryChainScan scan;
        EXPECT_FALSE(MakeHistoryChainScanHook(client)(commitment, scan));
    }
}

TEST(NodeHooks, CargoLookupStopsAtAnUnknownBlockAndAMissingTransaction) {
    const std::string txid(64, 'c');
    {
        test::FakeNode node(test::ScriptedReplies({R"({"error":"block-not-found"})"}));
        RPCClient client("127.0.0.1", node.Port(), 2000);
        // A lookup by block hash needs the block's height first, so getblock is sent before any
        // cargo is listed. When the block is unknown the hook stops there, which the single
        // recorded request shows. The hash is passed on in the case it was given.
        CargoLookup lookup{txid, std::string(64, 'D'), false, 0};
        Transaction tx;
        std::string error;
        EXPECT_FALSE(MakeCargoLookupHook(client)(lookup, tx, error));
        EXPECT_EQ(error, "block not found");
        const auto requests = node.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], R"({"method":"getblock","hash":")" + std::string(64, 'D') + R"(","verbosity":1})");
    }
    {
        test::FakeNode node(test::ScriptedReplies({R"({"result":{"tipheight":7,"cargos":[]}})"}));
        RPCClient client("127.0.0.1", node.Port(), 2000);
        // The height is known here, so getblock is skipped and exactly one block is listed. An
        // empty list means the transaction is not there.
        CargoLookup lookup{txid, "", true, 7};
        Transaction tx;
        // Starts with old text to show that the hook replaces an earlier error and does not keep
        // or extend it.
        std::string error = "old";
        EXPECT_FALSE(MakeCargoLookupHook(client)(lookup, tx, error));
        EXPECT_EQ(error, "transaction not found");
        EXPECT_EQ(node.Requests().at(0), R"({"method":"listcargo","startheight":7,"maxblocks":1,"includehex":true})");
    }
}

// The reply lists a without hex and b with it. A search that ran on past a's own entry would
// return b's transaction under a's id, so the lookup must stay within the named entry.
TEST(NodeHooks, FindsTheHexOfTheNamedTransactionOnly) {
    Transaction tx = test::UnsignedSpend(777);
    const std::string hex = HexEncode(SerializeTransaction(tx));
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    const std::string reply =
        R"({"result":{"cargos":[{"txid":")" + a + R"(","size":1},{"txid":")" + b + R"(","hex":")" + hex + R"("}]}})";
    Transaction found;
    EXPECT_FALSE(FindTransactionHex(reply, a, found)) << "the hex of a later entry is not a's";
    ASSERT_TRUE(FindTransactionHex(reply, b, found));
    EXPECT_EQ(found, tx);
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Upper-case hex is refused here, although it stands for the same bytes.
    EXPECT_FALSE(FindTransactionHex(R"({"txid":")" + b + R"(","hex":")" + upper + R"("})", b, found));
    // One extra zero byte follows a full transaction; the decoder must use up the hex exactly.
    EXPECT_FALSE(FindTransactionHex(R"({"txid":")" + b + R"(","hex":")" + hex + R"(00"})", b, found));

    uint64_t height = 0;
    EXPECT_TRUE(ReadBlockHeightOfGetBlockReply(R"({"result":{"hash":"x","height":12,"time":5}})", height));
    EXPECT_EQ(height, 12u);
    // A quoted height is not taken as a number, and an error key inside the result voids a height
    // that is otherwise well formed.
    EXPECT_FALSE(ReadBlockHeightOfGetBlockReply(R"({"result":{"height":"12"}})", height));
    EXPECT_FALSE(ReadBlockHeightOfGetBlockReply(R"({"result":{"error":1,"height":12}})", height));
}

TEST(NodeHooks, ChainInfoOfARecordAsksForTheTransactionThenItsBlock) {
    WalletTransactionRecord record;
    // All 32 bytes are equal, so the expected hex below reads the same in either byte order and
    // this test does not fix that order.
    record.txid.fill(0xab);
    record.height = 12;
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "ab";
    {
        test::FakeNode node(
            test::ScriptedReplies({R"({"result":{"cargo":{"present":true,"format":2},"blockhash":"x","height":12}})",
                                   R"({"result":{"hash":"x","height":12,"time":1700000000,"bits":1}})"}));
        RPCClient client("127.0.0.1", node.Port(), 2000);
        HistoryChainInfo info;
        EXPECT_TRUE(MakeHistoryChainInfoHook(client)(record, info));
        // Each answer has its own known flag, because cargo comes from the transaction reply and
        // the time from the block reply.
        EXPECT_TRUE(info.cargoKnown && info.hasCargo && info.timestampKnown);
        EXPECT_EQ(info.timestamp, 1700000000u);
        const auto requests = node.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0], R"({"method":"gettransaction","txid":")" + hex + R"(","height":12})");
        // The block is asked for by the record's height; the blockhash in the first reply is not
        // used for it.
        EXPECT_EQ(requests[1], R"({"method":"getblock","height":12,"verbosity":1})");
    }
    {
        // The block is asked for whatever the transaction reply said; nothing learnt is false.
        test::FakeNode node(
            test::ScriptedReplies({R"({"error":"transaction-not-found"})", R"({"error":"block-not-found"})"}));
        RPCClient client("127.0.0.1", node.Port(), 2000);
        HistoryChainInfo info;
        EXPECT_FALSE(MakeHistoryChainInfoHook(client)(record, info));
        EXPECT_FALSE(info.cargoKnown || info.timestampKnown);
        EXPECT_EQ(node.Requests().size(), 2u);
    }
}

// One hook is called twice, which uses up the two scripted replies in turn: a good list, then an
// error.
TEST(NodeHooks, OutputsKeepOnlyWhatTheAgentUsesAndSurviveABadReply) {
    const Bytes commitment(32, 0x11);
    const std::string txid(64, 'c');
    test::FakeNode node(
        test::ScriptedReplies({R"({"result":{"height":5,"outputs":[{"txid":")" + txid +
                                   R"(","vout":1,"value":700,"originatingheight":2,"coinbase":true,"confirmed":true,)"
                                   R"("spendable":true}]}})",
                               R"({"error":"wallet-utxo-unavailable"})"}));
    RPCClient client("127.0.0.1", node.Port(), 2000);
    const ListOutputsHook hook = MakeListOutputsHook(client, commitment);
    std::vector<WalletOutput> outputs;
    ASSERT_TRUE(hook(outputs));
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].vout, 1u);
    EXPECT_EQ(outputs[0].value, 700u);
    // The owner is not in the reply; it is the commitment the hook was made with.
    EXPECT_EQ(outputs[0].ownerCommitment, commitment);
    EXPECT_TRUE(outputs[0].confirmed && outputs[0].spendable);
    // The reply says height 2 and coinbase true, yet both fields keep their defaults. These two
    // checks fail if someone starts copying them.
    EXPECT_EQ(outputs[0].originatingHeight, 0u);
    EXPECT_FALSE(outputs[0].coinbase);
    EXPECT_FALSE(hook(outputs));
    EXPECT_EQ(outputs.size(), 1u) << "a refused reply leaves the list as it was";
}

// The first reply has a number under blocks, which must not be taken for the height. The same hook
// then succeeds with the second reply, so a failed call does not spoil the next.
TEST(NodeHooks, ChainHeightNeedsTheHeightKey) {
    test::FakeNode node(
        test::ScriptedReplies({R"({"result":{"blocks":3}})", R"({"result":{"height":42,"bestblockhash":"x"}})"}));
    RPCClient client("127.0.0.1", node.Port(), 2000);
    const ChainHeightHook hook = MakeChainHeightHook(client);
    uint64_t height = 9;
    EXPECT_FALSE(hook(height));
    EXPECT_TRUE(hook(height));
    EXPECT_EQ(height, 42u);
}

}  // namespace
}  // namespace tovu
