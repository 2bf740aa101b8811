/*
 * Checks ParseAgentOptions through the command it returns and the fields it fills. One test reads
 * accepted arguments and the defaults, the other goes through refused ones and the order in which
 * arguments take effect. Both build on a shared minimal argument list, which With copies and
 * extends.
 */
#include <gtest/gtest.h>

#include "agent/ipc/agent_program.h"

namespace tovu {
namespace {

// Enough on its own to get Run; the defaults check passes it unchanged.
const std::vector<std::string> kRequired = {"--wallet=w", "--socket=\\\\.\\pipe\\x", "--token-dir=t", "--audit=a"};

std::vector<std::string> With(std::vector<std::string> extra) {
    std::vector<std::string> args = kRequired;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

TEST(AgentOptions, ReadsEveryOptionAndKeepsTheLastOccurrence) {
    AgentOptions o;
    // Repeated options overwrite earlier ones, so port 1 gives way to 65535 and w to w2. The space
    // before 65535 is accepted.
    ASSERT_EQ(ParseAgentOptions(With({"--rpc-port=1", "--rpc-port= 65535", "--network=regtest", "--unlock",
                                      "--password-fd=0", "--state=s", "--rpc-host=h", "--wallet=w2"}),
                                o),
              AgentCommand::Run);
    EXPECT_EQ(o.walletPath, "w2");
    EXPECT_EQ(o.pipeName, "\\\\.\\pipe\\x");
    EXPECT_EQ(o.rpcPort, 65535);
    EXPECT_EQ(o.network, NetworkType::Regtest);
    EXPECT_TRUE(o.unlock);
    EXPECT_EQ(o.passwordFd, 0);
    EXPECT_EQ(o.statePath, "s");
    EXPECT_EQ(o.rpcHost, "h");

    AgentOptions defaults;
    ASSERT_EQ(ParseAgentOptions(kRequired, defaults), AgentCommand::Run);
    EXPECT_EQ(defaults.rpcPort, 51213);
    EXPECT_EQ(defaults.rpcHost, "127.0.0.1");
    EXPECT_EQ(defaults.network, NetworkType::Mainnet);
    EXPECT_EQ(defaults.passwordFd, -1);
    EXPECT_EQ(defaults.statePath, "");
}

TEST(AgentOptions, RefusesWhatTheCommandLineDoesNotAllow) {
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"--wallet=w"},
        With({"--rpc-port=-1"}),
        With({"--rpc-port=5x"}),
        With({"--rpc-port=99999999999999999999999"}),
        With({"--password-fd=1"}),
        With({"--unlock", "--password-fd=-1"}),
        With({"--network=regtest "}),
        With({"--Wallet=w"}),
        With({"--unlock=1"}),
        With({"--help=1"}),
        With({"--wallet"}),
    };
    for (const auto& args : refused) {
        AgentOptions o;
        EXPECT_EQ(ParseAgentOptions(args, o), AgentCommand::UsageError) << (args.empty() ? "" : args.back());
    }
    AgentOptions o;
    // Arguments act in order: --version wins before --bogus is reached and despite missing
    // required options.
    EXPECT_EQ(ParseAgentOptions({"--wallet=w", "--version", "--bogus"}, o), AgentCommand::Version);
    EXPECT_EQ(ParseAgentOptions({"--bogus", "--version"}, o), AgentCommand::UsageError);
}

}  // namespace
}  // namespace tovu
