// The real tovu-wallet as a child process: its usage text and exit codes, the expert gate, create and address
// on a temporary wallet file, and the read commands against a running tovud on the main network's genesis chain
// and against a node that is not there. Passwords reach it through an inherited pipe, as --password-fd expects.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/wallet_command_line.h"
#include "tests/e2e/tovud_process.h"
#include "tests/support/fake_node.h"
#include "tests/support/loopback.h"
#include "tests/support/password_pipe.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace tovu::test {
namespace {

// Runs wallet commands one process at a time and compares exit code, stdout and stderr with the
// exact text expected. Commands that need the password go through RunWithPassword, the others
// straight through RunProgram, so the choice of helper also shows which commands work without it.
// Apart from the usage test, each test first creates a wallet file in its own temporary directory,
// and the later commands depend on that file. The node behind a command is a refusing port, a real
// tovud or a fake that reports a chosen tip.
constexpr char kPassword[] = "e2e wallet password";

std::string WalletPath() { return ProgramPath("tovu-wallet"); }

// Takes the arguments by value because it appends the descriptor option to them. The pipe object
// must live until RunProgram returns, since the child reads the password from it while running.
RunResult RunWithPassword(std::vector<std::string> args) {
    PasswordPipe password(kPassword, true);
    args.push_back(password.Option());
    return RunProgram(WalletPath(), args);
}

// Ends every line with a newline, the last one included, as the program's output does. An empty
// list gives an empty string.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

TEST(TovuWalletProgram, UsageTextAndExitCodes) {
    const std::string usage(WalletUsageText());
    // The process output is compared with the same function's text, so an edit to the text would
    // change both sides alike. The fixed size is what makes such an edit show up here.
    EXPECT_EQ(usage.size(), 1040u);
    // Asking for help exits with 0; no command, a missing wallet option or an unknown option exits
    // with 1. In all of these the usage text goes to stdout and stderr stays empty, even on
    // failure.
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {{{}, 1}, {{"help"}, 0}, {{"--help"}, 0}, {{"create"}, 1}, {{"balance", "--wallet=w", "--x=1"}, 1}};
    for (const Case& c : cases) {
        const RunResult run = RunProgram(WalletPath(), c.args);
        EXPECT_EQ(run.exitCode, c.code) << c.args.size();
        EXPECT_EQ(run.out, usage);
        EXPECT_EQ(run.err, "");
    }
}

TEST(TovuWalletProgram, CreateAddressAndTheExpertGate) {
    TempDir dir;
    const std::string wallet = "--wallet=" + dir.Sub("my.t7w");
    const RunResult created = RunWithPassword({"create", wallet});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_EQ(created.err, "");
    ASSERT_TRUE(created.out.starts_with("address=t7")) << created.out;
    const size_t commitment = created.out.find("\nownership_commitment=");
    ASSERT_NE(commitment, std::string::npos);
    // The label with its leading newline is 22 characters, followed by 64 hex digits and a final
    // newline. The size check therefore proves that nothing comes after the commitment.
    EXPECT_EQ(created.out.size(), commitment + 22 + 64 + 1);
    struct stat st {};
    ASSERT_EQ(::stat(dir.Sub("my.t7w").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Runs without a password, so address and commitment can be read from the file while it stays
    // locked.
    const RunResult address = RunProgram(WalletPath(), {"address", wallet});
    EXPECT_EQ(address.exitCode, 0);
    EXPECT_EQ(address.out, created.out);

    // Creating over an existing file must fail and leave it alone. The address read afterwards
    // would differ if a new wallet had replaced the old one.
    const RunResult again = RunWithPassword({"create", wallet});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "wallet creation failed\n");
    EXPECT_EQ(RunProgram(WalletPath(), {"address", wallet}).out, created.out);

    // Neither a password nor a node is supplied: the expert check has to refuse the command before
    // either is needed.
    const RunResult gated = RunProgram(WalletPath(), {"unload", wallet, "--out=" + dir.Sub("out")});
    EXPECT_EQ(gated.exitCode, 1);
    EXPECT_EQ(gated.out, "");
    EXPECT_EQ(gated.err, "cargo commands need expert mode: add --expert (or expert=1 in the file given by --conf)\n");
    // The warning comes ahead of the open failure, so it is printed before the wallet file is
    // touched. The option is also accepted on a command that does not require it.
    const RunResult missing = RunProgram(WalletPath(), {"address", "--wallet=" + dir.Sub("none.t7w"), "--expert"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, std::string(ExpertWarningText()) + "wallet open failed\n");
}

TEST(TovuWalletProgram, ReadCommandsAgainstTheGenesisChainAndAStoppedNode) {
    TempDir dir;
    const std::string wallet = "--wallet=" + dir.Sub("my.t7w");
    ASSERT_EQ(RunWithPassword({"create", wallet}).exitCode, 0);

    // Nothing listens: the unspent list fails first, so no password is ever asked for (standard input is not a
    // terminal, and a prompt would fail without this line).
    const RefusingLoopbackPort refusing = HoldRefusingLoopbackPort();
    const std::string stopped = "--rpc-port=" + std::to_string(refusing.port);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"balance", wallet, stopped},
             {"listunspent", wallet, stopped},
             {"send", wallet, stopped, "--recipient=" + std::string(64, 'a'), "--amount=5"}}) {
        const RunResult run = RunProgram(WalletPath(), args);
        EXPECT_EQ(run.exitCode, 1) << args[0];
        EXPECT_EQ(run.out, "") << args[0];
        EXPECT_EQ(run.err, "wallet UTXO query failed\n") << args[0];
    }
    // These two are given the password, unlike the three above. A failed rescan prints two lines,
    // first the transport cause and then the failure of the command.
    EXPECT_EQ(RunWithPassword({"history", wallet, stopped}).err, "wallet history query failed\n");
    EXPECT_EQ(RunWithPassword({"rescan", wallet, stopped}).err, "scan RPC transport failed\nwallet rescan failed\n");

    auto node = TovudProcess::StartServing(dir.Sub("data"));
    ASSERT_NE(node, nullptr);
    const std::string port = "--rpc-port=" + std::to_string(node->RpcPort());
    // `password` selects the helper for the run. On a chain holding only the genesis block the
    // reads succeed with zeros or no output, while send fails because the wallet has nothing to
    // spend. Unload counts as a success even when it finds nothing, and its expert warning goes to
    // stderr, which keeps stdout clear for the summary.
    struct Case {
        std::vector<std::string> args;
        bool password;
        int code;
        std::string out;
        std::string err;
    } cases[] = {
        {{"balance", wallet, port}, false, 0, Lines({"confirmed=0", "spendable=0"}), ""},
        {{"listunspent", wallet, port}, false, 0, "", ""},
        {{"history", wallet, port}, true, 0, "", ""},
        {{"rescan", wallet, port}, true, 0, "", ""},
        {{"send", wallet, port, "--recipient=" + std::string(64, 'a'), "--amount=5"},
         true,
         1,
         "",
         "unable to create spend\n"},
        {{"unload", wallet, port, "--out=" + dir.Sub("out"), "--expert"},
         true,
         0,
         Lines({"transactions_scanned=0 cargos_found=0 cargos_opened=0 files_written=0"}),
         std::string(ExpertWarningText())},
    };
    for (const Case& c : cases) {
        const RunResult run = c.password ? RunWithPassword(c.args) : RunProgram(WalletPath(), c.args);
        EXPECT_EQ(run.exitCode, c.code) << c.args[0] << run.err;
        EXPECT_EQ(run.out, c.out) << c.args[0];
        EXPECT_EQ(run.err, c.err) << c.args[0];
    }
}

// A node whose every scan page reports `tip` and moves on by one block. Without a bound on the tip a rescan or an
// unload would page until the heights run out; past 500 pages this node stops answering, so such a run ends.
std::unique_ptr<FakeNode> NodeReportingTip(uint64_t tip) {
    // The counter is shared through a pointer because an atomic cannot be copied with the lambda,
    // and because it must outlive this function.
    auto pages = std::make_shared<std::atomic<int>>(0);
    return std::make_unique<FakeNode>([tip, pages](const std::string& body) -> std::string {
        // Counts before comparing, so 500 requests are answered and the 501st gets an empty reply.
        if (++*pages > 500) return "";
        const std::string key = "\"startheight\":";
        // Every request must carry "startheight". The conversion stops at the first character
        // after the digits.
        const uint64_t start = std::stoull(body.substr(body.find(key) + key.size()));
        // The next height is capped one past the tip. With a tip of 5, a start of 3 gives 4, a
        // start of 5 gives 6, and a later start still gives 6.
        return "{\"result\":{\"tipheight\":" + std::to_string(tip) + ",\"tiphash\":\"" + std::string(64, 'a') +
               "\",\"nextheight\":" + std::to_string(std::min(start + 1, tip + 1)) + ",\"transactions\":[]}}";
    });
}

TEST(TovuWalletProgram, RescanAndUnloadRefuseATipNoChainReachesAndLeaveTheWalletAsItWas) {
    TempDir dir;
    const std::string wallet = "--wallet=" + dir.Sub("my.t7w");
    ASSERT_EQ(RunWithPassword({"create", wallet}).exitCode, 0);
    // The file's bytes are kept to compare after all the refused runs, which shows that a rescan
    // given a bad tip writes nothing to the wallet.
    const std::string before = ReadWholeFile(dir.Sub("my.t7w"));
    const std::string expert(ExpertWarningText());
    // 4294967297 is the first height past the accepted limit, and the second value is the largest
    // a 64-bit field can hold.
    for (const uint64_t tip : {(uint64_t{1} << 32) + 1, UINT64_MAX}) {
        struct Case {
            std::vector<std::string> args;
            std::string err;
        } cases[] = {
            {{"rescan", wallet}, "node reply invalid\nwallet rescan failed\n"},
            {{"unload", wallet, "--out=" + dir.Sub("out"), "--expert"}, expert + "node reply invalid\n"},
        };
        for (Case& c : cases) {
            // A new node for each run starts the request list from empty. Its port is known only
            // now, so the option is added inside the loop and the case cannot be const.
            const auto node = NodeReportingTip(tip);
            c.args.push_back("--rpc-port=" + std::to_string(node->Port()));
            const RunResult run = RunWithPassword(c.args);
            EXPECT_EQ(run.exitCode, 1) << c.args[0] << " " << tip;
            EXPECT_EQ(run.out, "") << c.args[0] << " " << tip;
            EXPECT_EQ(run.err, c.err) << c.args[0] << " " << tip;
            // One request means that the tip was refused on the first page, before any paging
            // began.
            EXPECT_EQ(node->Requests().size(), 1u) << c.args[0] << " " << tip;
        }
    }
    EXPECT_EQ(ReadWholeFile(dir.Sub("my.t7w")), before);

    // A tip of 2^32 is still followed.
    const auto node = NodeReportingTip(uint64_t{1} << 32);
    // The requested height equals the tip, 2^32 = 4294967296. The error is about the missing
    // transaction and not an invalid reply, which shows that this tip passed the check.
    const RunResult run = RunWithPassword({"unload", wallet, "--out=" + dir.Sub("out"), "--expert",
                                           "--rpc-port=" + std::to_string(node->Port()), "--height=4294967296",
                                           "--txid=" + std::string(64, 'b')});
    EXPECT_EQ(run.err, expert + "transaction not found at that height\n");
    EXPECT_EQ(node->Requests().size(), 1u);
}

}  // namespace
}  // namespace tovu::test
