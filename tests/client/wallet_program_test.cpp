/*
 * Runs each wallet command in process and compares exit code, output and error text exactly. Fake
 * nodes answer from a fixed list of replies or by looking at the request, and what they recorded
 * shows which requests were made and in what order. Tests that change the wallet reopen its file
 * afterwards, so they judge what was saved and not what was printed. Failure cases compare the
 * file's bytes before and after.
 */
#include "client/wallet_program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "client/rpc/hex_text.h"
#include "client/wallet_command_line.h"
#include "client/wallet_node_calls.h"
#include "core/address.h"
#include "core/amount.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "core/secure_bytes.h"
#include "core/transaction_signature.h"
#include "tests/client/wallet_program_support.h"
#include "tests/support/fake_node.h"
#include "tests/support/temp_dir.h"
#include "wallet/history_report.h"
#include "wallet/wallet.h"

namespace tovu {
namespace {

using test::FakeNode;
using test::RunWallet;
using test::RunWalletWithPassword;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using WalletProgramTest = test::WalletFileTest;
using test::kPassword;

// The same usage text goes to standard output for help and for mistakes; only the exit code tells
// them apart, and the error stream stays empty.
TEST(WalletProgram, ParseFailuresPrintTheUsageAndHelpSucceeds) {
    const std::string usage(WalletUsageText());
    // The failing lines are no command, a command without its wallet, a misspelt command and help
    // with an unknown option.
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{}, 1}, {{"help"}, 0}, {{"--help"}, 0}, {{"balance"}, 1}, {{"sned", "--wallet=x"}, 1}, {{"help", "--x"}, 1},
    };
    for (const Case& c : cases) {
        const test::ProgramRun run = RunWallet(c.args);
        EXPECT_EQ(run.code, c.code) << c.args.size();
        EXPECT_EQ(run.out, usage);
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(WalletProgramTest, ExpertGateStopsCargoCommandsBeforeTheWalletOrNode) {
    FakeNode node(test::ScriptedReplies({}));
    // No wallet exists at this path. If a gated command tried to open it, the error would be
    // "wallet open failed", so the expert message proves that the gate comes first.
    const std::string missing = dir.Sub("missing.t7w");
    const std::vector<std::vector<std::string>> gated = {
        {"send", "--wallet=" + missing, "--recipient=" + std::string(64, 'a'), "--amount=5", "--cargo=f",
         "--cargo-key=k", test::RpcPortOption(node.Port())},
        {"unload", "--wallet=" + missing, "--out=" + dir.Sub("out"), test::RpcPortOption(node.Port())},
    };
    for (const auto& args : gated) {
        const test::ProgramRun run = RunWallet(args);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "cargo commands need expert mode: add --expert (or expert=1 in the file given by --conf)\n");
    }
    // Neither the node nor the output folder was touched, so the refusal came before any side
    // effect.
    EXPECT_TRUE(node.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.Sub("out")));

    // Expert mode from either source warns first, whatever the command, and the command then runs.
    const std::string conf = dir.Sub("wallet.conf");
    // The second line turns on expert mode; the loop expects the same behaviour from it as from
    // the option.
    std::ofstream(conf) << "rpcport=1\nexpert=1\n";
    for (const std::string& option : {std::string("--expert"), "--conf=" + conf}) {
        const test::ProgramRun run = RunWallet({"address", "--wallet=" + path, option});
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.err, std::string(ExpertWarningText()));
        EXPECT_TRUE(run.out.starts_with("address=t7"));
        // The warning is printed before the wallet is opened, so it also stands in front of an
        // open failure.
        const test::ProgramRun unopened = RunWallet({"address", "--wallet=" + missing, option});
        EXPECT_EQ(unopened.err, std::string(ExpertWarningText()) + "wallet open failed\n");
    }
}

TEST_F(WalletProgramTest, CreateAndAddressPrintTheSameKeysAndCreateNeverReplacesAFile) {
    // A separate file is needed, because the fixture has already created one at path.
    const std::string fresh = dir.Sub("fresh.t7w");
    const test::ProgramRun created = RunWalletWithPassword({"create", "--wallet=" + fresh, "--network=testnet"}, "pw");
    ASSERT_EQ(created.code, 0) << created.err;
    Wallet wallet;
    // Opening is enough to read the address and the commitment; the password is only needed for
    // Unlock below.
    ASSERT_TRUE(wallet.Open(fresh));
    Hash256 commitment{};
    ASSERT_TRUE(wallet.OwnershipCommitment(commitment));
    // The expected lines come from the stored wallet, so a program that printed one key and saved
    // another would fail here.
    const std::string lines =
        "address=" + wallet.Address(NetworkType::Testnet) + "\nownership_commitment=" + HexEncode(commitment) + "\n";
    EXPECT_EQ(created.out, lines);
    EXPECT_TRUE(created.out.starts_with("address=tt7"));
    EXPECT_TRUE(wallet.Unlock(TextBytes("pw")));

    // No password is passed, since the address can be read from a locked wallet.
    const test::ProgramRun address = RunWallet({"address", "--wallet=" + fresh, "--network=testnet"});
    EXPECT_EQ(address.code, 0);
    EXPECT_EQ(address.out, lines);

    Bytes before;
    ASSERT_TRUE(Wallet::ReadFileBytes(fresh, before));
    // A different password is used, so replacing the file would change its bytes and lock out the
    // first password.
    const test::ProgramRun again = RunWalletWithPassword({"create", "--wallet=" + fresh}, "other");
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "wallet creation failed\n");
    Bytes after;
    ASSERT_TRUE(Wallet::ReadFileBytes(fresh, after));
    EXPECT_EQ(after, before);

    // A password that cannot be read stops the command with a line that says so; create makes no file.
    for (const std::string command : {"create", "history"}) {
        test::PasswordPipe empty("");
        // create gets a path that does not exist and history a wallet that does, so in both cases
        // the password is the only thing that can fail.
        const std::string target = command == "create" ? dir.Sub("none.t7w") : fresh;
        const test::ProgramRun unread = RunWallet({command, "--wallet=" + target, empty.Option()});
        EXPECT_EQ(unread.code, 1) << command;
        EXPECT_EQ(unread.out, "") << command;
        EXPECT_EQ(unread.err, "unable to read the wallet password\n") << command;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Sub("none.t7w")));
}

TEST_F(WalletProgramTest, BalanceAndListUnspentPrintTheNodesList) {
    // The helper puts coins at height 3, which gives 10 - 3 + 1 = 8 confirmations in a reply at
    // height 10.
    WalletOutput mature = Coin(5000, 1);
    mature.coinbase = true;
    WalletOutput young = Coin(700, 2);
    young.vout = 4294967295;
    young.originatingHeight = 10;
    // The coin is confirmed but not spendable, so its 700 counts towards the 5700 and not towards
    // the 5000.
    young.spendable = false;
    const std::string reply = test::UnspentReplyBody(10, {mature, young});
    // The reply is there twice because each of the two commands asks the node once.
    FakeNode node(test::ScriptedReplies({reply, reply}));

    const test::ProgramRun balance = RunWallet(Args("balance", node.Port()));
    EXPECT_EQ(balance.code, 0) << balance.err;
    EXPECT_EQ(balance.out, "confirmed=5700\nspendable=5000\n");
    const test::ProgramRun list = RunWallet(Args("listunspent", node.Port()));
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_EQ(list.out, "txid=" + BytesToHex(mature.txid) +
                            " vout=1 value=5000 height=3 confirmations=8 coinbase=true spendable=true\n"
                            "txid=" +
                            BytesToHex(young.txid) +
                            " vout=4294967295 value=700 height=10 confirmations=1 coinbase=false spendable=false\n");
    const std::vector<std::string> bodies = node.Requests();
    ASSERT_EQ(bodies.size(), 2u);
    // The query carries the wallet's own commitment, in the exact form the request builder gives.
    EXPECT_EQ(bodies[0], MakeListWalletUnspentRequest(own));

    // A wallet without coins is a success with no output, not a failed query.
    FakeNode empty(test::ScriptedReplies({test::UnspentReplyBody(0, {})}));
    const test::ProgramRun none = RunWallet(Args("listunspent", empty.Port()));
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.out, "");
}

// Every way the unspent-output step fails ends in one line, and send has not asked for its password yet.
TEST_F(WalletProgramTest, UnspentQueryFailuresStopBeforeThePassword) {
    // An error object, a coin that cannot be parsed and text that is not JSON all have to end in
    // the same message.
    const std::vector<std::string> replies = {
        R"({"error":"invalid-ownership-commitment"})",
        R"({"result":{"height":3,"outputs":[{"txid":"zz"}]}})",
        "not json at all",
    };
    std::vector<std::unique_ptr<FakeNode>> nodes;
    // Each node has one reply to give: balance receives it, and listunspent then finds the node
    // closing without an answer. Both must report the same failure.
    for (const std::string& r : replies) nodes.push_back(std::make_unique<FakeNode>(test::ScriptedReplies({r})));
    nodes.push_back(std::make_unique<FakeNode>(test::ScriptedReplies({})));  // closes without a reply
    for (const auto& node : nodes) {
        for (const std::string command : {"balance", "listunspent"}) {
            const test::ProgramRun run = RunWallet(Args(command, node->Port()));
            EXPECT_EQ(run.code, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "wallet UTXO query failed\n");
        }
    }
    // The pipe is created here and not through the helper, so that what is left in it can be read
    // after the run.
    test::PasswordPipe pipe(kPassword);
    std::vector<std::string> send = Args("send", nodes.back()->Port());
    send.insert(send.end(), {"--recipient=" + std::string(64, 'c'), "--amount=5", pipe.Option()});
    const test::ProgramRun run = RunWallet(send);
    EXPECT_EQ(run.err, "wallet UTXO query failed\n");
    // The whole password and its newline are still in the pipe, so send gave up before reading it.
    EXPECT_EQ(pipe.Unread(), std::string(kPassword) + "\n");
}

// Follows one payment from the coin query through the signed transaction to the saved record.
TEST_F(WalletProgramTest, SendSignsForTheChosenNetworkAndRecordsThePayment) {
    const WalletOutput coin = Coin(100000, 1);
    FakeNode node([&](const std::string& body) {
        if (Has(body, "listwalletunspent")) return test::UnspentReplyBody(5, {coin});
        if (Has(body, "sendrawtransaction")) return test::AcceptedReplyBody(body);
        return std::string();
    });
    // These are the raw bytes behind the address given to the command: 0x5a twice, then zeros. The
    // first output's script has to match them.
    Bytes recipient(32, 0);
    recipient[0] = recipient[1] = 0x5a;
    std::vector<std::string> args = Args("send", node.Port());
    // The address is encoded for testnet and has to agree with the network option; a mismatch is
    // refused as an invalid recipient.
    args.insert(args.end(),
                {"--network=testnet", "--recipient=" + EncodeAddress(NetworkType::Testnet, Hash256{0x5a, 0x5a}),
                 "--amount=1000"});
    const test::ProgramRun run = RunWalletWithPassword(args, kPassword);
    ASSERT_EQ(run.code, 0) << run.err;

    const std::vector<std::string> bodies = node.Requests();
    ASSERT_EQ(bodies.size(), 2u);
    // The first request listed the coins, so the transaction is in the second.
    const Transaction tx = test::SentTransaction(bodies[1]);
    EXPECT_EQ(run.out, "status=accepted\ntxid=" + HexEncode(ComputeTxid(tx)) + "\n");
    EXPECT_EQ(tx.fee, 0u);  // no automatic fee without cargo
    ASSERT_EQ(tx.outputs.size(), 2u);
    EXPECT_EQ(tx.outputs[0].value, 1000u);
    EXPECT_EQ(tx.outputs[0].script, recipient);
    // The second output is the change, 100000 - 1000 with no fee, paid back to the wallet itself.
    EXPECT_EQ(tx.outputs[1].script, own);
    EXPECT_TRUE(VerifyTransactionSignature(tx, TestnetParams()));
    // The network is part of what is signed, so this payment cannot be replayed on mainnet.
    EXPECT_FALSE(VerifyTransactionSignature(tx, MainnetParams()));

    const WalletHistory history = StoredHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].txid, ComputeTxid(tx));
    EXPECT_EQ(history[0].direction, kWalletDirectionOutgoing);
    // The node's acceptance does not confirm a payment; the record stays pending until a rescan
    // finds it in a block.
    EXPECT_EQ(history[0].state, kWalletStatePending);
    EXPECT_EQ(history[0].amount, 1000u);
}

TEST_F(WalletProgramTest, FailedSendsChangeNothing) {
    // Taken once before all cases, so a single comparison at the end covers every one of them.
    const Bytes before = FileBytes();
    // The amount 100001 is one more than the only coin holds, and the fee is zero, so the shortage
    // is exactly one unit. The refused send uses upper-case hex for its recipient and still gets
    // as far as the node, which shows that such digits are accepted.
    struct Case {
        const char* name;
        std::string recipient;
        std::string amount;
        std::string password;
        std::string sendReply;  // empty: the send must not be reached
        std::string err;
    } cases[] = {
        {"wrong password", std::string(64, 'c'), "1000", "not it", "", "wallet unlock failed\n"},
        {"address of another network", EncodeAddress(NetworkType::Mainnet, Hash256{1}), "1000", kPassword, "",
         "invalid recipient\n"},
        {"more than the coins", std::string(64, 'c'), "100001", kPassword, "", "unable to create spend\n"},
        {"node refuses", std::string(64, 'C'), "1000", kPassword, R"({"error":"mempool-rejected"})",
         "transaction rejected: {\"error\":\"mempool-rejected\"}\n"},
    };
    for (const Case& c : cases) {
        FakeNode node([&](const std::string& body) {
            if (Has(body, "listwalletunspent")) return test::UnspentReplyBody(5, {Coin(100000, 1)});
            // A case that should stop early gets no send reply; the request count below would give
            // it away if it got this far.
            if (Has(body, "sendrawtransaction") && !c.sendReply.empty()) return c.sendReply;
            return std::string();
        });
        std::vector<std::string> args = Args("send", node.Port());
        args.insert(args.end(), {"--network=regtest", "--recipient=" + c.recipient, "--amount=" + c.amount});
        const test::ProgramRun run = RunWalletWithPassword(args, c.password);
        EXPECT_EQ(run.code, 1) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        // The coins are queried even when the password or the recipient is wrong, so one request
        // is the least a failed send makes, and a second means the transaction was sent.
        EXPECT_EQ(node.Requests().size(), c.sendReply.empty() ? 1u : 2u) << c.name;
    }
    EXPECT_EQ(FileBytes(), before);
}

// Neither an acceptance nor the node's error: the node may hold the payment and no longer offers its coins, so it
// is kept in the history as pending, as an accepted payment would be, and the line names it.
TEST_F(WalletProgramTest, AnUnansweredSendIsKeptInHistoryAsPending) {
    // A closed connection and an empty object are both silent about the payment. Only an explicit
    // error counts as a refusal, which leaves no record.
    struct Case {
        const char* name;
        std::string sendReply;  // empty: the node closes without a reply
    } cases[] = {{"closed without a reply", ""}, {"an answer that says nothing", "{}"}};
    for (const Case& c : cases) {
        // The history is emptied for each case, because the record of the one before would
        // otherwise make two.
        StoreHistory({});
        FakeNode node([&](const std::string& body) {
            if (Has(body, "listwalletunspent")) return test::UnspentReplyBody(5, {Coin(100000, 1)});
            return c.sendReply;
        });
        std::vector<std::string> args = Args("send", node.Port());
        args.insert(args.end(), {"--recipient=" + std::string(64, 'c'), "--amount=1000", "--fee=7"});
        const test::ProgramRun run = RunWalletWithPassword(args, kPassword);
        EXPECT_EQ(run.code, 1) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        ASSERT_EQ(node.Requests().size(), 2u) << c.name;
        // The txid is worked out from the bytes the node received, so the printed id is the one to
        // look for on the chain.
        const Transaction tx = test::SentTransaction(node.Requests()[1]);
        EXPECT_EQ(run.err,
                  "no answer from the node; the payment may have been sent and is kept in history as pending "
                  "(txid=" +
                      HexEncode(ComputeTxid(tx)) + "): check it before sending again\n")
            << c.name;
        const WalletHistory history = StoredHistory();
        ASSERT_EQ(history.size(), 1u) << c.name;
        EXPECT_EQ(history[0].txid, ComputeTxid(tx)) << c.name;
        // Dropping the record would hide a payment that may still be mined, and sending again
        // could then pay twice.
        EXPECT_EQ(history[0].state, kWalletStatePending) << c.name;
        EXPECT_EQ(history[0].amount, 1000u) << c.name;
        EXPECT_EQ(history[0].fee, 7u) << c.name;
    }

    // When not even that record can be saved, the line does not claim it and says what failed.
    FakeNode node([&](const std::string& body) {
        if (Has(body, "listwalletunspent")) return test::UnspentReplyBody(5, {Coin(100000, 1)});
        // The swap happens on the second request only. By then the wallet has been read and the
        // payment signed, so saving the record is the one step left to fail.
        std::filesystem::rename(path, path + ".away");
        std::filesystem::create_directory(path);
        return std::string();
    });
    std::vector<std::string> args = Args("send", node.Port());
    args.insert(args.end(), {"--recipient=" + std::string(64, 'c'), "--amount=1000"});
    const test::ProgramRun run = RunWalletWithPassword(args, kPassword);
    EXPECT_EQ(run.code, 1);
    ASSERT_EQ(node.Requests().size(), 2u);
    // The first line no longer says that the payment is kept in history, and a second line names
    // the failed write.
    EXPECT_EQ(run.err, "no answer from the node; the payment may have been sent (txid=" +
                           HexEncode(ComputeTxid(test::SentTransaction(node.Requests()[1]))) +
                           "): check it before sending again\nwallet history write failed\n");
}

// The node took the payment, so it is reported as made, and the line says what failed: only the local record.
TEST_F(WalletProgramTest, AnAcceptedSendWhoseRecordCannotBeSavedSaysSo) {
    FakeNode node([&](const std::string& body) {
        if (Has(body, "listwalletunspent")) return test::UnspentReplyBody(5, {Coin(100000, 1)});
        // The wallet file turns into a folder while the node answers, so no save can land.
        std::filesystem::rename(path, path + ".away");
        std::filesystem::create_directory(path);
        return test::AcceptedReplyBody(body);
    });
    std::vector<std::string> args = Args("send", node.Port());
    args.insert(args.end(), {"--recipient=" + std::string(64, 'c'), "--amount=1000"});
    const test::ProgramRun run = RunWalletWithPassword(args, kPassword);
    // The payment went through, so the exit code is success; a failure code could lead a script to
    // pay again.
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.out.starts_with("status=accepted\ntxid=")) << run.out;
    EXPECT_EQ(run.err, "wallet history write failed\n");
    // The folder is still in place, so the failed save did not replace or remove what it found at
    // the path.
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(WalletProgramTest, HistoryPrintsTheStoredRecordsAtTheNodesTip) {
    WalletTransactionRecord confirmed;
    confirmed.txid.fill(0x11);
    confirmed.direction = kWalletDirectionIncoming;
    confirmed.state = kWalletStateConfirmed;
    confirmed.amount = 500;
    // With the tip at 12 this height gives 12 - 10 + 1 = 3 confirmations, the number looked for in
    // the report.
    confirmed.height = 10;
    WalletTransactionRecord pending;
    pending.txid.fill(0x22);
    pending.amount = 7;
    const WalletHistory history = {confirmed, pending};

    // An empty history prints nothing, whatever the node's page holds.
    Transaction unrelated;
    // It pays the wallet, yet history must not add it: the command takes only the tip from the
    // node and lists what is stored.
    unrelated.outputs.push_back(TxOutput{300, own});
    FakeNode first(test::ScriptedReplies({test::ScanReplyBody(12, 1, {{unrelated, 1, {}}})}));
    const test::ProgramRun empty = RunWalletWithPassword(Args("history", first.Port()), kPassword);
    EXPECT_EQ(empty.code, 0) << empty.err;
    EXPECT_EQ(empty.out, "");
    ASSERT_EQ(first.Requests().size(), 1u);
    // One block from height 0 is asked for, since the tip comes with any page and its transactions
    // are not needed.
    EXPECT_EQ(first.Requests()[0], MakeScanWalletTransactionsRequest(own, 0, 1));

    StoreHistory(history);
    const Bytes before = FileBytes();
    // The first run uses up the page and the second meets the error.
    FakeNode node(test::ScriptedReplies({test::ScanReplyBody(12, 1, {{unrelated, 1, {}}}), R"({"error":"x"})"}));
    const test::ProgramRun run = RunWalletWithPassword(Args("history", node.Port()), kPassword);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, FormatHistoryReport(history, 12));
    EXPECT_TRUE(Has(run.out, "confirmations=3"));

    const test::ProgramRun refused = RunWalletWithPassword(Args("history", node.Port()), kPassword);
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "wallet history query failed\n");
    // Both replies are used up, so a query would have failed with the message above. The unlock
    // error shows that the password is checked before the node is asked.
    const test::ProgramRun locked = RunWalletWithPassword(Args("history", node.Port()), "wrong");
    EXPECT_EQ(locked.err, "wallet unlock failed\n");
    // Printing the history, or failing to, writes nothing to the wallet file.
    EXPECT_EQ(FileBytes(), before);
}

// Incoming, outgoing and self payments rebuilt from the chain; old confirmed records the chain no longer shows
// become orphaned, pending ones stay, and a record the chain shows again is replaced where it stands.
TEST_F(WalletProgramTest, RescanRebuildsTheHistoryFromTheWalletsTransactions) {
    const Bytes other(32, 0x77);
    // Signed with a key that is not the wallet's, so it counts as received. The two outputs to the
    // wallet add up to 300 + 200 = 500, the 9 for someone else is ignored, and the fee of 40 is
    // recorded as 0 because the sender paid it.
    Transaction incoming;
    incoming.inputs.push_back(TxInput{Hash256{0x01}, 0, 0xffffffff});
    incoming.outputs = {TxOutput{300, own}, TxOutput{9, other}, TxOutput{200, own}};
    incoming.publicKey = Bytes(2592, 0x03);
    incoming.fee = 40;
    // Carries the wallet's signing key, which makes it a payment sent. It spends the 300 as 150 +
    // 140 + 10, and the record holds 150 as the amount, without the change, and 10 as the fee.
    Transaction outgoing;
    outgoing.inputs.push_back(TxInput{ComputeTxid(incoming), 0, 0xffffffff});
    outgoing.outputs = {TxOutput{150, other}, TxOutput{140, own}};
    outgoing.publicKey = signingPublicKey;
    outgoing.fee = 10;
    // All of the 200 comes back apart from the fee of 10, so nothing has left the wallet and the
    // amount is 0.
    Transaction self;
    self.inputs.push_back(TxInput{ComputeTxid(incoming), 2, 0xffffffff});
    self.outputs = {TxOutput{190, own}};
    self.publicKey = signingPublicKey;
    self.fee = 10;
    // Neither signed by the wallet nor paying it, so it must leave no record.
    Transaction unrelated;
    unrelated.outputs = {TxOutput{1, other}};

    // Confirmed earlier but absent from both pages. Only its state may change, to orphaned; its
    // height and the rest are kept.
    WalletTransactionRecord gone;
    gone.txid.fill(0x44);
    gone.direction = kWalletDirectionIncoming;
    gone.state = kWalletStateConfirmed;
    gone.height = 3;
    // Shares its txid with the incoming payment but holds an outdated amount and height, so the
    // scan has to overwrite it and not add a second record.
    WalletTransactionRecord stale = gone;
    stale.txid = ComputeTxid(incoming);
    stale.amount = 1;
    WalletTransactionRecord pending;
    pending.txid.fill(0x55);
    pending.amount = 3;
    StoreHistory({gone, stale, pending});

    const Hash256 blockA{0xa1};
    const Hash256 blockB{0xb2};
    // The first page ends at next height 11 and the second at 13, one past the tip of 12, which
    // ends the scan. The outgoing payment spends a coin from the page before it, so the pages have
    // to be handled together.
    FakeNode node(test::ScriptedReplies({
        test::ScanReplyBody(12, 11, {{incoming, 10, blockA}}),
        test::ScanReplyBody(12, 13, {{outgoing, 11, blockB}, {unrelated, 11, blockB}, {self, 12, blockB}}),
    }));
    const test::ProgramRun run = RunWalletWithPassword(Args("rescan", node.Port()), kPassword);
    ASSERT_EQ(run.code, 0) << run.err;

    const auto record = [](const Transaction& tx, uint8_t direction, uint64_t amount, uint64_t fee, uint64_t height,
                           const Hash256& block) {
        WalletTransactionRecord r;
        r.txid = ComputeTxid(tx);
        r.direction = direction;
        r.state = kWalletStateConfirmed;
        r.amount = amount;
        r.fee = fee;
        r.height = height;
        r.blockHash = block;
        return r;
    };
    WalletTransactionRecord orphaned = gone;
    orphaned.state = kWalletStateOrphaned;
    // Old records keep their positions, even when replaced, and new ones follow in chain order.
    const WalletHistory expected = {
        orphaned,
        record(incoming, kWalletDirectionIncoming, 500, 0, 10, blockA),
        pending,
        record(outgoing, kWalletDirectionOutgoing, 150, 10, 11, blockB),
        record(self, kWalletDirectionSelf, 0, 10, 12, blockB),
    };
    EXPECT_EQ(StoredHistory(), expected);
    EXPECT_EQ(run.out, FormatHistoryReport(expected, 12));
    EXPECT_TRUE(Has(run.out, "confirmations=3"));
    const std::vector<std::string> bodies = node.Requests();
    ASSERT_EQ(bodies.size(), 2u);
    // The second request starts at the next height of the first page, not at 16 as a fixed step
    // would give.
    EXPECT_EQ(bodies[1], MakeScanWalletTransactionsRequest(own, 11, 16));
}

// The scan goes on while the next height is within the tip: 16 and 32 are not past 40, but 41 is,
// so three requests are made and no fourth.
TEST_F(WalletProgramTest, RescanPagesUntilThePageReachesPastTheTip) {
    FakeNode node(test::ScriptedReplies(
        {test::ScanReplyBody(40, 16, {}), test::ScanReplyBody(40, 32, {}), test::ScanReplyBody(40, 41, {})}));
    const test::ProgramRun run = RunWalletWithPassword(Args("rescan", node.Port()), kPassword);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(node.Requests(), (std::vector<std::string>{MakeScanWalletTransactionsRequest(own, 0, 16),
                                                         MakeScanWalletTransactionsRequest(own, 16, 16),
                                                         MakeScanWalletTransactionsRequest(own, 32, 16)}));
}

TEST_F(WalletProgramTest, FailedRescansLeaveTheHistoryAsItWas) {
    WalletTransactionRecord confirmed;
    confirmed.txid.fill(0x66);
    confirmed.direction = kWalletDirectionIncoming;
    confirmed.state = kWalletStateConfirmed;
    StoreHistory({confirmed});
    const Bytes before = FileBytes();
    // Pays the wallet 1, so the good page yields a record. When a later page fails, that record
    // must be thrown away too.
    Transaction pays;
    pays.outputs = {TxOutput{1, own}};
    const std::string good = test::ScanReplyBody(40, 16, {{pays, 2, {}}});
    Transaction beyond;
    // The first output alone reaches the limit and the second takes the sum one above it, so the
    // total has to be checked as well as the single values.
    beyond.outputs = {TxOutput{MAX_MONEY, Bytes(32, 9)}, TxOutput{1, Bytes(32, 9)}};
    // A page makes no progress when its next height is not above the requested start, such as 0
    // after 0 or 16 after 16; following it would loop for ever. The result that holds an "error"
    // also lacks its next height, so the expected message shows that errors are looked for before
    // the shape of the page.
    struct Case {
        const char* name;
        std::vector<std::string> replies;  // after the last, the node closes at once
        std::string err;
    } cases[] = {
        {"no progress", {test::ScanReplyBody(40, 0, {})}, "scan pagination made no progress\n"},
        {"no progress on a later page", {good, test::ScanReplyBody(40, 16, {})}, "scan pagination made no progress\n"},
        {"error object", {good, R"({"error":"scan-result-too-large"})"}, "node returned scan error\n"},
        {"error text inside a result", {R"({"result":{"tipheight":1,"error":1}})"}, "node returned scan error\n"},
        {"malformed", {R"({"result":{"tipheight":40}})"}, "scan response malformed\n"},
        {"sums beyond all coins", {test::ScanReplyBody(40, 41, {{beyond, 3, {}}})}, "scan response malformed\n"},
        {"transport", {good}, "scan RPC transport failed\n"},
    };
    for (const Case& c : cases) {
        // In the transport case the node closes on the second request, after one good page.
        FakeNode node(test::ScriptedReplies(c.replies));
        const test::ProgramRun run = RunWalletWithPassword(Args("rescan", node.Port()), kPassword);
        EXPECT_EQ(run.code, 1) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        // The specific cause comes first, then the line common to every failed rescan.
        EXPECT_EQ(run.err, c.err + "wallet rescan failed\n") << c.name;
    }
    EXPECT_EQ(FileBytes(), before);

    // A full history with one more transaction cannot be saved.
    WalletHistory full(kWalletMaxHistoryRecords, confirmed);
    // Gives each record its own txid from the low two bytes of its index, for example 2 and 1 for
    // 258. Left as copies they would all share one id.
    for (size_t i = 0; i < full.size(); ++i) {
        full[i].txid[0] = static_cast<uint8_t>(i);
        full[i].txid[1] = static_cast<uint8_t>(i >> 8);
    }
    StoreHistory(full);
    const Bytes fullBytes = FileBytes();
    // The one page is complete and reaches past the tip, so the scan itself succeeds and only the
    // save can fail. The old records are not on this chain but still count as orphaned ones, which
    // leaves no room for the new payment.
    FakeNode node(test::ScriptedReplies({test::ScanReplyBody(1, 2, {{pays, 1, {}}})}));
    const test::ProgramRun run = RunWalletWithPassword(Args("rescan", node.Port()), kPassword);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "wallet history persistence failed\nwallet rescan failed\n");
    // A refused save leaves the full history on disk, including the confirmed states the rescan
    // would have changed.
    EXPECT_EQ(FileBytes(), fullBytes);
}

}  // namespace
}  // namespace tovu
