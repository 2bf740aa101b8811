// Real payments on the main network: a tovud loaded with the fixture chain, driven by the real tovu-wallet and
// tovu-wallet-agent, tovu-miner and the desktop wallet's payment jobs and status poller. The chain is the four heavy
// blocks, then heights 5-143 mined by tovu-miner paying the wallet "alice"; alice paid "bob" at height 114, with two
// cargo files at 118 (both from tovu-wallet), and through her agent at 139 and with a cargo text at 143. Each test
// works on its own copies of the two wallets.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/recipient.h"
#include "core/bytes.h"
#include "core/hash.h"
#include "gui/pages/payment.h"
#include "gui/shell/status_poller.h"
#include "tests/e2e/agent_process.h"
#include "tests/e2e/fixture_wallets.h"
#include "tests/e2e/tovud_process.h"
#include "tests/support/password_pipe.h"
#include "tests/support/pipe_client.h"
#include "tests/support/process.h"
#include "tests/support/reply_members.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "wallet/cargo_payload.h"
#include "wallet/wallet.h"

namespace tovu::test {
namespace {

using namespace std::chrono_literals;

std::string WalletProgram() { return ProgramPath("tovu-wallet"); }

// Each test has a node of its own, since payments change its pool; under ctest every test runs in a process of
// its own and would load the chain anyway.
class FixtureChainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        node_ = TovudProcess::StartServing(dir_.Sub("data"));
        ASSERT_NE(node_, nullptr);
        ASSERT_TRUE(node_->WaitUntilServing(0ms)) << node_->Process().Stderr();
        const std::vector<std::string> blocks = FixtureChainBlocks();
        ASSERT_EQ(blocks.size(), 143u);
        for (const std::string& hex : blocks) ASSERT_EQ(node_->SubmitBlock(hex), "accepted");
        for (const char* name : {"alice", "bob"}) CopyFixtureWallet(name, Wallet(name));
    }

    std::string Wallet(const std::string& name) const { return dir_.Sub(name + ".t7w"); }
    std::string Rpc() const { return "--rpc-port=" + std::to_string(node_->RpcPort()); }

    RunResult RunWallet(std::vector<std::string> args, const std::string& password = "") const {
        args.push_back(Rpc());
        if (password.empty()) return RunProgram(WalletProgram(), args);
        PasswordPipe pipe(password, true);
        args.push_back(pipe.Option());
        return RunProgram(WalletProgram(), args);
    }

    TempDir dir_;
    std::unique_ptr<TovudProcess> node_;
};

TEST_F(FixtureChainTest, BalancesHistoryAndUnloadedCargoMatchTheChain) {
    EXPECT_TRUE(
        RunWallet({"address", "--wallet=" + Wallet("bob")}).out.starts_with(std::string("address=") + kBobAddress));
    const RunResult bob = RunWallet({"balance", "--wallet=" + Wallet("bob")});
    EXPECT_EQ(bob.exitCode, 0) << bob.err;
    EXPECT_EQ(bob.out, "confirmed=4200000000\nspendable=4200000000\n");
    const RunResult unspent = RunWallet({"listunspent", "--wallet=" + Wallet("bob")});
    EXPECT_EQ(std::count(unspent.out.begin(), unspent.out.end(), '\n'), 4) << unspent.out;
    EXPECT_NE(unspent.out.find(" value=2000000000 height=118 confirmations=26 coinbase=false spendable=true\n"),
              std::string::npos)
        << unspent.out;

    // The rescan rebuilds bob's history from the chain: four payments in.
    const RunResult rescan = RunWallet({"rescan", "--wallet=" + Wallet("bob")}, kBobPassword);
    EXPECT_EQ(rescan.exitCode, 0) << rescan.err;
    EXPECT_EQ(std::count(rescan.out.begin(), rescan.out.end(), '\n'), 4) << rescan.out;
    EXPECT_NE(
        rescan.out.find(std::string("txid=") + kAgentCargoTxid +
                        " direction=incoming amount=700000000 fee=0 state=confirmed height=143 confirmations=1\n"),
        std::string::npos)
        << rescan.out;
    EXPECT_EQ(RunWallet({"history", "--wallet=" + Wallet("bob")}, kBobPassword).out, rescan.out);

    // The two files sent at height 118 come back byte for byte.
    const std::string out = dir_.Sub("out");
    std::filesystem::create_directory(out);
    std::filesystem::permissions(out, std::filesystem::perms::owner_all);
    const RunResult unload =
        RunWallet({"unload", "--wallet=" + Wallet("bob"), "--out=" + out, "--height=118",
                   "--txid=23301b1f58ec3c0d25daad9645298941be490aa6ee3259373ab3081088bbd88b", "--expert"},
                  kBobPassword);
    EXPECT_EQ(unload.exitCode, 0) << unload.err;
    const std::string folder = out + "/118-23301b1f58ec";
    EXPECT_EQ(ReadWholeFile(folder + "/note1.txt"), "hello bob, this is cargo\n");
    EXPECT_EQ(ReadWholeFile(folder + "/blob.bin"), ReadWholeFile(TestDataPath("fixture-cargo-blob.bin")));
}

TEST_F(FixtureChainTest, ACommandLinePaymentIsAcceptedAndRecordedAsPending) {
    const RunResult sent = RunWallet({"send", "--wallet=" + Wallet("bob"), std::string("--recipient=") + kAliceAddress,
                                      "--amount=123456789", "--fee=100000"},
                                     kBobPassword);
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_TRUE(sent.out.starts_with("status=accepted\ntxid=")) << sent.out;
    const std::string txid = sent.out.substr(21, 64);
    const RunResult history = RunWallet({"history", "--wallet=" + Wallet("bob")}, kBobPassword);
    EXPECT_NE(history.out.find("txid=" + txid + " direction=outgoing amount=123456789 fee=100000 state=pending"),
              std::string::npos)
        << history.out;
    EXPECT_NE(NumberMember(node_->Call("{\"method\":\"getmininginfo\"}"), "mempooltransactions"), "0");

    // The node's list still offers the coins the pool holds a spend of: the same payment again is the same
    // transaction, another one a conflict.
    const auto resend = [&](const std::string& amount) {
        return RunWallet({"send", "--wallet=" + Wallet("bob"), std::string("--recipient=") + kAliceAddress,
                          "--amount=" + amount, "--fee=100000"},
                         kBobPassword);
    };
    EXPECT_EQ(resend("123456789").err, "transaction rejected: {\"error\":\"duplicate-transaction\"}\n");
    const RunResult other = resend("123456780");
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_EQ(other.err, "transaction rejected: {\"error\":\"mempool-conflict\"}\n");
}

TEST_F(FixtureChainTest, AnAgentPaymentGoesThroughItsThreeStepsAndCargoReadsBack) {
    {
        AgentFixtureFolder folder;
        std::filesystem::copy_file(Wallet("alice"), folder.WalletPath(),
                                   std::filesystem::copy_options::overwrite_existing);
        auto agent = ChildProcess::Start(AgentPath(), folder.Args(node_->RpcPort()));
        ASSERT_TRUE(agent);
        ASSERT_TRUE(agent->WaitForOutput("cargo_unlock=off\n", 30s)) << agent->Stderr();
        const auto send = [&](const std::string& method, const std::string& token, const std::string& params) {
            return Exchange(folder.PipeName(), AgentRequest(method, folder.Token(token), params)).payload;
        };
        const std::string prepared =
            send("tx.prepare", "prepare",
                 std::string(R"({"recipient":")") + kBobAddress + R"(","amount":250000000,"fee":50000,"ttl":600})");
        const std::string id = StringMember(prepared, "proposal_id");
        ASSERT_EQ(id.size(), 64u) << prepared;
        EXPECT_NE(send("tx.authorize", "authorize", R"({"proposal_id":")" + id + R"(","password":"wrong"})")
                      .find(R"("code":"unauthorized")"),
                  std::string::npos);
        const std::string authorized =
            send("tx.authorize", "authorize",
                 R"({"proposal_id":")" + id + R"(","password":")" + std::string(kAlicePassword) + R"("})");
        EXPECT_EQ(StringMember(authorized, "txid"), id) << authorized;
        EXPECT_EQ(send("tx.submit", "submit", R"({"proposal_id":")" + id + R"("})"),
                  R"({"version":1,"id":"t","ok":true,"result":{"proposal_id":")" + id + R"(","status":"submitted"}})");
        agent->Signal(SIGTERM);
        EXPECT_EQ(agent->Wait(10s), 0);
    }
    AgentFixtureFolder folder;
    std::filesystem::copy_file(Wallet("bob"), folder.WalletPath(), std::filesystem::copy_options::overwrite_existing);
    PasswordPipe password(kBobPassword, true);
    std::vector<std::string> args = folder.Args(node_->RpcPort());
    args.push_back("--unlock");
    args.push_back(password.Option());
    auto agent = ChildProcess::Start(AgentPath(), args);
    ASSERT_TRUE(agent);
    ASSERT_TRUE(agent->WaitForOutput("cargo_unlock=on\n", 30s)) << agent->Stderr();
    const std::string read =
        Exchange(folder.PipeName(), AgentRequest("cargo.read", folder.Token("read"),
                                                 std::string(R"({"txid":")") + kAgentCargoTxid + R"(","height":143})"))
            .payload;
    EXPECT_NE(read.find(R"("utf8":true,"utf8_text":"secret note for bob via agent","untrusted":true)"),
              std::string::npos)
        << read;
}

TEST_F(FixtureChainTest, TheDesktopWalletsPaymentWithCargoIsAcceptedByTheNode) {
    tovu::Wallet alice;
    ASSERT_TRUE(alice.Open(Wallet("alice")));
    tovu::Wallet bob;
    ASSERT_TRUE(bob.Open(Wallet("bob")));
    CargoPayload payload;
    std::string error;
    ASSERT_TRUE(PackCargo(gui::PaymentCargoList("a note from the desktop wallet", {}), payload, error)) << error;
    gui::PaymentReview review;
    ASSERT_TRUE(gui::BuildPayment(alice, node_->RpcPort(), kAlicePassword, kBobAddress, 300000000,
                                  gui::FeePriorityForLevel(1), payload, bob.KemPublicKey(), review, error))
        << error;
    // The node's own cargo policy, asked for during the review, covers the surcharge the review settled.
    EXPECT_TRUE(review.surchargeKnown);
    EXPECT_EQ(review.surchargePerByte, 50u);
    EXPECT_EQ(review.fee, review.baseFee + review.cargoSurcharge);
    std::string txid;
    ASSERT_TRUE(gui::BroadcastPayment(alice, node_->RpcPort(), kAlicePassword, review.transaction, txid, error))
        << error;
    EXPECT_EQ(txid, HexEncode(ComputeTxid(review.transaction)));
    EXPECT_EQ(NumberMember(node_->Call("{\"method\":\"getmininginfo\"}"), "mempooltransactions"), "1");
}

TEST_F(FixtureChainTest, TheDesktopWalletsStatusPollerReadsTheChainAndTheWalletsHistory) {
    tovu::Wallet bob;
    ASSERT_TRUE(bob.Open(Wallet("bob")));
    Bytes commitment;
    ASSERT_TRUE(HexDecode(OwnershipCommitmentHex(bob), commitment));
    gui::StatusPoller poller;
    poller.SetWallet(commitment);
    poller.Start(node_->RpcPort());
    gui::NodeStatus status;
    for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        status = poller.Snapshot();
        if (status.historyValid && status.balanceValid) break;
        std::this_thread::sleep_for(100ms);
    }
    poller.Stop();
    ASSERT_TRUE(status.online);
    EXPECT_EQ(status.height, 143u);
    EXPECT_EQ(status.genesisHash, kMainnetGenesisHex);
    EXPECT_EQ(status.bits, 0x1f00ffffu);
    EXPECT_EQ(status.nodeVersion, "1.0.5");
    ASSERT_TRUE(status.balanceValid);
    EXPECT_EQ(status.confirmedBalance, 4200000000u);
    EXPECT_EQ(status.spendableBalance, 4200000000u);
    EXPECT_EQ(status.unspentCount, 4u);
    ASSERT_TRUE(status.historyValid);
    // Newest first: the four payments in, the two with cargo marked.
    ASSERT_EQ(status.history.size(), 4u);
    const uint64_t heights[] = {143, 139, 118, 114};
    const bool cargo[] = {true, false, true, false};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(status.history[i].height, heights[i]);
        EXPECT_EQ(status.history[i].direction, 1);
        EXPECT_EQ(status.history[i].hasCargo, cargo[i]) << i;
    }
    EXPECT_EQ(HexEncode(status.history[0].txid), kAgentCargoTxid);
    EXPECT_EQ(status.history[0].amount, 700000000u);
}

TEST_F(FixtureChainTest, TheMinerWorksOnTheRealNodesNextBlock) {
    auto miner = ChildProcess::Start(ProgramPath("tovu-miner"), {"--light", "--no-large-pages", "--threads=1",
                                                                 std::string("--payout-address=") + kBobAddress,
                                                                 "--rpc-port=" + std::to_string(node_->RpcPort())});
    ASSERT_NE(miner, nullptr);
    // Its status lines name the height of the template it hashes: the node's tip plus one.
    EXPECT_TRUE(miner->WaitForOutput(" height=144\n", 120s)) << miner->Stdout() << miner->Stderr();
    miner->Signal(SIGINT);
    EXPECT_EQ(miner->Wait(30s), 130) << miner->Stderr();
}

}  // namespace
}  // namespace tovu::test
