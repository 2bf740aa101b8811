// Real payments on the main network: a tovud loaded with the fixture chain, driven by the real tovu-wallet and
// tovu-wallet-agent. The chain is the four heavy blocks, then heights 5-143 mined by tovu-miner paying the
// wallet "alice"; alice paid "bob" at height 114, with two cargo files at 118 (both from tovu-wallet), and
// through her agent at 141 and with a cargo text at 143. Each test works on its own copies of the two wallets.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/agent_process.h"
#include "tests/e2e/tovud_process.h"
#include "tests/support/password_pipe.h"
#include "tests/support/pipe_client.h"
#include "tests/support/process.h"
#include "tests/support/reply_members.h"
#include "tests/support/temp_dir.h"

namespace tovu::test {
namespace {

using namespace std::chrono_literals;

constexpr char kAlicePassword[] = "pw-alice-123";
constexpr char kBobPassword[] = "pw-bob-456";
constexpr char kAliceAddress[] = "t71qyqsr4ld5dlq6znh5qgdlcg5gpxxxwypq7exym9te6asvc56hlz82fy5xm587q";
constexpr char kBobAddress[] = "t71qyqsra2atrhrg3cxh5kh080qdqlp60fajzl74g2ty38td4v4hcde0587lh8mvs";
// The agent's cargo payment to bob at height 143.
constexpr char kAgentCargoTxid[] = "6e6a2b1e818f8532d71c2f1e8c788cc90f7cd018ee25be361f508fb9986a770c";

std::string DataFile(const std::string& name) { return std::string(TOVU_SOURCE_DIR) + "/tests/data/" + name; }

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> HexLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

std::string WalletProgram() { return ProgramPath("tovu-wallet"); }

class FixtureChainTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tmp_ = std::make_unique<TempDir>();
        node_ = TovudProcess::StartServing(tmp_->Sub("data"));
        if (!node_ || !node_->WaitUntilServing(0ms)) return;
        std::vector<std::string> blocks = HexLines(DataFile("main-heavy-blocks.hex"));
        const std::vector<std::string> easy = HexLines(DataFile("main-fixture-blocks.hex"));
        blocks.insert(blocks.end(), easy.begin(), easy.end());
        for (const std::string& hex : blocks) {
            const std::string reply = node_->Call("{\"method\":\"submitblock\",\"block\":\"" + hex + "\"}");
            if (StringMember(reply, "status") != "accepted") {
                loadError_ = reply;
                return;
            }
        }
        loaded_ = blocks.size() == 143;
    }
    static void TearDownTestSuite() {
        node_.reset();
        tmp_.reset();
    }

    void SetUp() override {
        ASSERT_TRUE(loaded_) << loadError_;
        for (const char* name : {"alice", "bob"}) {
            const std::string copy = Wallet(name);
            std::filesystem::copy_file(DataFile(std::string("fixture-") + name + ".t7w"), copy);
            std::filesystem::permissions(copy,
                                         std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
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

    static inline std::unique_ptr<TempDir> tmp_;
    static inline std::unique_ptr<TovudProcess> node_;
    static inline bool loaded_ = false;
    static inline std::string loadError_;
    TempDir dir_;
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
    EXPECT_EQ(ReadWhole(folder + "/note1.txt"), "hello bob, this is cargo\n");
    EXPECT_EQ(ReadWhole(folder + "/blob.bin"), ReadWhole(DataFile("fixture-cargo-blob.bin")));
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

}  // namespace
}  // namespace tovu::test
