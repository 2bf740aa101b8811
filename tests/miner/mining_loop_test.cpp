// The mining control loop and the tip watcher against a fake node on a loopback port: standby and resume,
// submission of solved blocks, refetching when the tip moves, and the watcher's fall-back to polling.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "client/rpc/rpc_client.h"
#include "core/bytes.h"
#include "core/pow.h"
#include "miner/miner_app.h"
#include "miner/node_calls.h"
#include "miner/tip_watcher.h"
#include "tests/miner/miner_test_support.h"
#include "tests/support/fake_node.h"

namespace tovu::test {
namespace {

// Matches by prefix, so the request must put its method first. The closing quote is part of the
// prefix, which keeps a longer method name that merely begins the same from matching.
bool IsMethod(const std::string& body, const std::string& method) {
    return body.starts_with("{\"method\":\"" + method + "\"");
}

// Only the tip and the readiness vary. synced stays false even when miningready is true, so a
// watcher that went by synced would raise its flag in the polling test, where it must stay down.
std::string TipReply(const Hash256& tip, bool miningReady) {
    return "{\"result\":{\"height\":0,\"bestblockhash\":\"" + HexEncode(tip) +
           "\",\"synced\":false,\"miningready\":" + (miningReady ? "true" : "false") +
           ",\"txcount\":0,\"cargocount\":0}}";
}

size_t CountOf(const std::vector<std::string>& bodies, const std::string& method) {
    size_t n = 0;
    for (const std::string& b : bodies) n += IsMethod(b, method);
    return n;
}

// The search resumes one character after each hit, so overlapping matches would count separately.
size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Runs the real control loop on a thread of its own while the test thread watches the fake node,
// then stops the loop and hands back its exit code.
class MiningLoopTest : public MinerThreadsTest {
  protected:
    // Runs the loop until `until` holds; a client time-out of 0 keeps the miner's own.
    int Run(FakeNode& node, uint64_t threads, const std::function<bool()>& until, int32_t clientTimeoutMs = 0) {
        MinerOptions options;
        options.threads = threads;
        options.payoutCommitment = Bytes(32, 0xab);
        options.rpcHost = "127.0.0.1";
        options.rpcPort = node.Port();
        RPCClient client = MiningClient(options);
        if (clientTimeoutMs > 0) client.timeoutMs = clientTimeoutMs;
        // Stays at -1 until the loop returns, so a missing result cannot pass for an exit code the
        // loop gave.
        std::atomic<int> code{-1};
        std::thread loop([&] { code = MiningControlLoop(options, LightContext(), client, out_, err_); });
        // This must not end the function on a time-out: the stop flag and the join below still
        // have to run, because destroying a thread that was not joined ends the whole program, and
        // the loop uses locals of this function.
        EXPECT_TRUE(WaitUntil(until));
        // The flag is process-wide. The fixture clears it before and after each test, so the next
        // loop does not start already stopped.
        StopRequested().store(true);
        loop.join();
        return code;
    }

    // The loop writes its report and its errors here. Tests read them only after Run has joined
    // the loop, so no lock is needed.
    std::ostringstream out_, err_;
};

TEST_F(MiningLoopTest, StandbyThenResumeThenSubmitsEachSolvedBlock) {
    const Hash256 parent{0x42};
    const Block block = EasyTemplateBlock(parent);
    std::atomic<int> templates{0};
    FakeNode node([&](const std::string& body) -> std::string {
        if (IsMethod(body, "getblocktemplate")) {
            // The count goes up before the comparison, so requests 1 to 3 are refused and the
            // fourth is the first to get a template.
            if (++templates <= 3) {
                return "{\"error\":\"node-not-synced\",\"message\":\"waiting for a first peer connection\","
                       "\"height\":0,\"peerheight\":0}";
            }
            return TemplateReplyFor(block, 1);
        }
        if (IsMethod(body, "submitblock")) return "{\"result\":{\"status\":\"accepted\",\"hash\":\"00\"}}";
        // Other calls, such as those of the tip watcher, end up here. The delay keeps a watcher
        // that asks again at once from flooding the node, and the unchanged tip gives it no cause
        // to drop the job.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return TipReply(parent, true);
    });
    const int code = Run(node, 2, [&] { return CountOf(node.Requests(), "submitblock") >= 2; });
    EXPECT_EQ(code, kMinerExitStopped);

    const std::string out = out_.str();
    // Three refusals a second apart: about three seconds from the first, a little less or, when busy, more.
    EXPECT_TRUE(std::regex_search(out, std::regex("^node=127\\.0\\.0\\.1:[0-9]+\n"
                                                  "standby: mining paused, waiting for a first peer connection; "
                                                  "will resume automatically once the node catches up\n"
                                                  "resume: node synced again after [2-4] s; mining height 1\n"
                                                  "height=1 hashes=[0-9]+ (H/s=[0-9]+\\.[0-9] )?submit=accepted\n")))
        << out;
    // Three refusals in a row must yield one standby line, not one for each.
    EXPECT_EQ(Occurrences(out, "standby:"), 1u) << out;
    // Being out of sync is reported as standby on the normal output, so the error stream must not
    // call the template unavailable.
    EXPECT_TRUE(err_.str().ends_with("stopped\n")) << err_.str();
    EXPECT_EQ(err_.str().find("template unavailable"), std::string::npos) << err_.str();

    // Every submission is the template solved by its nonce alone, and each gets its result line.
    const std::vector<std::string> requests = node.Requests();
    // Requests are copied after Run has returned, so the counts compared below all come from one
    // finished set.
    const Submissions submissions = CheckSubmissions(requests, block);
    EXPECT_EQ(submissions.solved, submissions.all);
    const size_t submitted = submissions.all;
    EXPECT_EQ(Occurrences(out, " submit=accepted\n"), submitted) << out;
    // A new template follows every submission.
    EXPECT_GE(CountOf(requests, "getblocktemplate"), 3 + submitted);
    // The first thing asked of the node is a template for the payout commitment that Run put in
    // the options.
    EXPECT_EQ(requests.front(), MakeGetBlockTemplateRequest(Bytes(32, 0xab)));
}

TEST_F(MiningLoopTest, FullSizeBlocksAreFetchedAndSubmittedWhole) {
    // About 1.9 MB of transactions: the template reply and the submission (near 4 MB each) are both past what a
    // wallet's client carries.
    Block block = EasyTemplateBlock(Hash256{0x42});
    // The index goes into both the spent output and the script, so the 190 transactions all
    // differ; it stays below 256 and so fits its one byte.
    for (int i = 0; i < 190; ++i) {
        Transaction big;
        big.inputs.push_back(TxInput{Hash256{static_cast<uint8_t>(i)}, 1, 0xffffffff});
        big.outputs.push_back(TxOutput{1000, Bytes(kMaxScriptBytes, static_cast<uint8_t>(i))});
        block.transactions.push_back(big);
    }
    // Built once, outside the handler, so that answering a request does not encode the whole block
    // again.
    const std::string templateReply = TemplateReplyFor(block, 1);
    // Guards the premise: if the reply fitted the ordinary limit, the test would pass without
    // showing that the miner's client carries more.
    ASSERT_GT(templateReply.size(), kRpcMaxReply);
    FakeNode node([&](const std::string& body) -> std::string {
        if (IsMethod(body, "getblocktemplate")) return templateReply;
        if (IsMethod(body, "submitblock")) return "{\"result\":{\"status\":\"accepted\",\"hash\":\"00\"}}";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return TipReply(Hash256{0x42}, true);
    });
    // The first submission has had its answer once a second one arrives.
    const int code = Run(node, 2, [&] { return CountOf(node.Requests(), "submitblock") >= 2; });
    EXPECT_EQ(code, kMinerExitStopped);
    // A reply cut short or refused for its size would have shown up as an unavailable template.
    EXPECT_EQ(err_.str().find("template unavailable"), std::string::npos) << err_.str();
    const Submissions submissions = CheckSubmissions(node.Requests(), block);
    EXPECT_GE(submissions.all, 2u);
    EXPECT_EQ(submissions.solved, submissions.all);
    EXPECT_NE(out_.str().find(" submit=accepted\n"), std::string::npos) << out_.str();
}

TEST_F(MiningLoopTest, UnusableTemplatesAreRetriedWithoutStandbyAndAMovedTipRefetches) {
    Block hard = EasyTemplateBlock(Hash256{0x42});
    // The target becomes 1, which no hash meets. No solved block can therefore prompt a new
    // template, and the rise from three to five has to come from the moved tip.
    hard.header.bits = 0x03000001;
    // Changed in the node's handler and read by the waiting test thread, hence atomic; the same
    // goes for the flag below.
    std::atomic<int> templates{0};
    std::atomic<bool> tipMoved{false};
    FakeNode node([&](const std::string& body) -> std::string {
        if (IsMethod(body, "getblocktemplate")) {
            // Two refused templates: a foreign reply and one whose header disagrees with its block.
            const int n = ++templates;
            if (n == 1) return "{\"result\":{}}";
            if (n == 2) {
                std::string reply = TemplateReplyFor(hard, 1);
                // The searched key with its quotes and colon is 10 characters long, so this
                // overwrites the first digit of the time. The reply stays well-formed JSON of the
                // same length, but its time no longer agrees with the header in the block.
                return reply.replace(reply.find("\"curtime\":") + 10, 1, "9");
            }
            return TemplateReplyFor(hard, 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The watcher's first answer after the third template names another tip.
        return TipReply(tipMoved.load() ? Hash256{0x43} : Hash256{0x42}, true);
    });
    // The condition also drives the scenario: once the third template, the first usable one, has
    // been asked for, the node starts to name tip 0x43. Templates go on naming parent 0x42, so
    // each new job is out of date as well and the count goes on to 5.
    const int code = Run(node, 1, [&] {
        if (templates.load() >= 3) tipMoved.store(true);
        return templates.load() >= 5;
    });
    EXPECT_EQ(code, kMinerExitStopped);
    // One line for each of the two refused replies; the refetches after the tip moved are not
    // failures and add none.
    EXPECT_EQ(Occurrences(err_.str(), "template unavailable\n"), 2u) << err_.str();
    EXPECT_EQ(out_.str().find("standby"), std::string::npos) << out_.str();
    EXPECT_EQ(CountOf(node.Requests(), "submitblock"), 0u);
}

TEST_F(MiningLoopTest, NamesItsNodeAndTheCauseOfMissingTemplatesOnceEachTimeItChanges) {
    const Hash256 parent{0x42};
    const Block block = EasyTemplateBlock(parent);
    std::atomic<int> templates{0};
    FakeNode node([&](const std::string& body) -> std::string {
        if (IsMethod(body, "getblocktemplate")) {
            // The script runs through the causes in order: two bad replies, two time-outs, one
            // node that is not synced, one named error, then good templates. The repeats show that
            // a lasting cause is told only once.
            switch (++templates) {
                case 1:
                case 2:
                    return "{\"result\":{}}";
                case 3:
                case 4:
                    // Past the client's time-out.
                    std::this_thread::sleep_for(std::chrono::milliseconds(600));
                    return "{\"result\":{}}";
                case 5:
                    return "{\"error\":\"node-not-synced\",\"message\":\"checking peers for a newer tip\","
                           "\"height\":0,\"peerheight\":0}";
                case 6:
                    return "{\"error\":\"template-unavailable\"}";
                default:
                    return TemplateReplyFor(block, 1);
            }
        }
        if (IsMethod(body, "submitblock")) return "{\"result\":{\"status\":\"accepted\",\"hash\":\"00\"}}";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return TipReply(parent, true);
    });
    // The client gives up after 250 ms, well short of the 600 ms sleep, so requests 3 and 4 time
    // out. Template 7 is the first good one, and waiting for an eighth shows that mining went on
    // from there.
    EXPECT_EQ(Run(
                  node, 1, [&] { return templates.load() >= 8; }, 250),
              kMinerExitStopped);

    // Each cause line ends by naming the node, with the port the fake node was given at run time.
    const std::string at = " (node 127.0.0.1:" + std::to_string(node.Port()) + ")\n";
    // The standby text comes straight after the node line: the four failures before it left
    // nothing on the normal output.
    EXPECT_TRUE(out_.str().starts_with("node=127.0.0.1:" + std::to_string(node.Port()) +
                                       "\nstandby: mining paused, "
                                       "checking peers for a newer tip;"))
        << out_.str();
    // A not-synced node is told by the standby line; what follows it is a change again.
    EXPECT_TRUE(err_.str().starts_with("template unavailable\ncause: bad reply" + at +
                                       "template unavailable\ntemplate unavailable\ncause: timeout" + at +
                                       "template unavailable\ntemplate unavailable\ncause: bad reply "
                                       "(template-unavailable)" +
                                       at))
        << err_.str();
    // Five failed requests reach the error stream but only three cause lines do: bad reply,
    // time-out, and the bad reply with the node's error name. The request in standby adds neither
    // kind of line.
    EXPECT_EQ(Occurrences(err_.str(), "cause: "), 3u) << err_.str();
}

// Runs the watcher alone, without a control loop or workers, so that the flag it raises stays up
// for the test to see.
TEST_F(MinerThreadsTest, TipWatcherFallsBackToPollingForGoodAndRaisesWhenMiningIsNotReady) {
    const Hash256 parent{0x42};
    std::atomic<bool> ready{true};
    FakeNode node([&](const std::string& body) -> std::string {
        // A node that does not know the waiting call makes the watcher ask for the chain state at
        // intervals instead.
        if (IsMethod(body, "waitfornewblock")) return "{\"error\":\"method-not-found\"}";
        return TipReply(parent, ready.load());
    });
    MinerOptions options;
    // Only the port is set; the host keeps its default, the loopback address on which the fake
    // node listens.
    options.rpcPort = node.Port();
    MiningState state;
    MiningJob job;
    job.block.header.previousBlockHash = parent;
    // Published before the watcher starts, so that it has a parent to wait on from its first
    // request.
    PublishJob(state, job);
    // A thread copies its arguments, so the wrappers are needed for the watcher to raise the flag
    // in this very state.
    std::thread watcher(TipWatcher, std::cref(options), std::ref(state));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return node.Requests().size() >= 5; }, std::chrono::seconds(20)));
    // The requests are copied before the time is taken. The measured span thus covers all the
    // copied ones, and a poll arriving in between cannot break the limit below.
    const std::vector<std::string> requests = node.Requests();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The polls have named the job's own parent and a ready node, so there is nothing to raise.
    EXPECT_FALSE(state.newTipSeen.load());
    EXPECT_EQ(requests[0], MakeWaitForNewBlockRequest(parent, 1000));
    EXPECT_EQ(CountOf(requests, "waitfornewblock"), 1u);
    // With exactly one waiting call, the remaining requests must all be polls and nothing else.
    EXPECT_EQ(CountOf(requests, "getblockchaininfo"), requests.size() - 1);
    // One poll every 150 ms or so, not a busy loop.
    EXPECT_LE(requests.size(), static_cast<size_t>(elapsed / std::chrono::milliseconds(150)) + 2);

    // The tip stays the same, so readiness alone must raise the flag here.
    ready.store(false);
    EXPECT_TRUE(WaitUntil([&] { return state.newTipSeen.load(); }, std::chrono::seconds(10)));
    StopRequested().store(true);
    watcher.join();
    // Still one after all the later polls: the watcher does not try the refused call again during
    // this run.
    EXPECT_EQ(CountOf(node.Requests(), "waitfornewblock"), 1u);
}

}  // namespace
}  // namespace tovu::test
