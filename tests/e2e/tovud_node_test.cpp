// A running tovud on the main network's genesis chain, driven over its RPC port: start-up lines, restart after
// a kill, the data directory's owner lock, busy ports, unreachable peers, the dispatcher's errors, waits,
// templates, refused submissions, the heavy fixture blocks submitted and kept over a kill, and the client limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/block.h"
#include "core/block_hash.h"
#include "core/bytes.h"
#include "core/chain_params.h"
#include "core/hash.h"
#include "core/ml_dsa87.h"
#include "core/transaction.h"
#include "core/transaction_signature.h"
#include "tests/e2e/tovud_process.h"
#include "tests/support/huge_pages.h"
#include "tests/support/loopback.h"
#include "tests/support/node_output.h"
#include "tests/support/process.h"
#include "tests/support/reply_members.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace tovu::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Starts tovud as a child process, sends it JSON requests over its RPC port and compares the
// replies and printed lines with expected text. Tests on the fixture begin with a node that is
// already serving on an empty data directory; the plain tests start their own, because they need
// other options or expect start-up to fail. Runs that must end by themselves go through
// RunProgram, which hands back the exit code and both outputs. The data directory outlives the
// process object, which is how the kill tests start a second node on the state the first one left.
std::string Hex(ByteSpan bytes) { return HexEncode(bytes); }

// The code is put in unescaped, so it must hold no quote or backslash.
std::string Error(const std::string& code) { return "{\"error\":\"" + code + "\"}"; }

// One node on a fresh data directory, serving.
class TovudTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the tests may use node_ without
    // checking it. The zero timeout adds no waiting of its own; a node that is not serving is
    // reported with its error output.
    void SetUp() override {
        node_ = TovudProcess::StartServing(dataDir_);
        ASSERT_NE(node_, nullptr);
        ASSERT_TRUE(node_->WaitUntilServing(std::chrono::milliseconds(0))) << node_->Process().Stderr();
    }

    std::string Call(const std::string& body) const { return node_->Call(body); }

    // The commitment is 32 bytes of 0xaa written as 64 hex digits; the template test looks for
    // those bytes in the coinbase output.
    std::string TemplateReply() const {
        return Call("{\"method\":\"getblocktemplate\",\"payoutcommitment\":\"" + std::string(64, 'a') + "\"}");
    }

    // Each call sends a new request, so two blocks taken this way may differ in their time.
    Block TemplateBlock() const { return BlockOf(TemplateReply()); }
    // The block a template reply carries; read from the same reply as its fields, since the time may tick
    // between two requests.
    static Block BlockOf(const std::string& reply) {
        Bytes bytes;
        Block block;
        // The fatal ASSERT macros need a void function, so a bad reply is recorded as a failure
        // and the caller still gets a block, possibly an empty one.
        EXPECT_TRUE(HexDecode(StringMember(reply, "block"), bytes)) << reply;
        EXPECT_TRUE(ByteReader(bytes).ReadBlock(block)) << reply;
        return block;
    }

    // The order of these members matters: dataDir_ is built from tmp_, and destruction runs
    // backwards, so the node object goes before the temporary directory it works in.
    TempDir tmp_;
    std::string dataDir_ = tmp_.Sub("data");
    std::unique_ptr<TovudProcess> node_;
};

TEST_F(TovudTest, FreshStartPrintsItsLinesAndReportsTheGenesisTip) {
    const std::string genesis(kMainnetGenesisHex);
    const std::string out = node_->Process().Stdout();
    // The commit differs from build to build, so it is asked for over RPC and then expected in the
    // printed version line. The check below keeps an empty commit from matching a pair of empty
    // brackets.
    const std::string commit = StringMember(Call("{\"method\":\"version\"}"), "commit");
    ASSERT_FALSE(commit.empty());
    const std::string p2p = std::to_string(node_->P2PPort());
    const std::string rpc = std::to_string(node_->RpcPort());
    // The whole output is compared, so an extra, missing or reordered line fails. The page kind
    // depends on the machine and is worked out by the same test helper each time.
    EXPECT_EQ(out, "Tovu node v1.0.5 (" + commit + ")\ndata directory=" + dataDir_ + "\nP2P port=" + p2p +
                       "\nRPC port=" + rpc +
                       "\nopening LMDB...\ndatabase is empty; initializing genesis\ncomputed genesis=" + genesis +
                       "\nexpected genesis=" + genesis + "\ngenesis persisted\nchain height=0\nchain tip=" + genesis +
                       "\nRandomX memory: " + (AdvisedMemoryMayGetHugePages() ? "transparent huge" : "normal") +
                       " pages\ncargo fee policy: 50 base units per encrypted cargo byte (relay/miner policy)\n"
                       "P2P listening on " +
                       p2p + " (maxinbound=125, maxinboundperip=8)\nRPC listening on " + rpc + "\n");
    EXPECT_EQ(node_->Process().Stderr(), "");

    // In this reply blocks counts the genesis block, giving 1 at height 0. In getmininginfo below,
    // blocks is 0 on the same chain, so the two fields must not be taken for the same number.
    const std::string info = Call("{\"method\":\"getblockchaininfo\"}");
    EXPECT_TRUE(info.starts_with("{\"result\":{\"chain\":\"main\",\"blocks\":1,\"height\":0,\"bestblockhash\":\"" +
                                 genesis + "\",\"genesis\":\"" + genesis + "\","))
        << info;
    // With no peer configured there is none to wait for, so miningready is true although synced is
    // false.
    EXPECT_NE(info.find("\"connections\":0,\"syncpeers\":0,\"peerheight\":0,\"peerheightknown\":false,"
                        "\"behind\":0,\"synced\":false,\"miningready\":true,\"syncstatus\":\"no peers connected\","
                        "\"upnp\":\"off\",\"version\":\"1.0.5\",\"commit\":\"" +
                        commit + "\""),
              std::string::npos)
        << info;
    const std::string mining = Call("{\"method\":\"getmininginfo\"}");
    EXPECT_TRUE(mining.starts_with("{\"result\":{\"blocks\":0,\"nextheight\":1,\"currentblocksize\":0,")) << mining;
}

TEST_F(TovudTest, RestartAfterAKillRecoversThePersistedTip) {
    // SIGKILL cannot be caught, so the node gets no chance to save or close anything; what the
    // next start finds was already stored.
    node_->Process().Signal(SIGKILL);
    // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137. Waiting
    // also makes sure that the old process has let go of its owner lock and ports before the
    // restart.
    EXPECT_EQ(node_->Process().Wait(10s), 128 + SIGKILL);
    // The ports are read before reset, which destroys the object that knows them.
    const uint16_t p2p = node_->P2PPort();
    const uint16_t rpc = node_->RpcPort();
    node_.reset();

    // The same ports at once: both listeners may bind again right after the kill.
    node_ = TovudProcess::StartServing(dataDir_, {}, p2p, rpc);
    ASSERT_NE(node_, nullptr);
    ASSERT_TRUE(node_->WaitUntilServing(std::chrono::milliseconds(0))) << node_->Process().Stderr();
    const std::string genesis(kMainnetGenesisHex);
    // The recovery time varies between runs, so the helper replaces it with T before the text is
    // compared.
    EXPECT_NE(WithRecoveryTimeMasked(node_->Process().Stdout())
                  .find("opening LMDB...\ndatabase contains persisted chain\nstored tip=" + genesis +
                        "\nrecovering chain: done in T s\npersistent chain recovered\nchain height=0\nchain tip=" +
                        genesis + "\n"),
              std::string::npos)
        << node_->Process().Stdout();
    EXPECT_EQ(StringMember(Call("{\"method\":\"getblockchaininfo\"}"), "bestblockhash"), genesis);
}

TEST_F(TovudTest, SecondNodeOnTheSameDataDirectoryIsRefused) {
    // The second node gets ports of its own, so the shared data directory is the one thing that
    // can stop it.
    const RunResult second =
        RunProgram(TovudPath(), {"--data-dir=" + dataDir_, "--p2p-port=" + std::to_string(FreeLoopbackPort()),
                                 "--rpc-port=" + std::to_string(FreeLoopbackPort()), "--no-seeds"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, "ERROR: failed to open LMDB\ncause: another tovud holds the data directory " + dataDir_ +
                              " (owner lock " + dataDir_ + "/.tovu-owner.lock: Resource temporarily unavailable)\n");
    // The refusal comes while the store is being opened, after the arguments were accepted.
    EXPECT_NE(second.out.find("opening LMDB...\n"), std::string::npos);
    // The first node must go on answering after the failed attempt.
    EXPECT_EQ(NumberMember(Call("{\"method\":\"getblockchaininfo\"}"), "height"), "0");
}

TEST(TovudStartup, OptionsFromTheCommandLineAndTheFileReachTheNode) {
    TempDir tmp;
    const std::string dataDir = tmp.Sub("data");
    std::filesystem::create_directory(dataDir);
    // The stream is a temporary and closes with this statement, so the node finds the complete
    // file.
    std::ofstream(dataDir + "/tovu.conf") << "# written by the desktop wallet\nupnp=1\nmaxinbound=20\n"
                                             "cargofeeperbyte=9\ncheckpointskipsigs=yes\n";
    // Both sources set the cargo fee, and the command line's 7 beats the file's 9. The per-address
    // limit of 30 is above the file's total of 20, so the node is expected to lower it to 20.
    auto node = TovudProcess::StartServing(dataDir, {"--maxinboundperip=30", "--cargo-fee-per-byte=7"});
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->WaitUntilServing(std::chrono::milliseconds(0))) << node->Process().Stderr();
    const std::string out = node->Process().Stdout();
    const std::string p2p = std::to_string(node->P2PPort());
    // Each line is searched for on its own, so neither their order nor the lines between them are
    // checked here.
    for (const std::string& line : std::vector<std::string>{
             "checkpoint-skip-sigs requested but this chain has no checkpoints; ignored\n",
             "cargo fee policy: 7 base units per encrypted cargo byte (relay/miner policy)\n",
             "P2P listening on " + p2p + " (maxinbound=20, maxinboundperip=20)\n",
             "UPnP: requested, but this build has no UPnP support; forward TCP " + p2p + " on your router by hand\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << " not in\n" << out;
    }
    EXPECT_EQ(NumberMember(node->Call("{\"method\":\"getfeeinfo\"}"), "cargo_surcharge_per_byte"), "7");
    EXPECT_EQ(StringMember(node->Call("{\"method\":\"getblockchaininfo\"}"), "upnp"),
              "unavailable (built without UPnP)");
}

TEST(TovudStartup, BusyListenerPortsEndStartUpWithTheirLines) {
    // This listener stays open until the test ends, which keeps its port taken during every
    // attempt below.
    LoopbackListener busy = ListenOnLoopback();
    struct Case {
        bool p2pBusy;
        std::string err;
    };
    const std::string cause =
        "cause: port " + std::to_string(busy.port) + " is already in use by another program (Address already in use)\n";
    const Case cases[] = {
        {true, "ERROR: failed to start P2P listener on port " + std::to_string(busy.port) + "\n" + cause},
        {false, "ERROR: failed to start RPC listener on port " + std::to_string(busy.port) + "\n" + cause},
    };
    for (const Case& c : cases) {
        RunResult r;
        // The free P2P port of the second case may be taken by a test running beside this one; then another.
        for (int attempt = 0; attempt < 5; ++attempt) {
            TempDir tmp;
            const uint16_t p2p = c.p2pBusy ? busy.port : FreeLoopbackPort();
            const uint16_t rpc = c.p2pBusy ? FreeLoopbackPort() : busy.port;
            r = RunProgram(TovudPath(), {"--data-dir=" + tmp.Sub("data"), "--p2p-port=" + std::to_string(p2p),
                                         "--rpc-port=" + std::to_string(rpc), "--no-seeds"});
            // With P2P on the busy port one run is enough. Otherwise an error naming the P2P
            // listener means that the supposedly free port was taken, and the next attempt picks
            // new ports; after five such runs the last result goes to the checks and fails them.
            if (c.p2pBusy || r.err.find("P2P listener") == std::string::npos) break;
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.err);
        // A P2P listening line may appear in the second case, where that listener starts first,
        // but the RPC line must be absent in both.
        EXPECT_EQ(r.out.find("RPC listening on "), std::string::npos);
    }
}

// tovud's arguments on a data directory and two ports, with seeds off.
std::vector<std::string> NodeArgs(const std::string& dataDir, uint16_t p2pPort, uint16_t rpcPort) {
    return {"--data-dir=" + dataDir, "--p2p-port=" + std::to_string(p2pPort), "--rpc-port=" + std::to_string(rpcPort),
            "--no-seeds"};
}

TEST(TovudStartup, AStoreThatCannotBeOpenedNamesItsCause) {
    TempDir tmp;
    const std::string damaged = tmp.Sub("damaged");
    std::filesystem::create_directory(damaged);
    // The file is large enough to be read but holds no LMDB header, so the library answers with
    // MDB_INVALID.
    std::ofstream(damaged + "/data.mdb") << std::string(8192, 'x');
    const std::string file = tmp.Sub("file");
    std::ofstream(file) << "not a directory\n";
    struct Case {
        std::string dataDir;
        std::string cause;
    };
    // The second path lies below a regular file, so the directory cannot be made. The cause names
    // that file and not the longer path that was passed in.
    const Case cases[] = {
        {damaged, "the data file " + damaged + "/data.mdb is damaged (MDB_INVALID: File is not an LMDB file)"},
        {file + "/data", file + " is a file, not a directory (Not a directory)"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunProgram(TovudPath(), NodeArgs(c.dataDir, FreeLoopbackPort(), FreeLoopbackPort()));
        EXPECT_EQ(r.exitCode, 1) << c.dataDir;
        EXPECT_EQ(r.err, "ERROR: failed to open LMDB\ncause: " + c.cause + "\n");
    }
}

// What a node run by a user without privileges may not do: write another user's data directory, or listen on a
// port below the system's unprivileged range. Permission bits do not bind the superuser, so a test run as root
// runs tovud as "nobody".
TEST(TovudStartup, AnUnprivilegedNodeNamesWhatItMayNotDo) {
    const bool root = ::geteuid() == 0;
    const std::string setpriv = "/usr/bin/setpriv";
    if (root && !std::filesystem::exists(setpriv)) GTEST_SKIP() << "running as root without setpriv";
    constexpr uid_t kNobody = 65534;
    // A test not run as root starts tovud directly. As root it goes through setpriv, which changes
    // user and group and drops the extra groups, since those could still grant access. The bare --
    // ends setpriv's own options, so the ones after it reach tovud. The ids are spelled out in the
    // strings and must agree with kNobody.
    const auto run = [&](const std::vector<std::string>& args) {
        if (!root) return RunProgram(TovudPath(), args);
        std::vector<std::string> wrapped = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", TovudPath()};
        wrapped.insert(wrapped.end(), args.begin(), args.end());
        return RunProgram(setpriv, wrapped);
    };
    TempDir tmp;
    // The other user needs search permission on the temporary directory to reach the paths inside
    // it.
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);

    // A directory the node's user may read but not write.
    const std::string readOnly = tmp.Sub("read-only");
    // As root the directory belongs to root, and 0755 already keeps nobody from writing. Otherwise
    // the node's user owns it, so the owner's write bit must be missing as well.
    ASSERT_EQ(::mkdir(readOnly.c_str(), root ? 0755 : 0555), 0);
    const RunResult store = run(NodeArgs(readOnly, FreeLoopbackPort(), FreeLoopbackPort()));
    EXPECT_EQ(store.exitCode, 1);
    EXPECT_EQ(store.err, "ERROR: failed to open LMDB\ncause: " + readOnly +
                             "/.tovu-owner.lock is not writable (Permission denied)\n");

    std::ifstream range("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int firstFree = 0;
    // A limit of 0 or 1 leaves no usable port that needs privileges. The store checks above have
    // already run, and a failure there still counts after this skip.
    if (!(range >> firstFree) || firstFree < 2) GTEST_SKIP() << "every port is open to every user here";
    // The port just below the limit is the highest one refused: a limit of 1024 gives 1023.
    // Capping at 65536 keeps the result within 16 bits, at 65535 at most.
    const uint16_t privileged = static_cast<uint16_t>(std::min(firstFree, 65536) - 1);
    const std::string own = tmp.Sub("own");
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    if (root) {
        // The node must be able to write this directory, or it would fail at the store and never
        // get to its listeners.
        ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
    }
    const std::string cause =
        "\ncause: this user may not listen on port " + std::to_string(privileged) + " (Permission denied)\n";
    for (const bool p2p : {true, false}) {
        const RunResult r =
            run(p2p ? NodeArgs(own, privileged, FreeLoopbackPort()) : NodeArgs(own, FreeLoopbackPort(), privileged));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, std::string("ERROR: failed to start ") + (p2p ? "P2P" : "RPC") + " listener on port " +
                             std::to_string(privileged) + cause);
    }
}

TEST(TovudStartup, ConnectModeGivesUpAfterTenAttemptsOnAnUnreachablePeer) {
    TempDir tmp;
    const RefusingLoopbackPort refusing = HoldRefusingLoopbackPort();
    const uint16_t closed = refusing.port;
    // Start is used in place of StartServing because this node gives up and exits without ever
    // serving.
    auto node = TovudProcess::Start(tmp.Sub("data"), {"--connect=127.0.0.1:" + std::to_string(closed)});
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Process().Wait(60s), 1);
    std::string expected;
    // With --connect the node makes ten attempts and then ends with an error, whereas a node given
    // --addnode tries three times, keeps running and retries in the background.
    for (int i = 1; i <= 10; ++i) {
        expected += "P2P connection attempt " + std::to_string(i) + "/10 to 127.0.0.1:" + std::to_string(closed) +
                    " failed; retrying...\n";
    }
    expected += "ERROR: unable to connect to configured peer\n";
    // Comparing the whole error output also rules out an eleventh attempt.
    EXPECT_EQ(node->Process().Stderr(), expected);
    EXPECT_NE(node->Process().Stdout().find("connect=127.0.0.1:" + std::to_string(closed) + "\n"), std::string::npos);
}

TEST_F(TovudTest, DispatcherErrorsAreReplyBodiesWithStatus200) {
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ";
    struct Case {
        std::string body;
        std::string reply;
    };
    // An array, a second value after the first and a trailing comma are malformed. A method that
    // is not a string, is given twice or sits inside another object counts as missing. Names are
    // case-sensitive, so Version is not found.
    const Case cases[] = {
        {"[{}]", Error("malformed-request")},
        {"{} {}", Error("malformed-request")},
        {"{\"method\":\"version\",}", Error("malformed-request")},
        {"{}", Error("missing-method")},
        {"{\"method\":7}", Error("missing-method")},
        {"{\"method\":\"version\",\"method\":\"version\"}", Error("missing-method")},
        {"{\"params\":{\"method\":\"version\"}}", Error("missing-method")},
        {"{\"method\":\"Version\"}", Error("method-not-found")},
        {"{\"method\":\"stop\"}", Error("method-not-found")},
    };
    for (const Case& c : cases) {
        // Post returns the reply with its HTTP head, while Call gives the body alone. The length
        // is computed from the expected body: the missing-method error has 26 characters.
        const std::string reply = node_->Post(c.body);
        EXPECT_EQ(reply, header + std::to_string(c.reply.size()) + "\r\nConnection: close\r\n\r\n" + c.reply) << c.body;
    }
    // A member the method does not use, such as id, does not stop the call, and the node still
    // answers after the refused requests.
    EXPECT_TRUE(Call("{\"method\":\"version\",\"id\":1}").starts_with("{\"result\":{\"version\":\"1.0.5\","));
}

TEST_F(TovudTest, WaitForNewBlockReturnsTheUnchangedTipWhenItsTimeoutEnds) {
    const std::string genesis(kMainnetGenesisHex);
    const std::string expected = "{\"result\":{\"height\":0,\"bestblockhash\":\"" + genesis +
                                 "\",\"synced\":false,\"miningready\":true,\"txcount\":0,\"cargocount\":0}}";
    const auto start = Clock::now();
    // The given tip is the current one, so the call is held until its 1500 ms run out.
    EXPECT_EQ(Call("{\"method\":\"waitfornewblock\",\"tip\":\"" + genesis + "\",\"timeout\":1500}"), expected);
    // There is a lower bound but no upper one, since a busy machine may delay the reply.
    EXPECT_GE(Clock::now() - start, 1500ms);

    // Without a tip, and with a tip that is not the current one, the reply comes at once.
    EXPECT_EQ(Call("{\"method\":\"waitfornewblock\",\"timeout\":60000}"), expected);
    // A well-formed hash that is not the tip brings the same tip back, but txcount is now 1; it
    // was 0 in the two replies above, so the count depends on the tip the caller names.
    const std::string other = Call("{\"method\":\"waitfornewblock\",\"tip\":\"" + std::string(64, '0') + "\"}");
    EXPECT_EQ(other, "{\"result\":{\"height\":0,\"bestblockhash\":\"" + genesis +
                         "\",\"synced\":false,\"miningready\":true,\"txcount\":1,\"cargocount\":0}}");
    // A tip of three characters cannot be a 32-byte hash and is refused instead of being treated
    // as an old tip.
    EXPECT_EQ(Call("{\"method\":\"waitfornewblock\",\"tip\":\"abc\"}"), Error("invalid-tip"));
}

TEST_F(TovudTest, TemplateWithoutPeersDescribesOneBlockInEveryField) {
    const std::string reply = TemplateReply();
    ASSERT_TRUE(reply.starts_with("{\"result\":{\"version\":1,\"previousblockhash\":\"" +
                                  std::string(kMainnetGenesisHex) + "\",\"height\":1,"))
        << reply;
    const Block block = BlockOf(reply);
    const BlockHeader& h = block.header;
    // This is fatal because the checks below index the first transaction.
    ASSERT_EQ(block.transactions.size(), 1u);
    // The decoded header is serialized again and must give the same hex as the reply's separate
    // field, which ties the fields to the block itself. The coinbase and merkle root are checked
    // in the same way.
    EXPECT_EQ(StringMember(reply, "header"), Hex(SerializeBlockHeader(h)));
    EXPECT_EQ(StringMember(reply, "coinbasetxn"), Hex(SerializeTransaction(block.transactions[0])));
    EXPECT_EQ(StringMember(reply, "merkleroot"), HexEncode(h.merkleRoot));
    EXPECT_EQ(NumberMember(reply, "bits"), std::to_string(h.bits));
    EXPECT_EQ(NumberMember(reply, "curtime"), std::to_string(h.time));
    EXPECT_GE(h.time, std::stoull(NumberMember(reply, "mintime")));
    // The at call throws if the coinbase has no output, so the plain index on the next line stays
    // in range.
    EXPECT_EQ(NumberMember(reply, "coinbasevalue"), std::to_string(block.transactions[0].outputs.at(0).value));
    EXPECT_EQ(block.transactions[0].outputs[0].script, Bytes(32, 0xaa));
    EXPECT_NE(reply.find("\"fees\":0,"), std::string::npos);
    EXPECT_NE(reply.find(",\"mergeminingformat\":0,\"mergeminingcommitment\":\"" + std::string(64, '0') +
                         "\",\"nonce\":0,\"sizelimit\":2097152,\"mempoolavailable\":true,\"transactions\":[],"),
              std::string::npos)
        << reply;
}

TEST_F(TovudTest, SubmitBlockRefusesMalformedOrphanedAndUnprovenBlocks) {
    Block orphan = TemplateBlock();
    // No block has this parent hash. The orphan's nonce is as unproven as the other block's, yet
    // unknown-parent is expected, so the parent is looked up before the proof of work is judged.
    orphan.header.previousBlockHash.fill(0x99);
    // The template's nonce 0 meets the main network's target about once in fifteen million tries.
    const Block unproven = TemplateBlock();
    struct Case {
        std::string block;
        std::string error;
    };
    // The first two are not valid hex, one for its letters and one for its odd length. 0100
    // decodes to two bytes, too few for a block, and so fails one stage later.
    const Case cases[] = {
        {"zz", "malformed-block-hex"},
        {"abc", "malformed-block-hex"},
        {"0100", "malformed-block"},
        {Hex(SerializeBlock(orphan)), "unknown-parent"},
        {Hex(SerializeBlock(unproven)), "consensus-invalid"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call("{\"method\":\"submitblock\",\"block\":\"" + c.block + "\"}"), Error(c.error)) << c.error;
    }
    EXPECT_EQ(Call("{\"method\":\"submitblock\"}"), Error("missing-block"));
    // None of the refused blocks may have moved the tip.
    EXPECT_EQ(NumberMember(Call("{\"method\":\"getblockchaininfo\"}"), "height"), "0");
}

TEST_F(TovudTest, SubmittedHeavyBlocksExtendTheChainAndSurviveAKill) {
    // Main-network blocks mined ahead of time at the genesis difficulty, one block's hex a line.
    const std::vector<std::string> lines = ReadTestDataLines("main-heavy-blocks.hex");
    // The difficulty check further down holds after four blocks, so a shorter fixture cannot be
    // used.
    if (lines.size() < 4) GTEST_SKIP() << "the heavy fixture holds fewer than four blocks";
    std::string tip;
    // The lines must be in chain order: each block is expected to become the active tip as soon as
    // it is submitted. After the loop tip holds the last hash, which the restart check needs.
    for (const std::string& hex : lines) {
        Bytes bytes;
        Block block;
        ASSERT_TRUE(HexDecode(hex, bytes));
        ASSERT_TRUE(ByteReader(bytes).ReadBlock(block));
        // The hash is computed in the test process, so the node's answer is checked against a
        // value that it did not supply.
        tip = Hex(BlockHash(block));
        EXPECT_EQ(
            Call("{\"method\":\"submitblock\",\"block\":\"" + hex + "\"}"),
            "{\"result\":{\"status\":\"accepted\",\"hash\":\"" + tip + "\",\"active\":true,\"propagated\":true}}");
    }
    // Genesis is height 0, so the height equals the number of blocks submitted: four lines give
    // height 4.
    const std::string height = std::to_string(lines.size());
    EXPECT_EQ(NumberMember(Call("{\"method\":\"getblockchaininfo\"}"), "height"), height);
    // After four blocks of the genesis difficulty the chain is far behind its schedule: the easiest target.
    EXPECT_EQ(NumberMember(Call("{\"method\":\"getmininginfo\"}"), "difficulty_bits"), "520159231");

    // Killing the node right after its last replies shows that an accepted block is already stored
    // and does not depend on an orderly shutdown.
    node_->Process().Signal(SIGKILL);
    EXPECT_EQ(node_->Process().Wait(10s), 128 + SIGKILL);
    node_.reset();
    node_ = TovudProcess::StartServing(dataDir_);
    ASSERT_NE(node_, nullptr);
    ASSERT_TRUE(node_->WaitUntilServing(std::chrono::milliseconds(0))) << node_->Process().Stderr();
    EXPECT_NE(WithRecoveryTimeMasked(node_->Process().Stdout())
                  .find("stored tip=" + tip +
                        "\nrecovering chain: done in T s\npersistent chain recovered\nchain height=" + height +
                        "\nchain tip=" + tip + "\n"),
              std::string::npos)
        << node_->Process().Stdout();
    EXPECT_EQ(StringMember(Call("{\"method\":\"getblockchaininfo\"}"), "bestblockhash"), tip);
}

TEST_F(TovudTest, SendRawTransactionRefusesMalformedAndInvalidTransactions) {
    const SigningKeyPair key = MlDsa87GenerateKeyPair();
    // An empty public key means that key generation failed, and nothing below would make sense
    // without one.
    ASSERT_FALSE(key.publicKey.empty());
    Transaction spend;
    Hash256 prev{};
    // No transaction on the genesis chain has this id, so even the correctly signed spend ends as
    // missing-or-spent-input.
    prev.fill(0x42);
    spend.inputs.push_back(TxInput{prev, 0, 0xffffffff});
    spend.outputs.push_back(TxOutput{1000, Bytes(32, 0xc1)});
    spend.publicKey = key.publicKey;
    // The copy is taken before signing, so it can serve both as the unsigned case and as the
    // starting point for the foreign signature.
    const Transaction unsignedSpend = spend;
    // The chain parameters go into the signature, so it is valid for one network and not for
    // another.
    ASSERT_TRUE(SignTransaction(spend, key.secretKey, ActiveParams()));
    // The same spend signed for another network fails the signature check here.
    Transaction foreign = unsignedSpend;
    ASSERT_TRUE(SignTransaction(foreign, key.secretKey, RegtestParams()));
    Transaction coinbase;
    // A zero hash with index 0xffffffff marks an input as coinbase; such a transaction belongs in
    // a block and cannot be sent on its own.
    coinbase.inputs.push_back(TxInput{Hash256{}, 0xffffffff, 0xffffffff});
    coinbase.outputs.push_back(TxOutput{0, Bytes{0x51}});
    Bytes trailing = SerializeTransaction(spend);
    trailing.push_back(0);

    struct Case {
        std::string tx;
        std::string error;
    };
    // The cases follow the order of the node's checks, from hex through parsing, leftover bytes,
    // coinbase and signature to the inputs. The unsigned spend names the same missing output as
    // the last case but fails on its signature, so inputs are looked up after that.
    const Case cases[] = {
        {"", "malformed-transaction-hex"},
        {"0", "malformed-transaction-hex"},
        {"qq", "malformed-transaction-hex"},
        {"0100", "malformed-transaction"},
        {Hex(trailing), "trailing-transaction-data"},
        {Hex(SerializeTransaction(coinbase)), "coinbase-rejected"},
        {Hex(SerializeTransaction(unsignedSpend)), "invalid-signature"},
        {Hex(SerializeTransaction(foreign)), "invalid-signature"},
        {Hex(SerializeTransaction(spend)), "missing-or-spent-input"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call("{\"method\":\"sendrawtransaction\",\"tx\":\"" + c.tx + "\"}"), Error(c.error)) << c.error;
    }
    EXPECT_EQ(Call("{\"method\":\"sendrawtransaction\"}"), Error("missing-tx"));
    // A refused transaction must leave nothing behind in the mempool.
    EXPECT_NE(Call("{\"method\":\"getmininginfo\"}").find("\"mempooltransactions\":0,"), std::string::npos);
}

TEST_F(TovudTest, TheThirtyThirdConcurrentClientIsClosedAndServingGoesOn) {
    // 32 clients that connect and send nothing hold every exchange slot until their requests' deadline.
    std::vector<UniqueSocket> idle;
    for (int i = 0; i < 32; ++i) {
        idle.push_back(ConnectToLoopbackPort(node_->RpcPort()));
        ASSERT_TRUE(idle.back().IsOpen());
    }
    UniqueSocket extra = ConnectToLoopbackPort(node_->RpcPort());
    ASSERT_TRUE(extra.IsOpen());
    // The connection itself succeeds; the refusal shows as a close without a single byte, not as
    // an HTTP error. The wait is limited to 10000 ms.
    const ReceivedBytes refused = ReceiveUntilClosed(extra.Get(), 10000);
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.bytes, "");

    // One idle client leaves; its slot frees as soon as the node notices.
    idle.pop_back();
    std::string reply;
    // Until the slot is free a call may come back empty, so it is repeated until there is a reply
    // or ten seconds have passed.
    for (const auto deadline = Clock::now() + 10s; reply.empty() && Clock::now() < deadline;) {
        reply = Call("{\"method\":\"version\"}");
    }
    EXPECT_TRUE(reply.starts_with("{\"result\":{\"version\":\"1.0.5\",")) << reply;
    idle.clear();
    // With all idle clients gone, a different request must work as well.
    EXPECT_EQ(NumberMember(Call("{\"method\":\"getblockchaininfo\"}"), "height"), "0");
}

}  // namespace
}  // namespace tovu::test
