// Real payments on the main network: a tovud loaded with the fixture chain, driven by the real tovu-wallet and
// tovu-wallet-agent, tovu-miner and the desktop wallet's payment jobs and status poller. The chain is the four heavy
// blocks, then heights 5-143 mined by tovu-miner paying the wallet "alice"; alice paid "bob" at height 114, with two
// cargo files at 118 (both from tovu-wallet), and through her agent at 139 and with a cargo text at 143. One more
// block, 144, is kept apart for the tests that need it: alice's payment to bob with two cargo files of one name.
// Each test works on its own copies of the two wallets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/recipient.h"
#include "client/wallet_command_line.h"
#include "core/bytes.h"
#include "core/hash.h"
#include "gui/pages/cargo_unloading.h"
#include "gui/pages/page_jobs.h"
#include "gui/pages/page_rules.h"
#include "gui/pages/payment.h"
#include "gui/shell/platform_files.h"
#include "gui/shell/status_poller.h"
#include "tests/e2e/agent_process.h"
#include "tests/e2e/fixture_wallets.h"
#include "tests/e2e/tovud_process.h"
#include "tests/gui/headless_app.h"
#include "tests/support/dir_listing.h"
#include "tests/support/fake_node.h"
#include "tests/support/loopback.h"
#include "tests/support/other_user.h"
#include "tests/support/password_pipe.h"
#include "tests/support/pipe_client.h"
#include "tests/support/process.h"
#include "tests/support/reply_members.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "wallet/cargo_key.h"
#include "wallet/cargo_payload.h"
#include "wallet/wallet.h"

namespace tovu::test {
namespace {

using namespace std::chrono_literals;

// The cargo payment to bob in the extra block 144.
constexpr char kSameNamesCargoTxid[] = "3a25b14fffc948426fa8afe15a6eca6b0d7777467915a8993d45413f28518cfe";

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
    RunResult SendFromBob(const std::string& amount) const {
        return RunWallet({"send", "--wallet=" + Wallet("bob"), std::string("--recipient=") + kAliceAddress,
                          "--amount=" + amount, "--fee=100000"},
                         kBobPassword);
    }
    // The reply to the request a miner makes for the next block's work.
    std::string NextBlockTemplate() const {
        return node_->Call(R"({"method":"getblocktemplate","payoutcommitment":")" + std::string(64, '0') + "\"}");
    }
    std::set<std::string> FolderListing() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
            names.insert(entry.path().filename());
        return names;
    }
    std::string Rpc() const { return "--rpc-port=" + std::to_string(node_->RpcPort()); }
    // The handler of a relay that hands every request to the node and drops its answer to sendrawtransaction
    // (while `drop` is set, when one is given): the payment reaches the node, its answer never comes back.
    FakeNode::Handler DroppingSendAnswers(const std::atomic<bool>* drop = nullptr) const {
        return [this, drop](const std::string& body) {
            const std::string reply = node_->Call(body);
            const bool dropping = drop == nullptr || drop->load();
            return dropping && body.find("\"sendrawtransaction\"") != std::string::npos ? std::string() : reply;
        };
    }
    // Block 144, alice's cargo to bob with docs/readme.txt and src/readme.txt, which share their name.
    void AddTheSameNamesBlock() const {
        const std::vector<std::string> block = ReadTestDataLines("main-fixture-block-144.hex");
        ASSERT_EQ(block.size(), 1u);
        ASSERT_EQ(StringMember(node_->Call("{\"method\":\"submitblock\",\"block\":\"" + block[0] + "\"}"), "status"),
                  "accepted");
    }
    // A folder only this user may enter, as unloading asks of a folder that is there.
    std::string OwnFolder(const std::string& name) const {
        std::filesystem::create_directory(dir_.Sub(name));
        std::filesystem::permissions(dir_.Sub(name), std::filesystem::perms::owner_all);
        return dir_.Sub(name);
    }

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
    const RunResult sent = SendFromBob("123456789");
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_TRUE(sent.out.starts_with("status=accepted\ntxid=")) << sent.out;
    const std::string txid = sent.out.substr(21, 64);
    const RunResult history = RunWallet({"history", "--wallet=" + Wallet("bob")}, kBobPassword);
    EXPECT_NE(history.out.find("txid=" + txid + " direction=outgoing amount=123456789 fee=100000 state=pending"),
              std::string::npos)
        << history.out;
    EXPECT_NE(NumberMember(node_->Call("{\"method\":\"getmininginfo\"}"), "mempooltransactions"), "0");
}

TEST_F(FixtureChainTest, TwoPaymentsBeforeABlockBothGoIntoTheNextBlock) {
    std::vector<std::string> txids;
    for (const char* amount : {"123456789", "98765432"}) {
        const RunResult sent = SendFromBob(amount);
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        ASSERT_TRUE(sent.out.starts_with("status=accepted\ntxid=")) << sent.out;
        txids.push_back(sent.out.substr(21, 64));
    }
    // The coins the pool spends are no longer offered; the change that pays back is not offered yet.
    const RunResult unspent = RunWallet({"listunspent", "--wallet=" + Wallet("bob")});
    EXPECT_LT(std::count(unspent.out.begin(), unspent.out.end(), '\n'), 3) << unspent.out;
    // The block the node hands to miners next holds both payments and both fees.
    const std::string work = NextBlockTemplate();
    for (const std::string& txid : txids) EXPECT_NE(work.find("\"txid\":\"" + txid + "\""), std::string::npos) << work;
    EXPECT_EQ(NumberMember(work, "fees"), "200000");
}

// The node took the payment, so it is reported as made even when the wallet file cannot take its record: a limit
// on file sizes stops the save as a full disk would, also for root.
TEST_F(FixtureChainTest, AnAcceptedPaymentIsReportedAsMadeWhenItsRecordCannotBeSaved) {
    const std::string before = ReadWholeFile(Wallet("bob"));
    PasswordPipe password(kBobPassword, true);
    const RunResult sent =
        RunProgram("/bin/sh", {"-c", FileSizeLimitedExec(8), WalletProgram(), "send", "--wallet=" + Wallet("bob"),
                               std::string("--recipient=") + kAliceAddress, "--amount=123456789", "--fee=100000",
                               password.Option(), Rpc()});
    EXPECT_EQ(sent.exitCode, 0);
    ASSERT_TRUE(sent.out.starts_with("status=accepted\ntxid=")) << sent.out << sent.err;
    EXPECT_EQ(sent.out.size(), 86u) << sent.out;
    EXPECT_EQ(sent.err, "wallet history write failed\n");
    EXPECT_NE(NextBlockTemplate().find("\"txid\":\"" + sent.out.substr(21, 64) + "\""), std::string::npos);
    EXPECT_EQ(ReadWholeFile(Wallet("bob")), before);
    EXPECT_EQ(FolderListing(), (std::set<std::string>{"alice.t7w", "bob.t7w", "data"}));
}

TEST_F(FixtureChainTest, CommandsThatSaveRefuseAWalletPathThatIsALinkBeforeAnythingIsSent) {
    const std::string link = dir_.Sub("bob-link.t7w");
    std::filesystem::create_symlink(Wallet("bob"), link);
    const std::string before = ReadWholeFile(Wallet("bob"));
    const std::string cargo = dir_.Sub("note.txt");
    std::ofstream(cargo) << "a note";
    tovu::Wallet alice;
    ASSERT_TRUE(alice.Open(Wallet("alice")));
    const std::string pay = std::string("--recipient=") + kAliceAddress;
    const std::vector<std::vector<std::string>> commands = {
        {"send", pay, "--amount=1000", "--fee=100000"},
        {"send", pay, "--amount=1000", "--cargo=" + cargo, "--cargo-key=" + FormatCargoKey(alice.KemPublicKey()),
         "--expert"},
        {"rescan"},
    };
    for (std::vector<std::string> args : commands) {
        const bool expert = args.back() == "--expert";
        args.insert(args.begin() + 1, "--wallet=" + link);
        const RunResult r = RunWallet(args, kBobPassword);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(r.err, (expert ? std::string(ExpertWarningText()) : "") + "wallet open failed\n") << args[0];
    }
    EXPECT_EQ(NumberMember(node_->Call("{\"method\":\"getmininginfo\"}"), "mempooltransactions"), "0");
    EXPECT_EQ(ReadWholeFile(Wallet("bob")), before);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // Reading through the link saves nothing and still works.
    EXPECT_EQ(RunWallet({"balance", "--wallet=" + link}).out, "confirmed=4200000000\nspendable=4200000000\n");
}

// The request reaches the node, which takes the payment, but its answer never reaches the wallet. The pool now
// spends bob's coins, which the node no longer offers, and the chain does not show the payment yet: only bob's
// own history can, and it does.
TEST_F(FixtureChainTest, ASendWhoseAnswerIsLostIsKeptInHistoryAsPending) {
    FakeNode relay(DroppingSendAnswers());
    PasswordPipe password(kBobPassword, true);
    const RunResult sent =
        RunProgram(WalletProgram(), {"send", "--wallet=" + Wallet("bob"), std::string("--recipient=") + kAliceAddress,
                                     "--amount=123456789", "--fee=100000", password.Option(),
                                     "--rpc-port=" + std::to_string(relay.Port())});
    EXPECT_EQ(sent.exitCode, 1);
    EXPECT_EQ(sent.out, "");
    const std::string head =
        "no answer from the node; the payment may have been sent and is kept in history as "
        "pending (txid=";
    ASSERT_TRUE(sent.err.starts_with(head)) << sent.err;
    const std::string txid = sent.err.substr(head.size(), 64);
    EXPECT_EQ(sent.err, head + txid + "): check it before sending again\n");
    EXPECT_NE(NextBlockTemplate().find("\"txid\":\"" + txid + "\""), std::string::npos);

    const std::string pending = "txid=" + txid + " direction=outgoing amount=123456789 fee=100000 state=pending\n";
    EXPECT_NE(RunWallet({"history", "--wallet=" + Wallet("bob")}, kBobPassword).out.find(pending), std::string::npos);
    // A rescan, which reads only the chain, keeps it.
    const RunResult rescan = RunWallet({"rescan", "--wallet=" + Wallet("bob")}, kBobPassword);
    EXPECT_EQ(rescan.exitCode, 0) << rescan.err;
    EXPECT_NE(rescan.out.find(pending), std::string::npos) << rescan.out;
}

// The node stops between the wallet's two calls: the list of coins came, the payment never left.
TEST_F(FixtureChainTest, ASendThatNeverReachesTheNodeSaysNothingWasSent) {
    auto relay = std::make_unique<FakeNode>([&](const std::string& body) { return node_->Call(body); });
    const uint16_t port = relay->Port();
    // The password is written only once the relay is gone; the wallet asks for it after the list of coins.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::fcntl(ends[0], F_SETFD, 0);
    auto wallet = ChildProcess::Start(
        WalletProgram(),
        {"send", "--wallet=" + Wallet("bob"), std::string("--recipient=") + kAliceAddress, "--amount=123456789",
         "--fee=100000", "--password-fd=" + std::to_string(ends[0]), "--rpc-port=" + std::to_string(port)});
    ::close(ends[0]);
    ASSERT_NE(wallet, nullptr);
    const std::string before = ReadWholeFile(Wallet("bob"));
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         relay->Requests().empty() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(relay->Methods(), std::vector<std::string>{"listwalletunspent"});
    relay.reset();
    const std::string line = std::string(kBobPassword) + "\n";
    EXPECT_EQ(::write(ends[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(ends[1]);
    EXPECT_EQ(wallet->Wait(30s), 1);
    EXPECT_EQ(wallet->Stdout(), "");
    EXPECT_EQ(wallet->Stderr(),
              "could not reach the node at 127.0.0.1:" + std::to_string(port) + "; nothing was sent\n");
    EXPECT_EQ(NumberMember(node_->Call("{\"method\":\"getmininginfo\"}"), "mempooltransactions"), "0");
    EXPECT_EQ(ReadWholeFile(Wallet("bob")), before);
}

TEST_F(FixtureChainTest, UnloadingACargoWhoseFilesShareANameKeepsEveryFile) {
    AddTheSameNamesBlock();
    const std::string out = OwnFolder("out");
    const RunResult unload = RunWallet({"unload", "--wallet=" + Wallet("bob"), "--out=" + out, "--height=144",
                                        std::string("--txid=") + kSameNamesCargoTxid, "--expert"},
                                       kBobPassword);
    EXPECT_EQ(unload.exitCode, 0) << unload.err;
    EXPECT_NE(unload.out.find(" files_written=2\n"), std::string::npos) << unload.out;
    const std::string folder = out + "/144-3a25b14fffc9";
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"readme.txt", "readme-2.txt"}));
    EXPECT_EQ(ReadWholeFile(folder + "/readme.txt"), "readme of the docs folder\n");
    EXPECT_EQ(ReadWholeFile(folder + "/readme-2.txt"), "readme of the src folder\n");
}

// Block 144's cargo unloaded onto a disk with room for one of its two files: tovu-wallet and the window both stop
// at the file that did not fit and say which and why, and the file that fitted is there whole. Where no small disk
// can be mounted, a file-size limit of 0 stops the first file instead.
TEST_F(FixtureChainTest, UnloadingOntoAFullDiskStopsAtTheFileThatDidNotFitAndSaysSo) {
    AddTheSameNamesBlock();
    const std::string out = OwnFolder("out");
    const std::string window = OwnFolder("gui");
    // The window keeps its settings in its program folder, so only its unload folder is the small disk.
    const std::string unloaded = OwnFolder("gui/cargo-unloaded");
    const SmallDisk outDisk(out, 4096), windowDisk(unloaded, 4096);
    const bool small = outDisk.Mounted() && windowDisk.Mounted();
    const std::string failing = small ? "readme-2.txt" : "readme.txt";
    const std::string reason = small ? "No space left on device" : "File too large";
    const std::vector<std::string> landed = small ? std::vector<std::string>{"readme.txt"} : std::vector<std::string>{};
    const std::string name = std::string("144-") + std::string(kSameNamesCargoTxid).substr(0, 12);

    PasswordPipe password(kBobPassword, true);
    const RunResult unload =
        RunProgram("/bin/sh", {"-c", small ? "exec \"$0\" \"$@\"" : FileSizeLimitedExec(0), WalletProgram(), "unload",
                               "--wallet=" + Wallet("bob"), "--out=" + out, "--height=144",
                               std::string("--txid=") + kSameNamesCargoTxid, "--expert", password.Option(), Rpc()});
    EXPECT_EQ(unload.exitCode, 1);
    EXPECT_EQ(unload.out, "");  // neither the cargo's line nor the summary
    const std::string folder = out + "/" + name;
    EXPECT_EQ(unload.err,
              std::string(ExpertWarningText()) + "could not write " + folder + "/" + failing + ": " + reason + "\n");
    EXPECT_EQ(DirectoryNames(folder), landed);
    if (small) {
        EXPECT_EQ(ReadWholeFile(folder + "/readme.txt"), "readme of the docs folder\n");
    }

    auto fonts = gui::CreateHeadlessContext(ImVec2(1360, 860));
    {
        auto app = gui::MakeHeadlessApp(window, fonts);
        app->rpcPort = node_->RpcPort();
        app->OpenWalletFile(Wallet("bob"));
        Hash256 txid{};
        ASSERT_TRUE(ParseHash256(kSameNamesCargoTxid, txid));
        {
            std::optional<FileSizeLimit> limit;
            if (!small) limit.emplace(0);
            gui::UnloadPasswordCallback(*app, gui::JoinPath(window, "cargo-unloaded"), true, 144, txid, kBobPassword);
            ASSERT_TRUE(gui::FramesUntil(
                *app, [&] { return app->jobs.empty() && !app->toasts.empty(); }, 60s, 10ms));
        }
        ASSERT_EQ(app->toasts.size(), 1u);
        EXPECT_TRUE(app->toasts[0].isError);
        EXPECT_EQ(app->toasts[0].text, "Could not write " + unloaded + "/" + name + "/" + failing + ": " + reason);
        EXPECT_FALSE(app->unloadResultShown);
        EXPECT_EQ(DirectoryNames(unloaded + "/" + name), landed);
    }
    ImGui::DestroyContext();
}

// The folder an unload of bob's cargo at height 118 writes into is named by the chain, so another user who may write
// to the unload folder (a group folder, or /tmp where the kernel's link protection is off) can put it there first:
// a link to bob's own notes, or a folder of their own. Neither wallet writes a file then, and both say why.
TEST_F(FixtureChainTest, UnloadingNeverWritesIntoAFolderAnotherUserPlanted) {
    if (!CanActAsOtherUser()) GTEST_SKIP() << "a second user needs root and setpriv";
    const std::string txid = "23301b1f58ec3c0d25daad9645298941be490aa6ee3259373ab3081088bbd88b";
    TempDir reachable;  // the other user can pass through it to the shared folder
    ::chmod(reachable.Path().c_str(), 0711);
    const std::string shared = reachable.Sub("shared");
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 0777);
    const std::string planted = shared + "/118-23301b1f58ec";
    const std::string notes = dir_.Sub("notes");
    std::filesystem::create_directory(notes);
    std::ofstream(notes + "/note1.txt") << "bob's own notes\n";

    tovu::Wallet bob;
    ASSERT_TRUE(bob.Open(Wallet("bob")));
    const auto unload = [&] {
        return RunWallet(
            {"unload", "--wallet=" + Wallet("bob"), "--out=" + shared, "--height=118", "--txid=" + txid, "--expert"},
            kBobPassword);
    };
    const auto desktopUnload = [&](const std::string& folder, std::string& error) {
        gui::UnloadResult result;
        Hash256 id{};
        EXPECT_TRUE(ParseHash256(txid, id));
        return gui::UnloadTxCargo(bob, node_->RpcPort(), kBobPassword, folder, 118, id, result, error);
    };
    const struct {
        std::string plant;
        std::string reason;
    } cases[] = {
        {"ln -s '" + notes + "' '" + planted + "'", "it is a symbolic link"},
        {"rm '" + planted + "' && mkdir -m 0777 '" + planted + "'", "it belongs to another user"},
    };
    for (const auto& c : cases) {
        const RunResult plant = RunAsOtherUser(c.plant);
        ASSERT_EQ(plant.exitCode, 0) << plant.err;
        const RunResult r = unload();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err,
                  std::string(ExpertWarningText()) + "refusing to unload into " + planted + ": " + c.reason + "\n");
        std::string error;
        EXPECT_FALSE(desktopUnload(shared, error));
        EXPECT_EQ(error, "Refusing to unload into " + planted + ": " + c.reason);
    }
    EXPECT_EQ(ReadWholeFile(notes + "/note1.txt"), "bob's own notes\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(notes), {}), 1);
    EXPECT_TRUE(std::filesystem::is_empty(planted));

    // In a folder of its own the desktop wallet unloads into folders no one else may enter, as tovu-wallet does.
    const std::string own = dir_.Sub("gui/cargo-unloaded");
    std::string error;
    ASSERT_TRUE(desktopUnload(own, error)) << error;
    for (const std::string& made : {own, own + "/118-23301b1f58ec"}) {
        EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << made;
    }
    EXPECT_EQ(ReadWholeFile(own + "/118-23301b1f58ec/note1.txt"), "hello bob, this is cargo\n");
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
    ASSERT_EQ(gui::BroadcastPayment(alice, node_->RpcPort(), kAlicePassword, review.transaction, txid, error),
              gui::BroadcastOutcome::Sent)
        << error;
    EXPECT_EQ(txid, HexEncode(ComputeTxid(review.transaction)));
    EXPECT_EQ(NumberMember(node_->Call("{\"method\":\"getmininginfo\"}"), "mempooltransactions"), "1");
}

// Bob pays alice twice from the desktop wallet, with the window's own status poller on the node. The node takes
// the first payment and then no longer lists the coin it spends, while its change is in no block yet: History lists
// the payment as pending and Overview counts its change apart, so the balance is what bob will hold. The second
// payment's answer is lost: it is listed as pending too, and sent again from the kept review it is taken as made.
TEST_F(FixtureChainTest, TheDesktopWalletListsItsPendingPaymentsAndCountsTheirChange) {
    std::atomic<bool> dropSends{false};
    FakeNode relay(DroppingSendAnswers(&dropSends));
    const std::string folder = dir_.Sub("gui");
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    std::string first, second;
    auto fonts = gui::CreateHeadlessContext(ImVec2(1360, 860));
    {
        auto app = gui::MakeHeadlessApp(folder, fonts);
        app->rpcPort = relay.Port();
        app->statusPoller.Stop();
        app->statusPoller.Start(relay.Port());
        app->OpenWalletFile(Wallet("bob"));
        app->page = 0;
        const auto framesUntil = [&](const auto& done) { return gui::FramesUntil(*app, done, 60s, 10ms); };
        const auto pending = [&] {
            std::vector<std::string> txids;
            for (const gui::ScanHistoryEntry& e : gui::WindowHistory(app->status.history, app->walletRecords))
                if (e.pending) txids.push_back(HexEncode(e.txid));
            return txids;
        };
        const auto pay = [&](const char* amount) {
            gui::CopyToBuffer(app->sendRecipient, kAliceAddress);
            gui::CopyToBuffer(app->sendAmount, amount);
            gui::RequestPaymentReview(*app);
            // The first payment is still in no block: the review names it, and bob means to pay again.
            if (!app->payAgain.empty()) gui::ConfirmPayingAgain(*app);
            app->passwordCallback(kBobPassword);
            EXPECT_TRUE(framesUntil([&] { return app->reviewReady; })) << app->sendError;
            app->sendError.clear();
            gui::ConfirmPayment(*app);
            return HexEncode(ComputeTxid(app->review.transaction));
        };
        ASSERT_TRUE(framesUntil([&] { return app->status.historyValid && app->status.balanceValid; }));
        ASSERT_EQ(app->status.confirmedBalance, 4200000000u);

        first = pay("0.7");
        ASSERT_TRUE(framesUntil([&] { return app->lastTxid == first; })) << app->sendError;
        const gui::PaymentReview paid = app->review;
        ASSERT_TRUE(framesUntil([&] { return app->status.confirmedBalance != 4200000000u; }));
        EXPECT_EQ(pending(), std::vector<std::string>{first});
        const uint64_t change = gui::PendingChange(app->status, app->walletRecords, app->windowPayments);
        EXPECT_GT(change, 0u);
        EXPECT_EQ(app->status.confirmedBalance + change, 4200000000u - paid.amount - paid.fee);

        dropSends = true;
        second = pay("0.8");
        ASSERT_TRUE(framesUntil([&] { return !app->sendError.empty(); }));
        EXPECT_EQ(app->sendError, gui::kNoAnswerToPayment);
        ASSERT_TRUE(app->keptPayment);
        EXPECT_EQ(pending(), (std::vector<std::string>{second, first}));
        EXPECT_EQ(NumberMember(node_->Call("{\"method\":\"getmininginfo\"}"), "mempooltransactions"), "2");

        dropSends = false;
        app->sendError.clear();
        gui::ConfirmPayment(*app);
        ASSERT_TRUE(framesUntil([&] { return app->lastTxid == second || !app->sendError.empty(); }));
        EXPECT_EQ(app->lastTxid, second) << app->sendError;
        EXPECT_EQ(app->sendError, "");
        app->page = 3;
        gui::HeadlessFrame(*app);
    }
    ImGui::DestroyContext();
    tovu::Wallet bob;
    ASSERT_TRUE(bob.Open(Wallet("bob")));
    ASSERT_TRUE(bob.Unlock(ByteSpan(reinterpret_cast<const uint8_t*>(kBobPassword), sizeof kBobPassword - 1)));
    std::vector<std::string> recorded;
    for (const WalletTransactionRecord& r : bob.History())
        if (r.state == kWalletStatePending) recorded.push_back(HexEncode(r.txid));
    EXPECT_EQ(recorded, (std::vector<std::string>{first, second}));
}

// Alice pays bob 0.7 from the desktop wallet and the node's answer is lost, though the node took the payment. Long
// after a review would have expired the window still keeps that payment; a new review names it before anything is
// signed, and the kept payment sent again is taken as made: one payment in the pool.
TEST_F(FixtureChainTest, TheDesktopWalletPaysOnceWhenTheNodesAnswerIsLost) {
    std::atomic<bool> dropSends{true};
    FakeNode relay(DroppingSendAnswers(&dropSends));
    const std::string folder = dir_.Sub("gui");
    std::filesystem::create_directory(folder);
    auto fonts = gui::CreateHeadlessContext(ImVec2(1360, 860));
    std::string txid;
    {
        auto app = gui::MakeHeadlessApp(folder, fonts);
        app->rpcPort = relay.Port();
        app->statusPoller.Stop();
        app->statusPoller.Start(relay.Port());
        app->OpenWalletFile(Wallet("alice"));
        const auto framesUntil = [&](const auto& done) { return gui::FramesUntil(*app, done, 60s, 10ms); };
        ASSERT_TRUE(framesUntil([&] { return app->status.historyValid && app->status.balanceValid; }));
        gui::CopyToBuffer(app->sendRecipient, kBobAddress);
        gui::CopyToBuffer(app->sendAmount, "0.7");
        gui::RequestPaymentReview(*app);
        app->passwordCallback(kAlicePassword);
        ASSERT_TRUE(framesUntil([&] { return app->reviewReady; })) << app->sendError;
        txid = HexEncode(ComputeTxid(app->review.transaction));
        gui::ConfirmPayment(*app);
        ASSERT_TRUE(framesUntil([&] { return !app->sendError.empty(); }));
        EXPECT_EQ(app->sendError, gui::kNoAnswerToPayment);
        EXPECT_EQ(NumberMember(node_->Call("{\"method\":\"getmininginfo\"}"), "mempooltransactions"), "1");

        gui::HeadlessFrame(*app, 200.0f);
        EXPECT_EQ(app->sendError, gui::kNoAnswerToPayment);
        ASSERT_TRUE(app->keptPayment);
        EXPECT_EQ(HexEncode(app->keptPayment->txid), txid);

        app->passwordRequested = false;
        app->passwordCallback = nullptr;
        gui::RequestPaymentReview(*app);
        EXPECT_FALSE(app->passwordCallback);
        ASSERT_EQ(app->payAgain.size(), 1u);
        EXPECT_EQ(HexEncode(app->payAgain[0].txid), txid);
        EXPECT_EQ(gui::PaymentOnRecordText(app->payAgain[0]), std::string("0.70 Tovu to ") + kBobAddress);
        gui::CancelPayingAgain(*app);

        dropSends = false;
        gui::ConfirmPayment(*app);
        ASSERT_TRUE(framesUntil([&] { return app->jobs.empty(); }));
        EXPECT_EQ(app->lastTxid, txid) << app->sendError;
        EXPECT_FALSE(app->keptPayment);
    }
    ImGui::DestroyContext();
    EXPECT_EQ(NumberMember(node_->Call("{\"method\":\"getmininginfo\"}"), "mempooltransactions"), "1");
    EXPECT_NE(NextBlockTemplate().find("\"txid\":\"" + txid + "\""), std::string::npos);
}

// Alice's answer is lost and she closes the window; the node's pool holds her payment. Opened again, the window
// says that pending payments are not shown until she unlocks the wallet; once she has, History lists the payment
// before any new review, and a new review names it.
TEST_F(FixtureChainTest, TheDesktopWalletOpenedAgainShowsThePendingPaymentOnceUnlocked) {
    FakeNode relay(DroppingSendAnswers());
    const std::string folder = dir_.Sub("gui");
    std::filesystem::create_directory(folder);
    auto fonts = gui::CreateHeadlessContext(ImVec2(1360, 860));
    const auto open = [&] {
        auto app = gui::MakeHeadlessApp(folder, fonts);
        app->rpcPort = relay.Port();
        app->statusPoller.Stop();
        app->statusPoller.Start(relay.Port());
        app->OpenWalletFile(Wallet("alice"));
        return app;
    };
    std::string txid;
    {
        auto app = open();
        ASSERT_TRUE(gui::FramesUntil(
            *app, [&] { return app->status.historyValid; }, 60s, 10ms));
        gui::CopyToBuffer(app->sendRecipient, kBobAddress);
        gui::CopyToBuffer(app->sendAmount, "0.7");
        gui::RequestPaymentReview(*app);
        app->passwordCallback(kAlicePassword);
        ASSERT_TRUE(gui::FramesUntil(
            *app, [&] { return app->reviewReady; }, 60s, 10ms))
            << app->sendError;
        txid = HexEncode(ComputeTxid(app->review.transaction));
        gui::ConfirmPayment(*app);
        ASSERT_TRUE(gui::FramesUntil(
            *app, [&] { return app->keptPayment.has_value(); }, 60s, 10ms));
    }
    EXPECT_NE(NextBlockTemplate().find("\"txid\":\"" + txid + "\""), std::string::npos);
    {
        auto app = open();
        const auto framesUntil = [&](const auto& done) { return gui::FramesUntil(*app, done, 60s, 10ms); };
        ASSERT_TRUE(framesUntil([&] { return app->status.historyValid; }));
        const auto pending = [&] {
            std::vector<std::string> txids;
            for (const gui::ScanHistoryEntry& e : gui::WindowHistory(app->status.history, app->walletRecords))
                if (e.pending) txids.push_back(HexEncode(e.txid));
            return txids;
        };
        // The History page's own words, as Dear ImGui's text log holds them.
        const auto historyPage = [&] {
            ImGui::NewFrame();
            ImGui::Begin("page");
            ImGui::LogToBuffer();
            app->DrawHistory();
            std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
            ImGui::End();
            ImGui::Render();
            return text;
        };
        EXPECT_TRUE(pending().empty());
        EXPECT_NE(historyPage().find("Pending payments are not shown until you unlock the wallet."), std::string::npos);

        gui::ShowPendingPayments(*app);
        app->passwordCallback(kAlicePassword);
        ASSERT_TRUE(framesUntil([&] { return app->walletRecordsRead; }));
        EXPECT_EQ(pending(), std::vector<std::string>{txid});
        const std::string listed = historyPage();
        EXPECT_EQ(listed.find("Pending payments are not shown"), std::string::npos);
        EXPECT_NE(listed.find("| -- | Sent | -0.70 |"), std::string::npos) << listed;

        gui::CopyToBuffer(app->sendRecipient, kBobAddress);
        gui::CopyToBuffer(app->sendAmount, "0.7");
        gui::RequestPaymentReview(*app);
        ASSERT_EQ(app->payAgain.size(), 1u) << app->sendError;
        EXPECT_EQ(HexEncode(app->payAgain[0].txid), txid);
        EXPECT_EQ(gui::PaymentOnRecordText(app->payAgain[0]), "0.70 Tovu");
    }
    ImGui::DestroyContext();
}

// The node stops between bob's review and his confirmation: the window says that nothing was sent, not that the
// node refused, and once the node is back the same reviewed payment goes through.
TEST_F(FixtureChainTest, TheDesktopWalletKeepsAReviewWhoseSendNeverReachedTheNode) {
    const std::string folder = dir_.Sub("gui");
    std::filesystem::create_directory(folder);
    auto fonts = gui::CreateHeadlessContext(ImVec2(1360, 860));
    {
        auto app = gui::MakeHeadlessApp(folder, fonts);
        app->rpcPort = node_->RpcPort();
        app->OpenWalletFile(Wallet("bob"));
        const auto framesUntil = [&](const auto& done) { return gui::FramesUntil(*app, done, 60s, 10ms); };
        gui::CopyToBuffer(app->sendRecipient, kAliceAddress);
        gui::CopyToBuffer(app->sendAmount, "0.7");
        gui::RequestPaymentReview(*app);
        app->passwordCallback(kBobPassword);
        ASSERT_TRUE(framesUntil([&] { return app->reviewReady; })) << app->sendError;
        const std::string txid = HexEncode(ComputeTxid(app->review.transaction));

        const RefusingLoopbackPort stopped = HoldRefusingLoopbackPort();
        app->rpcPort = stopped.port;
        gui::ConfirmPayment(*app);
        ASSERT_TRUE(framesUntil([&] { return !app->sendError.empty(); }));
        EXPECT_EQ(app->sendError,
                  "Could not reach the node at 127.0.0.1:" + std::to_string(stopped.port) + "; nothing was sent.");
        ASSERT_TRUE(app->reviewReady);
        EXPECT_EQ(NumberMember(node_->Call("{\"method\":\"getmininginfo\"}"), "mempooltransactions"), "0");

        app->rpcPort = node_->RpcPort();
        gui::ConfirmPayment(*app);
        ASSERT_TRUE(framesUntil([&] { return !app->lastTxid.empty(); })) << app->sendError;
        EXPECT_EQ(app->lastTxid, txid);
        EXPECT_NE(NextBlockTemplate().find("\"txid\":\"" + txid + "\""), std::string::npos);
    }
    ImGui::DestroyContext();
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

// The AI port page's start, as a user meets it: the window beside the real agent in an unpacked folder holding
// alice's wallet. A token folder that others may read is refused, and the page says why; once it is gone, the
// window makes it owner-only, the agent starts and the page connects to it and reads alice's policy.
TEST_F(FixtureChainTest, TheAiPortPageStartsTheAgentBesideTheWindowAndConnects) {
    const std::string folder = dir_.Sub("gui");
    const std::string runtime = dir_.Sub("run");
    for (const std::string& made : {folder, runtime}) {
        std::filesystem::create_directory(made);
        std::filesystem::permissions(made, std::filesystem::perms::owner_all);
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::filesystem::copy_file(AgentPath(), folder + "/tovu-wallet-agent");
    std::filesystem::copy_file(Wallet("alice"), folder + "/my.t7w");
    const std::string tokens = folder + "/agent-tokens";
    std::filesystem::create_directory(tokens);
    std::filesystem::permissions(tokens, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);

    auto fonts = gui::CreateHeadlessContext(ImVec2(1360, 860));
    {
        auto app = gui::MakeHeadlessApp(folder, fonts);
        app->rpcPort = node_->RpcPort();
        app->walletPath.clear();
        gui::CopyToBuffer(app->aiTokenDir, tokens);
        app->page = 8;
        const auto framesUntil = [&](const auto& done) { return gui::FramesUntil(*app, done, 30s, 10ms); };

        app->StartAgent();
        ASSERT_TRUE(framesUntil([&] { return !app->agentStartedHere; }));
        EXPECT_EQ(app->agentMessage, "tovu-wallet-agent exited (code 1).");
        EXPECT_EQ(app->agentExitLine, tokens + " is open to other users (mode 0755)");

        std::filesystem::remove(tokens);
        app->StartAgent();
        ASSERT_TRUE(framesUntil([&] { return app->aiStatus.agentState == 3; }))
            << app->aiStatus.agentStateText << " / " << app->agentMessage << " / " << app->agentLastLine;
        EXPECT_TRUE(app->agentStartedHere);
        EXPECT_EQ(app->agentMessage, "");
        EXPECT_EQ(app->agentExitLine, "");
        EXPECT_EQ(std::filesystem::status(tokens).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        ASSERT_TRUE(framesUntil([&] { return app->aiStatus.policyKnown; })) << app->aiStatus.agentDetail;
        EXPECT_EQ(app->aiStatus.walletAddress, kAliceAddress);

        app->StopAgent();
        EXPECT_FALSE(app->agentChild.IsRunning());
        EXPECT_EQ(app->agentChild.ExitCode(), 0);
        EXPECT_TRUE(framesUntil([&] { return app->aiStatus.agentState == 1; })) << app->aiStatus.agentStateText;
    }
    ImGui::DestroyContext();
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
