/*
 * Checks ParseNodeCommandLine and the exact usage and version texts. Parse puts a program name
 * before the arguments, hands the parser fresh options and two string streams, and returns the
 * outcome as a ParseRun. Arguments are taken in order up to the first one that is refused or that
 * asks for help or the version. These requests return false like an error does, so a caller has to
 * tell them apart by the stream that was written. For settings with a value the parser also sets
 * Given flags, which the configuration reader relies on later.
 */
#include "node/rpc/node_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "node/rpc/node_version.h"
#include "tests/support/node_usage_text.h"

namespace tovu {
namespace {

struct ParseRun {
    bool ok;
    std::string out;
    std::string err;
    NodeOptions options;
};

// Byte i is 8 * i, from 00, 08, 10 up to f8 for the last one, which still fits a byte. As no two
// bytes are equal, a hash printed in another order would not match.
Hash256 TestGenesis() {
    Hash256 h{};
    for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(i * 8);
    return h;
}

ParseRun Parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv = {"tovud"};
    // The pointers refer to the caller's strings, which outlive the parse.
    for (const std::string& a : args) argv.push_back(a.c_str());
    ParseRun run{};
    std::ostringstream out;
    std::ostringstream err;
    run.ok = ParseNodeCommandLine(static_cast<int>(argv.size()), argv.data(), run.options, TestGenesis(), out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

TEST(NodeCommandLine, RefusesBadArgumentsWithOneErrorLine) {
    struct Case {
        std::string arg;
        std::string line;
    };
    // Leading zeros are accepted up to a limited length: 0010 passes in the next test, while
    // 0000001 and an eleven-digit 1 are refused. A plus sign and a fraction are no digits. Names
    // are matched exactly, so a switch with a value, a name in capitals and --data-dir without its
    // equals sign are unknown arguments and not bad values.
    const Case cases[] = {
        {"--data-dir=", "ERROR: empty data directory"},
        {"--p2p-port=0", "ERROR: invalid P2P port"},
        {"--p2p-port=65536", "ERROR: invalid P2P port"},
        {"--p2p-port=", "ERROR: invalid P2P port"},
        {"--rpc-port=abc", "ERROR: invalid RPC port"},
        {"--rpc-port=-1", "ERROR: invalid RPC port"},
        {"--connect=nohost", "ERROR: invalid --connect value; expected HOST:PORT or [IPv6]:PORT"},
        {"--connect=:51212", "ERROR: invalid --connect value; expected HOST:PORT or [IPv6]:PORT"},
        {"--addnode=host:0", "ERROR: invalid --addnode/--seed value; expected HOST:PORT or [IPv6]:PORT"},
        {"--seed=a b:1", "ERROR: invalid --addnode/--seed value; expected HOST:PORT or [IPv6]:PORT"},
        {"--maxinbound=0", "ERROR: invalid --maxinbound value; expected 1-1000"},
        {"--maxinbound=1001", "ERROR: invalid --maxinbound value; expected 1-1000"},
        {"--maxinbound=0000001", "ERROR: invalid --maxinbound value; expected 1-1000"},
        {"--maxinbound=", "ERROR: invalid --maxinbound value; expected 1-1000"},
        {"--maxinboundperip=+5", "ERROR: invalid --maxinboundperip value; expected 1-1000"},
        {"--cargo-fee-per-byte=1000000001", "ERROR: --cargo-fee-per-byte expects 0-1000000000"},
        {"--cargo-fee-per-byte=00000000001", "ERROR: --cargo-fee-per-byte expects 0-1000000000"},
        {"--cargo-fee-per-byte=1.5", "ERROR: --cargo-fee-per-byte expects 0-1000000000"},
        {"--conf=", "ERROR: empty --conf path"},
        {"--bogus", "ERROR: unknown argument: --bogus"},
        {"--upnp=1", "ERROR: unknown argument: --upnp=1"},
        {"--HELP", "ERROR: unknown argument: --HELP"},
        {"--data-dir", "ERROR: unknown argument: --data-dir"},
    };
    for (const Case& c : cases) {
        // The case stands between a valid switch and an unknown argument. As the error text has to
        // be the case's line alone, this also proves that parsing ends there.
        const ParseRun run = Parse({"--upnp", c.arg, "--bogus-after"});
        EXPECT_FALSE(run.ok) << c.arg;
        EXPECT_EQ(run.err, c.line + "\n") << c.arg;
        EXPECT_EQ(run.out, "") << c.arg;
    }
}

TEST(NodeCommandLine, AcceptsBoundaryValuesAndRecordsWhatWasGiven) {
    // Takes values at the edges of their ranges: port 65535, 1000 connections per address and a
    // fee of 0. The port 080 is read as decimal 80.
    const ParseRun run = Parse({"--data-dir=/tmp/node", "--p2p-port=080", "--rpc-port=65535", "--maxinbound=0010",
                                "--maxinboundperip=1000", "--cargo-fee-per-byte=0", "--conf=my.conf"});
    ASSERT_TRUE(run.ok) << run.err;
    // A successful parse prints nothing on either stream.
    EXPECT_EQ(run.err + run.out, "");
    const NodeOptions& o = run.options;
    EXPECT_EQ(o.dataDir, "/tmp/node");
    EXPECT_EQ(o.p2pPort, 80);
    EXPECT_EQ(o.rpcPort, 65535);
    EXPECT_EQ(o.maxInbound, 10u);
    EXPECT_EQ(o.maxInboundPerIp, 1000u);
    EXPECT_EQ(o.cargoFeePerByte, 0u);
    EXPECT_EQ(o.configPath, "my.conf");
    EXPECT_TRUE(o.dataDirGiven && o.p2pPortGiven && o.rpcPortGiven && o.maxInboundGiven && o.maxInboundPerIpGiven &&
                o.cargoFeeGiven && o.configPathGiven);

    // The top of the fee range needs a run of its own, since the one above uses 0.
    EXPECT_EQ(Parse({"--cargo-fee-per-byte=1000000000"}).options.cargoFeePerByte, 1000000000u);
}

TEST(NodeCommandLine, DefaultsAndSwitches) {
    // Other tests build on these defaults; the configuration tests, for one, expect port 51212
    // where no setting was applied.
    const NodeOptions d = Parse({}).options;
    EXPECT_EQ(d.dataDir, "data");
    EXPECT_EQ(d.p2pPort, 51212);
    EXPECT_EQ(d.rpcPort, 51213);
    EXPECT_TRUE(d.seeds && d.probeBack);
    EXPECT_FALSE(d.upnp || d.mineWithoutPeers || d.checkpointSkipSigs || d.connectMode || d.configPathGiven);
    EXPECT_EQ(d.maxInbound, 125u);
    EXPECT_EQ(d.maxInboundPerIp, 8u);
    EXPECT_EQ(d.cargoFeePerByte, 50u);

    const ParseRun run =
        Parse({"--no-seeds", "--upnp", "--checkpoint-skip-sigs", "--no-probeback", "--mine-without-peers"});
    ASSERT_TRUE(run.ok);
    EXPECT_FALSE(run.options.seeds || run.options.probeBack);
    EXPECT_TRUE(run.options.upnp && run.options.checkpointSkipSigs && run.options.mineWithoutPeers);
}

TEST(NodeCommandLine, EndpointsAccumulateAndLastValueWins) {
    // The three endpoint arguments fill one list in the order given, and [::1]:02 comes out as
    // port 2. The repeated --rpc-port replaces the earlier value.
    const ParseRun run = Parse({"--addnode=a.example:1", "--rpc-port=1", "--seed=[::1]:02", "--connect=10.0.0.1:51212",
                                "--rpc-port=2", "--addnode=a.example:1"});
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_TRUE(run.options.connectMode);
    EXPECT_EQ(run.options.rpcPort, 2);
    std::vector<std::string> peers;
    for (const NetworkEndpoint& p : run.options.peers) peers.push_back(p.ToString());
    // The command line keeps duplicates; only the configuration reader reduces the list.
    EXPECT_EQ(peers, (std::vector<std::string>{"a.example:1", "[::1]:2", "10.0.0.1:51212", "a.example:1"}));
    // Connect mode comes from --connect; a peer from --addnode leaves it off.
    EXPECT_FALSE(Parse({"--addnode=a:1"}).options.connectMode);
}

TEST(NodeCommandLine, HelpAndVersionEndParsingAtOnce) {
    // Order decides: after --help the unknown argument is not looked at, whereas in the next run
    // it comes first and the help is not printed.
    const ParseRun help = Parse({"--help", "--bogus"});
    EXPECT_FALSE(help.ok);
    EXPECT_EQ(help.out, NodeUsageText());
    EXPECT_EQ(help.err, "");

    const ParseRun bogus = Parse({"--bogus", "--help"});
    EXPECT_FALSE(bogus.ok);
    EXPECT_EQ(bogus.out, "");
    EXPECT_EQ(bogus.err, "ERROR: unknown argument: --bogus\n");

    const ParseRun version = Parse({"--version", "--help"});
    EXPECT_FALSE(version.ok);
    EXPECT_EQ(version.out, NodeVersionText(TestGenesis()));
    EXPECT_EQ(version.err, "");
}

TEST(NodeCommandLine, UsageTextIsExact) { EXPECT_EQ(NodeUsageText(), test::kNodeUsageText); }

TEST(NodeCommandLine, VersionTextIsExact) {
    // The commit is asked for at run time and the rest is literal, so a new version number needs a
    // change here. The hash appears in storage order, starting with byte 0.
    const std::string expected = "Tovu node v1.0.5 (" + std::string(NodeBuildCommit()) +
                                 ")\nchain=mainnet\n"
                                 "genesis=0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8\n";
    EXPECT_EQ(NodeVersionText(TestGenesis()), expected);
}

}  // namespace
}  // namespace tovu
