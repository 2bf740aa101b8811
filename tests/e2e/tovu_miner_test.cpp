// The real tovu-miner as a process, always in light mode: its version, usage and option errors, the benchmark
// run out and interrupted, a stop during start-up, mining against a real tovud on its genesis chain (gate open
// without peers; standby while it waits for a first peer), an unreachable node, and a fake node serving an
// easy template, to which the miner submits its solved blocks.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/block.h"
#include "core/bytes.h"
#include "core/pow.h"
#include "tests/e2e/tovud_process.h"
#include "tests/support/fake_node.h"
#include "tests/support/loopback.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace tovu::test {
namespace {

using namespace std::chrono_literals;

// Runs the miner as a child process and judges it by its exit code and by exact text or patterns
// on its two output streams. Version, usage, refused options and the short benchmark run to their
// own end through RunProgram. The other tests start a process, wait for a marker in its output,
// send a signal and then read what it printed. Those markers fix the order: a signal sent before
// the awaited line appears would test another stage of the miner. Mining tests share StartMiner,
// which supplies this payout of 64 hex digits.
const std::string kPayout = "--payout-commitment=" + std::string(64, 'a');

std::string MinerPath() { return ProgramPath("tovu-miner"); }

// Puts the fixed options first and appends `extra` after them. The payout has to be among them,
// since a command line of only --threads=4 is refused as invalid. The result can be null, so
// callers assert on it before use.
std::unique_ptr<ChildProcess> StartMiner(uint16_t rpcPort, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--rpc-port=" + std::to_string(rpcPort), "--light", "--no-large-pages",
                                     "--threads=1", kPayout};
    args.insert(args.end(), extra.begin(), extra.end());
    return ChildProcess::Start(MinerPath(), args);
}

// Searches for the pattern anywhere in the text, so a test that means the whole output must anchor
// it with ^ and $. Dots and brackets that stand for themselves need escaping, and a malformed
// pattern throws std::regex_error.
bool Matches(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
}

TEST(TovuMinerProgram, VersionUsageAndRefusedArguments) {
    // --version wins even after an unknown option. --help does not: it is honoured when it comes
    // before --bogus, as in the next run, but the list of refused cases has --bogus first and
    // expects exit code 1.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"--bogus", "--version", "--help"}}) {
        const RunResult r = RunProgram(MinerPath(), args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(Matches(r.out, "^Tovu miner v1\\.0\\.5 \\([0-9a-z]+\\)\n$")) << r.out;
        EXPECT_EQ(r.err, "");
    }

    const RunResult help = RunProgram(MinerPath(), {"--threads=2", "--help", "--bogus"});
    EXPECT_EQ(help.exitCode, 0);
    // Just the start and the end of the help text are pinned, so options listed between them can
    // change without touching this test.
    EXPECT_TRUE(
        help.out.starts_with("Tovu solo miner (Lumivane (fork))\ntovu-miner --rpc-host=127.0.0.1 "
                             "--rpc-port=51213 --threads=N --payout-commitment=<64 hex>\n"))
        << help.out;
    EXPECT_TRUE(
        help.out.ends_with("  --benchmark-switch=SECONDS  during --benchmark, rotate the header every "
                           "SECONDS\n                      (keeps VMs/threads; models a 1-2 s live tip "
                           "change)\n"))
        << help.out;
    EXPECT_EQ(help.err, "");

    // The cases with 257 threads and with priority High carry a valid payout, so the option itself
    // must be what is refused. The payout of 63 digits is one short of the required 64. Each
    // refusal leaves stdout empty and gives the same single line on stderr.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"--threads=4"},
                                                 {"--bogus", "--help"},
                                                 {"--benchmark=0"},
                                                 {"--threads=257", kPayout},
                                                 {"--payout-commitment=" + std::string(63, 'a')},
                                                 {"--priority=High", kPayout}}) {
        const RunResult r = RunProgram(MinerPath(), args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "invalid arguments; use --help\n");
    }
}

TEST(TovuMinerProgram, LightBenchmarkRunsItsTimeAndReportsTheRate) {
    // No payout is passed, so a benchmark is accepted without one. Two seconds with a rotation
    // every second take the run through a header change while both threads are hashing.
    const RunResult r = RunProgram(
        MinerPath(),
        {"--benchmark=2", "--benchmark-switch=1", "--light", "--no-large-pages", "--threads=2", "--priority=low"},
        // At nice 19 the cache build waits for every busier process on the machine.
        180s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Matches(r.out,
                        "^priority=low\nLumivane \\(fork\\) starting \\(light mode requested\\)\n"
                        "mode=light large_pages=off init=[0-9]+\\.[0-9]s threads=2\n"
                        "RandomX memory: (normal|transparent huge) pages\n"
                        "benchmark threads=2 hashes=[0-9]+ seconds=[0-9]+\\.[0-9] H/s=[0-9]+\\.[0-9]\n$"))
        << r.out;
    // At nice 19 on a busy machine the last hashes under way may take a while to finish.
    const size_t at = r.out.find(" seconds=");
    // Without this stop, a missing field would make `at` npos, and npos + 9 wraps to 8, so the
    // number would be read from an unrelated place.
    ASSERT_NE(at, std::string::npos);
    // Nine is the length of " seconds=". The conversion stops at the first character that is no
    // part of a number: from " seconds=2.1 H/s=" it reads 2.1. The time has a lower bound only,
    // because a busy machine can stretch it.
    EXPECT_GE(std::stod(r.out.substr(at + 9)), 2.0) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(TovuMinerProgram, InterruptedBenchmarkPrintsItsSummaryThenStopped) {
    // Ten minutes is far beyond the waits below, so the signal has to be what ends the run.
    auto miner = ChildProcess::Start(MinerPath(), {"--benchmark=600", "--light", "--threads=1"});
    ASSERT_NE(miner, nullptr);
    // This line is printed once start-up is over. The earlier "(light mode requested)" does not
    // contain "mode=light", so the wait cannot end too soon.
    ASSERT_TRUE(miner->WaitForOutput("mode=light", 60s)) << miner->Stdout() << miner->Stderr();
    std::this_thread::sleep_for(300ms);
    miner->Signal(SIGINT);
    // 130 is the usual 128 plus signal number for SIGINT, which is 2.
    EXPECT_EQ(miner->Wait(10s), 130);
    EXPECT_TRUE(Matches(miner->Stdout(), "\nbenchmark threads=1 hashes=[0-9]+ seconds=[0-9]+\\.[0-9] H/s="))
        << miner->Stdout();
    // Compares the end only, which leaves room for other stderr lines before "stopped".
    EXPECT_TRUE(miner->Stderr().ends_with("stopped\n")) << miner->Stderr();
}

TEST(TovuMinerProgram, StopDuringStartUpEndsAtOnce) {
    auto miner = ChildProcess::Start(MinerPath(), {"--benchmark=600", "--light", "--threads=1"});
    ASSERT_NE(miner, nullptr);
    // The light cache takes a good part of a second to build; the signal lands while it is being built.
    ASSERT_TRUE(miner->WaitForOutput("starting", 10s));
    miner->Signal(SIGTERM);
    // SIGTERM gives 130 here too, not 128 + 15 = 143, so a caller cannot tell the two signals
    // apart by the exit code.
    EXPECT_EQ(miner->Wait(10s), 130);
    // The "mode=" line would mean that start-up had completed before the stop took effect. Stderr
    // stays empty as well: "stopped" belongs to a miner that got past this stage.
    EXPECT_EQ(miner->Stdout().find("mode="), std::string::npos) << miner->Stdout();
    EXPECT_EQ(miner->Stderr(), "");
}

TEST(TovuMinerProgram, MinesTheNextBlockOfAGenesisNodeAndStopsInOrder) {
    // Locals are destroyed in reverse order: first the miner, then the node it talks to, then the
    // directory holding the node's data. Keep the declarations in this order.
    TempDir tmp;
    // No peers to wait for: the node serves templates on its genesis chain.
    auto node = TovudProcess::StartServing(tmp.Sub("data"));
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->WaitUntilServing(0ms)) << node->Process().Stderr();
    auto miner = StartMiner(node->RpcPort());
    ASSERT_NE(miner, nullptr);
    // The first status line comes about 5 s after the first job.
    ASSERT_TRUE(miner->WaitForOutput("threads=1 hashes=", 60s)) << miner->Stdout() << miner->Stderr();
    miner->Signal(SIGINT);
    EXPECT_EQ(miner->Wait(10s), 130);
    // The pattern is anchored at the start but not at the end, since more status lines may follow
    // before the signal lands. The height is 1 because the genesis block is at height 0 and the
    // miner works on the block after it.
    EXPECT_TRUE(Matches(miner->Stdout(),
                        "^Lumivane \\(fork\\) starting \\(light mode requested\\)\n"
                        "mode=light large_pages=off init=[0-9]+\\.[0-9]s threads=1\n"
                        "RandomX memory: (normal|transparent huge) pages\n"
                        "node=127\\.0\\.0\\.1:" +
                            std::to_string(node->RpcPort()) +
                            "\n"
                            "threads=1 hashes=[0-9]+ H/s=[0-9]+\\.[0-9] height=1\n"))
        << miner->Stdout();
    EXPECT_EQ(miner->Stdout().find("standby"), std::string::npos);
    // An exact match, so a single "template unavailable" during the run would fail the test.
    EXPECT_EQ(miner->Stderr(), "stopped\n");
}

TEST(TovuMinerProgram, StandsByWhileTheNodeWaitsForAFirstPeer) {
    TempDir tmp;
    // The configured peer is a loopback port picked as free, so the node has a peer to wait for
    // and does not get one. This option is what sets the run apart from the previous test, where
    // templates are served at once.
    auto node =
        TovudProcess::StartServing(tmp.Sub("data"), {"--addnode=127.0.0.1:" + std::to_string(FreeLoopbackPort())});
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->WaitUntilServing(0ms)) << node->Process().Stderr();
    auto miner = StartMiner(node->RpcPort());
    ASSERT_NE(miner, nullptr);
    // Used both as literal text in the wait and as part of a regular expression below. That works
    // because it holds no character special to a regex; a full stop or bracket added here would
    // need escaping there.
    const std::string standby =
        "standby: mining paused, waiting for a first peer connection; will resume automatically once the node "
        "catches up\n";
    ASSERT_TRUE(miner->WaitForOutput(standby, 60s)) << miner->Stdout() << miner->Stderr();
    // It keeps asking once a second without repeating the line.
    std::this_thread::sleep_for(2500ms);
    miner->Signal(SIGINT);
    EXPECT_EQ(miner->Wait(10s), 130);
    const std::string out = miner->Stdout();
    // Ending the pattern right after one standby line proves two things: the line was not repeated
    // during the pause, and no hash status was printed.
    EXPECT_TRUE(Matches(out, " threads=1\nRandomX memory: [a-z ]+ pages\nnode=127\\.0\\.0\\.1:" +
                                 std::to_string(node->RpcPort()) + "\n" + standby + "$"))
        << out;
    EXPECT_EQ(miner->Stderr(), "stopped\n");
}

TEST(TovuMinerProgram, UnreachableNodeIsRetriedWithoutStandbyAndNamedWithItsCauseOnce) {
    // Declared before the miner, so it is destroyed after it and the port stays held for the whole
    // run.
    const RefusingLoopbackPort refusing = HoldRefusingLoopbackPort();
    const uint16_t closed = refusing.port;
    auto miner = StartMiner(closed);
    ASSERT_NE(miner, nullptr);
    // The last argument directs the wait to stderr. The cause line stands between the first and
    // second failures, so two adjacent "template unavailable" lines appear only after the third
    // failed attempt.
    ASSERT_TRUE(miner->WaitForOutput("template unavailable\ntemplate unavailable\n", 60s, true))
        << miner->Stdout() << miner->Stderr();
    miner->Signal(SIGINT);
    EXPECT_EQ(miner->Wait(10s), 130);
    EXPECT_EQ(miner->Stdout().find("standby"), std::string::npos);
    EXPECT_TRUE(miner->Stdout().ends_with("\nnode=127.0.0.1:" + std::to_string(closed) + "\n")) << miner->Stdout();
    // The cause may stand only after the first failure; the repeated group then admits nothing but
    // the short line until "stopped".
    EXPECT_TRUE(Matches(miner->Stderr(), "^template unavailable\ncause: connection refused \\(node 127\\.0\\.0\\.1:" +
                                             std::to_string(closed) + "\\)\n(template unavailable\n)+stopped\n$"))
        << miner->Stderr();
}

TEST(TovuMinerProgram, SubmitsSolvedBlocksToTheNode) {
    const Hash256 parent{0x42};
    const Block block = EasyTemplateBlock(parent);
    // The handler refers to `block` and `parent`, so both must be declared before the node and
    // outlive it. It tells requests apart by their opening bytes, which makes "method" as the
    // first JSON key a precondition.
    FakeNode node([&](const std::string& body) -> std::string {
        if (body.starts_with("{\"method\":\"getblocktemplate\"")) return TemplateReplyFor(block, 7);
        if (body.starts_with("{\"method\":\"submitblock\"")) {
            return "{\"result\":{\"status\":\"side-chain\",\"hash\":\"00\",\"active\":false,\"propagated\":true}}";
        }
        // Any other request gets a short delay and a status that agrees with the template: the tip
        // is at height 6 with hash `parent`, and the template is for height 7 on that parent. As
        // the tip never moves, a submitted block does not make the template outdated.
        std::this_thread::sleep_for(100ms);
        return "{\"result\":{\"height\":6,\"bestblockhash\":\"" + HexEncode(parent) +
               "\",\"synced\":true,\"miningready\":true,\"txcount\":0,\"cargocount\":0}}";
    });
    auto miner = StartMiner(node.Port());
    ASSERT_NE(miner, nullptr);
    ASSERT_TRUE(miner->WaitForOutput(" submit=side-chain\n", 60s)) << miner->Stdout() << miner->Stderr();
    miner->Signal(SIGINT);
    EXPECT_EQ(miner->Wait(10s), 130);
    // The rate is optional in the pattern, so a solved block reported without one still matches.
    EXPECT_TRUE(Matches(miner->Stdout(), "\nheight=7 hashes=[0-9]+ (H/s=[0-9]+\\.[0-9] )?submit=side-chain\n"))
        << miner->Stdout();

    // The miner hashes under the main network's key, as this process's proof-of-work check does.
    const Submissions submissions = CheckSubmissions(node.Requests(), block);
    // Needed beside the next check, which would also hold with no submissions at all, as 0 equals
    // 0.
    EXPECT_GE(submissions.all, 1u);
    EXPECT_EQ(submissions.solved, submissions.all);
}

}  // namespace
}  // namespace tovu::test
