// tovud's command line and tovu.conf as a user meets them: the usage and version texts, and every refusal with
// its one error line, exit code 1 and nothing written to the data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/tovud_process.h"
#include "tests/support/node_usage_text.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace tovu::test {
namespace {

// Runs the tovud program with arguments or a settings file and compares its exit code, standard
// output and standard error with exact expected strings. The command-line tests name a data
// directory that has not been created, so its absence afterwards shows that the node stopped
// before touching storage. The settings tests must create that directory first, because the node
// finds tovu.conf in it, and so they count its entries instead. Cases sit in tables, and each one
// runs in a new process.
TEST(TovudCommandLine, HelpAndVersionPrintTheirTextsAndExitWithOneTouchingNothing) {
    TempDir tmp;
    const std::string dataDir = tmp.Sub("data");

    // Arguments are judged in order and the first decisive one wins: --help stands before --bogus
    // here and the usage text is printed, while the next test has them the other way round and
    // gets the unknown-argument error.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"--data-dir=" + dataDir, "--help", "--bogus"}}) {
        const RunResult help = RunProgram(TovudPath(), args);
        EXPECT_EQ(help.exitCode, 1);
        EXPECT_EQ(help.out, kNodeUsageText);
        EXPECT_EQ(help.err, "");
    }

    const RunResult version = RunProgram(TovudPath(), {"--data-dir=" + dataDir, "--version", "--help"});
    EXPECT_EQ(version.exitCode, 1);
    EXPECT_EQ(version.err, "");
    const std::string prefix = "Tovu node v1.0.5 (";
    ASSERT_TRUE(version.out.starts_with(prefix)) << version.out;
    // The first line is the prefix, the commit and a closing bracket. The prefix has 18
    // characters, so an empty commit would put the newline at 19, which the size check below
    // refuses; a commit of one character puts it at 20.
    const size_t lineEnd = version.out.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    EXPECT_EQ(version.out[lineEnd - 1], ')');
    EXPECT_GT(lineEnd, prefix.size() + 1) << "no build commit in " << version.out;
    EXPECT_EQ(version.out.substr(lineEnd + 1), "chain=mainnet\ngenesis=" + std::string(kMainnetGenesisHex) + "\n");

    EXPECT_FALSE(std::filesystem::exists(dataDir));
}

TEST(TovudCommandLine, RefusesEachBadArgumentWithItsLine) {
    TempDir tmp;
    const std::string dataDir = tmp.Sub("data");
    const std::string endpointHint = "expected HOST:PORT or [IPv6]:PORT";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Limits are tried from just outside, such as 0 and 65536 for a port. The value 0000001 is
    // refused although it equals 1, so the spelling counts as well as the range.
    const std::vector<Case> cases = {
        {{"--data-dir="}, "ERROR: empty data directory"},
        {{"--p2p-port=0"}, "ERROR: invalid P2P port"},
        {{"--p2p-port=65536"}, "ERROR: invalid P2P port"},
        {{"--rpc-port=abc"}, "ERROR: invalid RPC port"},
        {{"--connect=localhost"}, "ERROR: invalid --connect value; " + endpointHint},
        {{"--addnode=[::1]"}, "ERROR: invalid --addnode/--seed value; " + endpointHint},
        {{"--seed=a b:1"}, "ERROR: invalid --addnode/--seed value; " + endpointHint},
        {{"--maxinbound=0"}, "ERROR: invalid --maxinbound value; expected 1-1000"},
        {{"--maxinbound=1001"}, "ERROR: invalid --maxinbound value; expected 1-1000"},
        {{"--maxinbound=0000001"}, "ERROR: invalid --maxinbound value; expected 1-1000"},
        {{"--maxinboundperip=x"}, "ERROR: invalid --maxinboundperip value; expected 1-1000"},
        {{"--cargo-fee-per-byte=1000000001"}, "ERROR: --cargo-fee-per-byte expects 0-1000000000"},
        {{"--cargo-fee-per-byte=-1"}, "ERROR: --cargo-fee-per-byte expects 0-1000000000"},
        {{"--conf="}, "ERROR: empty --conf path"},
        {{"--testnet"}, "ERROR: unknown argument: --testnet"},
        {{"--no-seeds=1"}, "ERROR: unknown argument: --no-seeds=1"},
        {{"--bogus", "--help"}, "ERROR: unknown argument: --bogus"},
    };
    for (const Case& c : cases) {
        // The usable --data-dir comes first, so the empty one in the first case is refused even
        // after a good path was given.
        std::vector<std::string> args = {"--data-dir=" + dataDir};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = RunProgram(TovudPath(), args);
        EXPECT_EQ(r.exitCode, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err + "\n") << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
    EXPECT_FALSE(std::filesystem::exists(dataDir));
}

TEST(TovudConfigFile, RefusesEachBadLineWithPathAndLineNumber) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"justakey\n", ":1: expected key=value"},
        {"# settings\n\n  upnp = 1  # on\nbogus\n", ":4: expected key=value"},
        {"\xEF\xBB\xBF# a comment after a byte-order mark\n", ":1: expected key=value"},
        {"addnode=nohost\n", ":1: invalid addnode value"},
        {"Connect=1.2.3.4:0\n", ":1: invalid connect value"},
        {"seed=[::1]\n", ":1: invalid seed value"},
        {"port=abc\n", ":1: invalid port"},
        {"p2pport=70000\n", ":1: invalid port"},
        {"rpcport=0\n", ":1: invalid rpcport"},
        {"maxinbound=0\n", ":1: invalid maxinbound (expected 1-1000)"},
        {"MaxInboundPerIP=1001\n", ":1: invalid maxinboundperip (expected 1-1000)"},
        {"cargofeeperbyte=1000000001\n", ":1: invalid cargofeeperbyte (expected 0-1000000000)"},
        {"seeds=0\nColour=blue\nport=1\n", ":2: unknown setting 'colour'"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        const std::string dataDir = tmp.Sub("data");
        std::filesystem::create_directory(dataDir);
        const std::string path = dataDir + "/tovu.conf";
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before the node starts; binary mode keeps its bytes as given.
        std::ofstream(path, std::ios::binary) << c.text;
        const RunResult r = RunProgram(TovudPath(), {"--data-dir=" + dataDir});
        EXPECT_EQ(r.exitCode, 1) << c.text;
        EXPECT_EQ(r.err, "ERROR: " + path + c.message + "\n") << c.text;
        EXPECT_EQ(r.out, "") << c.text;
        // The single entry allowed is tovu.conf itself.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dataDir), {}), 1) << "the node wrote files";
    }
}

TEST(TovudConfigFile, AGivenPathThatCannotBeReadIsRefused) {
    TempDir tmp;
    const std::string missing = tmp.Sub("missing.conf");
    const RunResult r = RunProgram(TovudPath(), {"--data-dir=" + tmp.Sub("data"), "--conf=" + missing});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ERROR: cannot read config file " + missing + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(tmp.Sub("data")));
}

}  // namespace
}  // namespace tovu::test
