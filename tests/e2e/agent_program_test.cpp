// tovu-wallet-agent as a user and a client meet it: its command line, its start-up refusals, and a running agent
// on a wallet created for the test, answering framed requests over its pipe with a real tovud on the genesis
// chain behind it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "tests/e2e/agent_process.h"
#include "tests/e2e/tovud_process.h"
#include "tests/support/other_user.h"

namespace tovu::test {
namespace {

using namespace std::chrono_literals;

// A refused command line is recognised by this opening of the usage text, which goes to standard
// output while standard error stays empty.
const std::string kUsageStart = "tovu-wallet-agent \\\n  --wallet=PATH \\\n  --socket=\\\\.\\pipe\\NAME \\\n";

// Replies are compared as whole strings, so the order of the JSON members counts too. The id is
// empty when the request did not yield one.
std::string ErrorReply(const std::string& id, const std::string& code, const std::string& message) {
    return R"({"version":1,"id":")" + id + R"(","ok":false,"error":{"code":")" + code + R"(","message":")" + message +
           R"("}})";
}

TEST(AgentCommandLine, UsageVersionAndRefusedArguments) {
    AgentFixtureFolder folder;
    const std::string wallet = "--wallet=" + folder.WalletPath();
    const RunResult none = RunProgram(AgentPath(), {});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.out.starts_with(kUsageStart)) << none.out;
    EXPECT_NE(none.out.find("There is no --password= option by design.\n"), std::string::npos);
    // The line count makes an option added to or dropped from the usage text show up here.
    EXPECT_EQ(std::count(none.out.begin(), none.out.end(), '\n'), 16);

    // Arguments are taken from left to right: --help ends the parsing before --bogus is reached,
    // while the first refused case below has them the other way round and fails.
    const RunResult help = RunProgram(AgentPath(), {wallet, "--help", "--bogus"});
    EXPECT_EQ(help.exitCode, 0);
    // Asking for help and giving no arguments print the same text; what differs is the exit code,
    // 0 against 1.
    EXPECT_EQ(help.out, none.out);
    const RunResult version = RunProgram(AgentPath(), {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.starts_with("Tovu wallet agent v1.0.5 (")) << version.out;

    const std::vector<std::string> base = folder.Args(51213);
    // The extra options follow a complete and valid set, so they alone can cause the refusal. A
    // second --rpc-port must therefore be checked even though a good one came before it.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // An unknown option before --help is met first; the required options missing; bad values.
    const std::vector<std::vector<std::string>> refused = {
        {"--bogus=1", "--help"},
        {wallet},
        with({"--rpc-port=0"}),
        with({"--rpc-port=65536"}),
        with({"--rpc-port=12ab"}),
        with({"--rpc-port="}),
        with({"--password-fd=3"}),
        with({"--unlock", "--password-fd=1024"}),
        with({"--network=MainNet"}),
        with({"--unlock=yes"}),
        with({""}),
        with({"stray"}),
    };
    for (const auto& args : refused) {
        const RunResult r = RunProgram(AgentPath(), args);
        EXPECT_EQ(r.exitCode, 1) << args.back();
        EXPECT_TRUE(r.out.starts_with(kUsageStart)) << args.back();
        EXPECT_EQ(r.err, "") << args.back();
    }
    // All the cases share one folder, so a single check after the loop covers every start.
    EXPECT_FALSE(std::filesystem::exists(folder.TokenDir())) << "no refused start touches the token folder";
}

TEST(AgentStartup, RefusesUnsafeSettingsBeforeServing) {
    AgentFixtureFolder folder;
    std::vector<std::string> args = folder.Args(51213);
    // Entry 1 of Args is the socket option. The space makes the name invalid, and the missing
    // token folder afterwards shows that the name is judged before any folder is created.
    args[1] = "--socket=\\\\.\\pipe\\bad name";
    RunResult r = RunProgram(AgentPath(), args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "--socket must be a local pipe name: \\\\.\\pipe\\NAME\n");
    EXPECT_FALSE(std::filesystem::exists(folder.TokenDir()));

    args = folder.Args(51213);
    args[0] = "--wallet=" + folder.Dir().Sub("missing.t7w");
    r = RunProgram(AgentPath(), args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "unable to open wallet\n");

    // create_directory returns false without throwing when the folder is already there, so this
    // works however the previous start left it. The chmod then fixes the mode, which would
    // otherwise depend on the umask.
    std::filesystem::create_directory(folder.TokenDir());
    ::chmod(folder.TokenDir().c_str(), 0755);
    r = RunProgram(AgentPath(), folder.Args(51213));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "unsafe runtime directory\n" + folder.TokenDir() + " is open to other users (mode 0755)\n");
    // The refusal must come before the first token is written, since other users could enter this
    // folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder.TokenDir()));
}

// Another user who may change a folder above the token folder could move the tokens away and put a folder of
// theirs in its place. Their own folder, and their link in a shared folder such as /tmp, are refused before any
// token is written; the wallet is never reached (it is missing here, so a start that got past the folders would
// say so).
TEST(AgentStartup, RefusesATokenFolderAnotherUserCouldSwap) {
    // Files owned by a second user can be made only with root rights, so an ordinary run skips
    // this test.
    if (!CanActAsOtherUser()) GTEST_SKIP() << "a second user needs root and setpriv";
    AgentFixtureFolder folder;
    // The target of the planted link is private and belongs to the test's own user, so the refusal
    // has to come from the owner of the link and not from the folder behind it.
    const std::string mine = folder.Dir().Sub("mine");
    std::filesystem::create_directory(mine);
    ::chmod(mine.c_str(), 0700);
    TempDir reachable;  // the other user can pass through it to the shared folder
    ::chmod(reachable.Path().c_str(), 0711);
    // Mode 01777 is that of /tmp: everyone may add entries, and the sticky bit keeps users from
    // removing or renaming those of others.
    const std::string shared = reachable.Sub("shared");
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    // Joined by &&, both steps are covered by one exit code. Mode 0777 lets anyone write to the
    // other user's folder, so its owner is what must be noticed.
    const RunResult planted =
        RunAsOtherUser("mkdir -m 0777 '" + shared + "/theirs' && ln -s '" + mine + "' '" + shared + "/planted'");
    ASSERT_EQ(planted.exitCode, 0) << planted.err;

    // The expected message names the folder or link above "tokens", because the check covers the
    // path's parents as well as its last part.
    const struct {
        std::string tokenDir;
        std::string problem;
    } cases[] = {
        {shared + "/theirs/tokens", shared + "/theirs belongs to another user"},
        {shared + "/planted/tokens", shared + "/planted is a symbolic link of another user"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = folder.Args(51213);
        // A missing wallet gives "unable to open wallet" once a start gets that far, so the folder
        // message also proves the order of the checks.
        args[0] = "--wallet=" + folder.Dir().Sub("missing.t7w");
        args[2] = "--token-dir=" + c.tokenDir;
        const RunResult r = RunProgram(AgentPath(), args);
        EXPECT_EQ(r.exitCode, 1) << c.tokenDir;
        EXPECT_EQ(r.err, "unsafe runtime directory\n" + c.problem + "\n");
    }
    // Nothing may have been created in the other user's folder, nor through the link in the
    // private one.
    EXPECT_FALSE(std::filesystem::exists(shared + "/theirs/tokens"));
    EXPECT_TRUE(std::filesystem::is_empty(mine));
}

// A name the pipe-name rule takes may still give a socket path longer than the system allows.
TEST(AgentStartup, NamesTheLongestPipeNameThatFitsWhenTheGivenOneDoesNot) {
    AgentFixtureFolder folder;
    // The agent puts its sockets below XDG_RUNTIME_DIR, which the fixture has pointed at "run".
    const std::string sockets = folder.Dir().Sub("run") + "/tovu-pipe";
    // A socket address holds 107 bytes of path: the folder, a slash and the name.
    const size_t longest = 107 - sockets.size() - 1;
    // With a folder path of 40 characters, for example, longest is 107 - 40 - 1 = 66, and the name
    // tried first has 67.
    std::vector<std::string> args = folder.Args(51213);
    args[1] = "--socket=\\\\.\\pipe\\" + std::string(longest + 1, 'a');
    const RunResult r = RunProgram(AgentPath(), args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "unable to start wallet agent: pipe name too long for this system: the socket folder " + sockets +
                         " fits names of at most " + std::to_string(longest) + " characters after \\\\.\\pipe\\\n");

    // The name one character shorter must work, which proves that the number in the message is the
    // exact bound.
    args[1] = "--socket=\\\\.\\pipe\\" + std::string(longest, 'a');
    auto agent = ChildProcess::Start(AgentPath(), args);
    ASSERT_TRUE(agent);
    // The cargo_unlock line is the last one of the start-up announcement, so waiting for it means
    // that the agent has finished starting.
    EXPECT_TRUE(agent->WaitForOutput("cargo_unlock=off\n", 30s)) << agent->Stderr();
}

TEST(AgentStartup, RefusesAStateFileItCannotVerify) {
    AgentFixtureFolder folder;
    // Without --state the state file is the audit path followed by ".state".
    const std::string state = folder.AuditPath() + ".state";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the agent starts. Mode 0600 then leaves the content as the reason for the refusal.
    std::ofstream(state) << "not a state file";
    ::chmod(state.c_str(), 0600);
    const RunResult r = RunProgram(AgentPath(), folder.Args(51213));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "unable to load secure agent state\n");
    // Whether the token folder is created before the state is loaded is left open; what matters is
    // that it holds no tokens.
    EXPECT_TRUE(!std::filesystem::exists(folder.TokenDir()) || std::filesystem::is_empty(folder.TokenDir()));
}

// An audit log the agent may neither read nor rewrite leaves it running on events in memory, with one line to say so.
TEST(AgentStartup, WarnsOnceWhenItsAuditLogCannotBeUsed) {
    const struct Case {
        const char* name;
        std::string problem;  // empty: a usable log, no warning
    } cases[] = {
        {"usable", ""},
        {"link", "is a symbolic link"},
        {"loose", "is open to other users (mode 0644)"},
        {"stale", "cannot be rewritten while AUDIT.tmp from an interrupted rewrite is there (remove it)"},
    };
    for (const Case& c : cases) {
        AgentFixtureFolder folder;
        const std::string audit = folder.AuditPath();
        const std::string name = c.name;
        // The "usable" case matches no branch and creates no file, so a log that does not exist
        // yet must give no warning.
        if (name == "link") {
            // The link leads to a log with the right header and mode 0600, so being a link is all
            // that is wrong with it.
            std::ofstream(folder.Dir().Sub("elsewhere.log")) << "T7AUDIT1\n";
            ::chmod(folder.Dir().Sub("elsewhere.log").c_str(), 0600);
            std::filesystem::create_symlink(folder.Dir().Sub("elsewhere.log"), audit);
        } else if (name == "loose") {
            std::ofstream(audit) << "T7AUDIT1\n";
            ::chmod(audit.c_str(), 0644);
        } else if (name == "stale") {
            // The log itself is absent here; the left-over .tmp file alone must cause the warning.
            std::ofstream(audit + ".tmp") << "T7AUDIT1\n";
            ::chmod((audit + ".tmp").c_str(), 0600);
        }
        auto agent = ChildProcess::Start(AgentPath(), folder.Args(51213));
        ASSERT_TRUE(agent);
        ASSERT_TRUE(agent->WaitForOutput("cargo_unlock=off\n", 30s)) << c.name << agent->Stderr();
        // Stopping the agent first lets its complete standard error be compared, so a second
        // warning at any point in the run would fail. The exit code must be 0 in spite of the
        // warning.
        agent->Signal(SIGTERM);
        EXPECT_EQ(agent->Wait(10s), 0) << c.name;
        std::string problem = c.problem;
        // The path is not known when the table is written, so the five letters AUDIT stand in for
        // it: "AUDIT.tmp" becomes the audit path followed by ".tmp".
        if (const size_t at = problem.find("AUDIT"); at != std::string::npos) problem.replace(at, 5, audit);
        EXPECT_EQ(
            agent->Stderr(),
            problem.empty() ? "" : "warning: audit log " + audit + " " + problem + "; events are kept in memory only\n")
            << c.name;
    }
}

// A password file handed to the agent as an inherited descriptor.
int InheritedPasswordFd(const TempDir& dir, const std::string& password) {
    const std::string path = dir.Sub("password.txt");
    // Opening the stream empties the file, so a second call replaces the earlier password. The
    // line end must not count as part of the password, or the correct one would be refused.
    std::ofstream(path) << password << '\n';
    const int fd = ::open(path.c_str(), O_RDONLY);
    // dup2 gives a copy without the close-on-exec flag, so descriptor 37 reaches the agent. On
    // failure it returns -1, which the callers catch by comparing the result with 37.
    const int inherited = ::dup2(fd, 37);
    ::close(fd);
    return inherited;
}

TEST(AgentStartup, UnlockChecksThePasswordBeforeCreatingAnything) {
    AgentFixtureFolder folder;
    std::vector<std::string> args = folder.Args(51213);
    args.push_back("--unlock");
    args.push_back("--password-fd=37");
    ASSERT_EQ(InheritedPasswordFd(folder.Dir(), "not the password"), 37);
    RunResult r = RunProgram(AgentPath(), args);
    ::close(37);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "wrong wallet password\n");
    // is_empty throws on a missing path, so the token folder must exist by now; the tokens and the
    // state file are what a wrong password must prevent.
    EXPECT_TRUE(std::filesystem::is_empty(folder.TokenDir()));
    EXPECT_FALSE(std::filesystem::exists(folder.AuditPath() + ".state"));

    // The first start used up its descriptor, and the test closed it, so a new one is needed that
    // reads from the beginning of the file.
    ASSERT_EQ(InheritedPasswordFd(folder.Dir(), kAgentPassword), 37);
    auto agent = ChildProcess::Start(AgentPath(), args);
    ::close(37);
    ASSERT_TRUE(agent);
    ASSERT_TRUE(agent->WaitForOutput("cargo_unlock=", 30s)) << agent->Stderr();
    // The wallet is announced as locked even with --unlock; the accepted password shows in the
    // cargo_unlock line.
    EXPECT_EQ(agent->Stdout(),
              "Tovu wallet agent ready\nsocket=" + folder.PipeName() + "\nwallet_locked=true\ncargo_unlock=on\n");
}

// Gives each test its own folder, node and agent, with cargo unlocking off. A failed ASSERT in
// SetUp keeps the test body from running, so tests may use the pointers unchecked.
class RunningAgent : public ::testing::Test {
  protected:
    void SetUp() override {
        // The node has to start first, because its RPC port is one of the agent's options.
        node_ = TovudProcess::StartServing(folder_.Dir().Sub("node"));
        ASSERT_TRUE(node_);
        agent_ = ChildProcess::Start(AgentPath(), folder_.Args(node_->RpcPort()));
        ASSERT_TRUE(agent_);
        ASSERT_TRUE(agent_->WaitForOutput("cargo_unlock=off\n", 30s)) << agent_->Stderr();
    }

    // Requests carry the default id "t", which is why the expected replies below contain it. The
    // params must be JSON text.
    PipeReply Send(const std::string& method, const std::string& token, const std::string& params = "{}") {
        return Exchange(folder_.PipeName(), AgentRequest(method, token, params));
    }

    // Declared first, the folder is made before the processes start, which sets the runtime folder
    // they inherit, and it is destroyed after both of their objects.
    AgentFixtureFolder folder_;
    std::unique_ptr<TovudProcess> node_;
    std::unique_ptr<ChildProcess> agent_;
};

TEST_F(RunningAgent, WritesOwnerOnlyTokenFilesAndAnnouncesItself) {
    EXPECT_EQ(agent_->Stdout(),
              "Tovu wallet agent ready\nsocket=" + folder_.PipeName() + "\nwallet_locked=true\ncargo_unlock=off\n");
    for (const char* name : {"read", "prepare", "authorize", "submit", "admin"}) {
        const std::string path = folder_.TokenDir() + "/" + name + ".token";
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        // The mask drops the file type bits of st_mode and keeps the nine permission bits; 0600
        // gives access to the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
        const std::string token = folder_.Token(name);
        EXPECT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    }
    EXPECT_NE(folder_.Token("read"), folder_.Token("admin"));
}

TEST_F(RunningAgent, AnswersFramesAndEnvelopeErrors) {
    // A frame begins with a four-byte length. Four zero bytes announce an empty payload, which is
    // answered with an error and not by silence.
    const PipeReply empty = ExchangeRaw(folder_.PipeName(), std::string(4, '\0'));
    ASSERT_TRUE(empty.framed);
    EXPECT_EQ(empty.payload, ErrorReply("", "invalid_request", "invalid frame"));
    // The bytes 00 01 00 01 announce at least 65537 bytes in either byte order, and none follow,
    // so the refusal must come from the header alone. The explicit 4 is needed because a C string
    // would end at the first zero.
    const PipeReply big = ExchangeRaw(folder_.PipeName(), std::string("\0\1\0\1", 4));
    EXPECT_EQ(big.payload, ErrorReply("", "invalid_request", "invalid frame"));
    EXPECT_EQ(Exchange(folder_.PipeName(), "not json").payload, ErrorReply("", "invalid_request", "invalid request"));
    EXPECT_EQ(Exchange(folder_.PipeName(), R"({"version":1})").payload,
              ErrorReply("", "schema_error", "invalid envelope"));
    // The envelope is complete, so its id "v" comes back in the error. The token is empty, which
    // shows that the version is judged before the token.
    EXPECT_EQ(
        Exchange(folder_.PipeName(), R"({"version":2,"id":"v","method":"wallet.info","token":"","params":{}})").payload,
        ErrorReply("v", "unsupported_version", "unsupported IPC version"));
    EXPECT_EQ(Send("wallet.Info", folder_.Token("read")).payload, ErrorReply("t", "unknown_method", "unknown method"));
    // An unknown token is "unauthorized", while the known tokens in the next checks get
    // "capability_denied" for methods outside their role.
    EXPECT_EQ(Send("wallet.info", std::string(64, '0')).payload, ErrorReply("t", "unauthorized", "request denied"));
    EXPECT_EQ(Send("tx.prepare", folder_.Token("read"), R"({"x":1})").payload,
              ErrorReply("t", "capability_denied", "capability denied"));
    // Capabilities do not include one another: the submit token may not do what the read token
    // may.
    EXPECT_EQ(Send("wallet.info", folder_.Token("submit")).payload,
              ErrorReply("t", "capability_denied", "capability denied"));
    EXPECT_EQ(Send("policy.update", folder_.Token("read"), "{}").payload,
              ErrorReply("t", "capability_denied", "capability denied"));
    // A client that hangs up after a partial header is dropped and the next one served.
    EXPECT_FALSE(ExchangeRaw(folder_.PipeName(), std::string("\0\0", 2), 500ms).framed);
    EXPECT_TRUE(Send("policy.get", folder_.Token("read")).framed);
}

TEST_F(RunningAgent, ReadMethodsOnTheGenesisChain) {
    const std::string read = folder_.Token("read");
    const PipeReply info = Send("wallet.info", read);
    ASSERT_TRUE(info.framed);
    // Only the start is compared, up to the commitment, whose value the test does not know.
    EXPECT_TRUE(info.payload.starts_with(R"({"version":1,"id":"t","ok":true,"result":{"address":")" +
                                         folder_.Address() + R"(","ownership_commitment":")"))
        << info.payload;
    EXPECT_EQ(Send("wallet.balance", read).payload,
              R"({"version":1,"id":"t","ok":true,"result":{"confirmed":0,"spendable":0}})");
    // The request gives no offset, and the reply must show the default of 0 beside the given
    // limit.
    EXPECT_EQ(Send("wallet.history", read, R"({"limit":10})").payload,
              R"({"version":1,"id":"t","ok":true,"result":{"count":0,"limit":10,"offset":0,"chain_refreshed":true,)"
              R"("transactions":[],"returned":0}})");
    EXPECT_EQ(Send("policy.get", read).payload,
              R"({"version":1,"id":"t","ok":true,"result":{"maximum_amount":2100000000000000,)"
              R"("maximum_fee":2100000000000000,"allowed_recipients":[]}})");
    // The id has the right form but matches no proposal, so the answer is "not_found" and not a
    // schema error.
    EXPECT_EQ(Send("tx.status", read, R"({"proposal_id":")" + std::string(64, 'a') + R"("})").payload,
              ErrorReply("t", "not_found", "proposal not found"));
    // The genesis block carries no cargo, so the node lists no transaction to read from.
    EXPECT_EQ(Send("cargo.read", read, R"({"txid":")" + std::string(64, 'a') + R"(","height":0})").payload,
              ErrorReply("t", "not_found", "transaction not found"));
    // Naming the block by an unknown hash must give the same answer as naming it by height.
    EXPECT_EQ(Send("cargo.read", read,
                   R"({"txid":")" + std::string(64, 'a') + R"(","blockhash":")" + std::string(64, 'b') + R"("})")
                  .payload,
              ErrorReply("t", "not_found", "transaction not found"));
    // Refused checks are in the audit trail the read token can see.
    const PipeReply audit = Send("audit.read", read, R"({"limit":100})");
    EXPECT_TRUE(audit.payload.starts_with(R"({"version":1,"id":"t","ok":true,"result":{"events":[)")) << audit.payload;
    // 100 was accepted just above, so 101 is the first limit refused.
    EXPECT_EQ(Send("audit.read", read, R"({"limit":101})").payload, ErrorReply("t", "schema_error", "invalid limit"));
}

TEST_F(RunningAgent, CargoStaysSealedWithoutAKeptPassword) {
    // The transaction is handed over as hex and needs no lookup on the chain. Its cargo is sealed
    // to this wallet's own key, so the missing password is the one obstacle.
    EXPECT_EQ(
        Send("cargo.read", folder_.Token("read"), R"({"tx":")" + folder_.CargoTransactionHex("x") + R"("})").payload,
        ErrorReply("t", "wallet_locked", "wallet_locked"));
}

TEST_F(RunningAgent, PaymentWithoutCoinsIsDeniedAndRotationReplacesTheToken) {
    const std::string to = folder_.Address();
    // The wallet's own address serves as a well-formed recipient, so the lack of coins is what
    // remains to be refused. The client learns no more than "prepare denied".
    EXPECT_EQ(
        Send("tx.prepare", folder_.Token("prepare"), R"({"recipient":")" + to + R"(","amount":1000,"ttl":60,"fee":10})")
            .payload,
        ErrorReply("t", "policy_denied", "prepare denied"));
    // The old token must be read before the rotation, which overwrites its file. Token reads the
    // file anew on each call, so later calls return the replacement.
    const std::string oldRead = folder_.Token("read");
    EXPECT_EQ(Send("session.rotate", folder_.Token("admin"), R"({"name":"read"})").payload,
              R"({"version":1,"id":"t","ok":true,"result":{"status":"rotated"}})");
    EXPECT_NE(folder_.Token("read"), oldRead);
    // The running agent must drop the old token at once, without a restart.
    EXPECT_EQ(Send("policy.get", oldRead).payload, ErrorReply("t", "unauthorized", "request denied"));
    EXPECT_TRUE(Send("policy.get", folder_.Token("read")).payload.find(R"("ok":true)") != std::string::npos);
}

TEST_F(RunningAgent, OneAgentPerPipeNameAndAQuietStopOnSignal) {
    // The second agent gets exactly the same options, so it meets the first one's pipe name, token
    // folder and logs.
    const RunResult second = RunProgram(AgentPath(), folder_.Args(node_->RpcPort()));
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, "unable to start wallet agent: pipe name already in use\n");
    EXPECT_TRUE(Send("policy.get", folder_.Token("read")).framed) << "the first agent keeps serving";

    const auto start = std::chrono::steady_clock::now();
    agent_->Signal(SIGINT);
    EXPECT_EQ(agent_->Wait(5s), 0);
    // Wait would allow 5 seconds, but the stop has to take less than 3.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(agent_->Stderr(), "");
    EXPECT_FALSE(Send("policy.get", folder_.Token("read")).connected) << "the pipe is gone";

    // A restart takes over the same token files.
    const std::string read = folder_.Token("read");
    // The token was read before this start, so both a rewritten file and a token the new agent no
    // longer accepts would be noticed.
    auto again = ChildProcess::Start(AgentPath(), folder_.Args(node_->RpcPort()));
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->WaitForOutput("cargo_unlock=off\n", 30s)) << again->Stderr();
    EXPECT_EQ(folder_.Token("read"), read);
    EXPECT_TRUE(Send("policy.get", read).payload.find(R"("ok":true)") != std::string::npos);
    again->Signal(SIGTERM);
    EXPECT_EQ(again->Wait(5s), 0);
}

// A window on the AI port page reads wallet.info every 3 seconds, and every read is an audit event: an hour of it
// is more than the log keeps. The log here already holds the last thousand events of such an hour, among them an
// authorisation and a refusal; the agent's start and more polling must push out reads, not those two.
TEST(AgentAuditLog, PollingReadsNeverPushOutTheOtherEvents) {
    AgentFixtureFolder folder;
    const auto node = TovudProcess::StartServing(folder.Dir().Sub("node"));
    ASSERT_TRUE(node);
    const std::string zeros(64, '0');
    std::string log = "T7AUDIT1\n";
    for (uint64_t id = 1; id <= 1000; ++id) {
        // The authorisation is the oldest event, the first to go if the log dropped entries by age
        // alone. With times 3 seconds apart, event 1 gets 1700000003 and event 600 gets
        // 1700001800.
        const std::string action = id == 1 ? "authorization|1" : id == 600 ? "capability-denied|0" : "read|1";
        log += std::to_string(id) + "|" + std::to_string(1700000000 + 3 * id) + "|" + action + "|" + zeros + "\n";
    }
    { std::ofstream(folder.AuditPath(), std::ios::binary) << log; }
    ::chmod(folder.AuditPath().c_str(), 0600);
    // The log needs mode 0600 by now: an agent that finds it open to others leaves it alone and
    // keeps its events in memory, and the file would show nothing new.
    auto agent = ChildProcess::Start(AgentPath(), folder.Args(node->RpcPort()));
    ASSERT_TRUE(agent);
    ASSERT_TRUE(agent->WaitForOutput("cargo_unlock=off\n", 30s)) << agent->Stderr();
    // Each poll adds one read event. With 5 events for the new token files, the ids run to 1000 +
    // 5 + 20 = 1025.
    for (int poll = 0; poll < 20; ++poll) {
        ASSERT_NE(
            Exchange(folder.PipeName(), AgentRequest("wallet.info", folder.Token("read"))).payload.find(R"("ok":true)"),
            std::string::npos);
    }
    // The agent must have ended before the file is read, so that no event is still to be written.
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(10s), 0);

    std::ifstream in(folder.AuditPath(), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One header line and 1000 events: 25 of the 1025 had to go. Seven are not reads, so 993 of
    // the 1018 reads remain.
    ASSERT_EQ(lines.size(), 1001u);
    EXPECT_EQ(lines[1], "1|1700000003|authorization|1|" + zeros);
    size_t issued = 0, denied = 0;
    for (const std::string& line : lines) {
        // The comparison is evaluated first, and its result adds 0 or 1 to the count.
        issued += line.find("|authentication|1|") != std::string::npos;  // the five new token files
        denied += line.starts_with("600|1700001800|capability-denied|0|");
    }
    EXPECT_EQ(issued, 5u);
    EXPECT_EQ(denied, 1u);
    // The newest read is the last poll's.
    EXPECT_TRUE(lines.back().starts_with("1025|")) << lines.back();
    EXPECT_NE(lines.back().find("|read|1|"), std::string::npos);
}

}  // namespace
}  // namespace tovu::test
