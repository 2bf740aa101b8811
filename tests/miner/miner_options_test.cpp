// The miner's command line: which argument lists are usable, what they set, and the usage text.
#include "miner/miner_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/address.h"

namespace tovu {
namespace {

// As a commitment these 64 hex digits decode to 32 bytes of 0xaa, which is how later checks
// recognise that this value won.
const std::string kHex64(64, 'a');
const std::string kPayout = "--payout-commitment=" + kHex64;

// The outcome of one parse. The flags start false, so a true value can only have come from the
// parser.
struct Parsed {
    bool ok = false;
    bool help = false;
    MinerOptions options;
};

// The thread count of the machine is passed in rather than detected, so the expected defaults hold
// on any computer.
Parsed Parse(const std::vector<std::string>& args, uint64_t hardwareThreads = 8) {
    // The first entry stands for the program name, as in main. The other pointers borrow from
    // args, which outlives the call.
    std::vector<const char*> argv{"tovu-miner"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    Parsed p;
    p.ok = ParseMinerCommandLine(static_cast<int>(argv.size()), argv.data(), p.options, p.help, hardwareThreads);
    return p;
}

TEST(MinerCommandLine, AcceptsOnlyUsableArgumentLists) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    // Most rows add a payout to the option under test, because a list with neither a payout nor a
    // benchmark is refused for that reason alone and would prove nothing about the option. Limits
    // are tested on both sides: 256 threads pass and 257 fail, 3600 benchmark seconds pass and
    // 3601 fail, a switch time of 60 passes and 61 fails.
    const Case cases[] = {
        {{}, false},
        {{"--threads=4"}, false},  // neither a benchmark nor a payout
        {{kPayout}, true},
        {{"--benchmark=1"}, true},
        {{"--benchmark-switch=5"}, false},
        {{"--threads=256", kPayout}, true},
        {{"--threads=257", kPayout}, false},
        {{"--threads=0", kPayout}, false},
        {{"--rpc-port=65535", kPayout}, true},
        {{"--rpc-port=0", kPayout}, false},
        {{"--rpc-port=65536", kPayout}, false},
        {{"--rpc-port=+80", kPayout}, false},
        {{"--rpc-port= 80", kPayout}, false},
        {{"--rpc-port=", kPayout}, false},
        {{"--rpc-port=99999999999999999999", kPayout}, false},
        {{"--benchmark=3600"}, true},
        {{"--benchmark=3601"}, false},
        {{"--benchmark=0"}, false},
        {{"--benchmark=1", "--benchmark-switch=60"}, true},
        {{"--benchmark=1", "--benchmark-switch=61"}, false},
        {{"--benchmark=1", "--benchmark-switch=0"}, false},
        {{"--payout-commitment=" + std::string(63, 'a')}, false},
        {{"--payout-commitment=" + std::string(65, 'a')}, false},
        {{"--payout-commitment=" + std::string(62, 'a') + "g0"}, false},
        {{"--payout-commitment=" + std::string(64, 'A')}, true},
        {{"--priority=low", kPayout}, true},
        {{"--priority=Low", kPayout}, false},
        {{"--priority=", kPayout}, false},
        {{"--rpc-host=", kPayout}, false},
        {{"--rpc-host=" + std::string(255, 'h'), kPayout}, true},
        {{"--rpc-host=" + std::string(256, 'h'), kPayout}, false},
        {{"--payout-address=t71notanaddress"}, false},
        {{"--light", "--fast", "--no-large-pages", kPayout}, true},
        {{"--threads", kPayout}, false},
        {{"-threads=2", kPayout}, false},
        {{"--LIGHT", kPayout}, false},
        {{"--help"}, true},
        {{kPayout, "--help"}, true},
        {{"--bogus", "--help"}, false},
    };
    for (const Case& c : cases) {
        // The joined arguments name the failing row, since the table has no labels.
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        EXPECT_EQ(Parse(c.args).ok, c.ok) << joined;
    }
}

TEST(MinerCommandLine, StoresValuesAndTheLastOneWins) {
    // Repeated and opposed options share a field, so the later one decides: 3 then 5 threads gives
    // 5, and light followed by fast leaves light at 0. The port 0080 is read as decimal 80, its
    // leading zeros having no effect.
    const Parsed p = Parse({"--rpc-host=node.local", "--rpc-port=0080", "--threads=3", "--threads=5", "--light",
                            "--fast", "--no-large-pages", "--benchmark=10", "--benchmark-switch=2",
                            "--priority=belownormal", "--payout-commitment=" + std::string(64, 'F')});
    ASSERT_TRUE(p.ok);
    EXPECT_FALSE(p.help);
    EXPECT_EQ(p.options.rpcHost, "node.local");
    EXPECT_EQ(p.options.rpcPort, 80);
    EXPECT_EQ(p.options.threads, 5u);
    EXPECT_EQ(p.options.light, 0);
    EXPECT_EQ(p.options.largePages, 0);
    EXPECT_EQ(p.options.benchmarkSeconds, 10u);
    EXPECT_EQ(p.options.benchmarkSwitchSeconds, 2u);
    EXPECT_EQ(p.options.priority, "belownormal");
    // Upper-case hex digits are accepted here too: 64 times F becomes 32 bytes of 0xff.
    EXPECT_EQ(p.options.payoutCommitment, Bytes(32, 0xff));

    // The address and the raw commitment fill the same field.
    OwnershipCommitment commitment{};
    commitment.fill(0x5a);
    const std::string address = EncodeAddress(NetworkType::Mainnet, commitment);
    // Both orders are tried. The address comes last here, so its 0x5a bytes replace the 0xaa ones;
    // below, the raw commitment comes last and wins instead.
    const Parsed byAddress = Parse({kPayout, "--payout-address=" + address});
    ASSERT_TRUE(byAddress.ok);
    EXPECT_EQ(byAddress.options.payoutCommitment, Bytes(32, 0x5a));
    EXPECT_EQ(Parse({"--payout-address=" + address, kPayout}).options.payoutCommitment, Bytes(32, 0xaa));
    // A test-network address does not pay on the main network.
    EXPECT_FALSE(Parse({"--payout-address=" + EncodeAddress(NetworkType::Testnet, commitment)}).ok);
}

TEST(MinerCommandLine, DefaultsAndHelp) {
    const Parsed p = Parse({kPayout});
    EXPECT_EQ(p.options.rpcHost, "127.0.0.1");
    EXPECT_EQ(p.options.rpcPort, 51213);
    EXPECT_EQ(p.options.threads, 8u);
    EXPECT_EQ(p.options.light, 0);
    EXPECT_EQ(p.options.largePages, 1);
    EXPECT_EQ(p.options.priority, "normal");
    // Without a thread option the hardware count is used, held between 1 and 256: an unknown count
    // of 0 becomes 1, and 512 is cut to the largest value the option itself accepts.
    EXPECT_EQ(Parse({kPayout}, 0).options.threads, 1u);
    EXPECT_EQ(Parse({kPayout}, 512).options.threads, 256u);

    // "--help" ends the parse at once: a later bad argument is not looked at.
    const Parsed help = Parse({"--help", "--bogus"});
    EXPECT_TRUE(help.ok);
    EXPECT_TRUE(help.help);
}

TEST(MinerCommandLine, OptionNumbers) {
    struct Case {
        std::string text;
        bool ok;
        uint64_t value;
    };
    // The largest 64-bit value passes and the next number up must fail rather than wrap round to
    // 0. Signs, spaces and hex prefixes are refused, so the whole text has to be decimal digits,
    // and at least one.
    const Case cases[] = {
        {"0", true, 0},
        {"007", true, 7},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"", false, 0},
        {"-1", false, 0},
        {"1 ", false, 0},
        {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        // 99 is a marker that no row expects: a failed parse must leave the output as it was, so
        // the marker has to survive.
        uint64_t value = 99;
        EXPECT_EQ(ParseOptionNumber(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 99) << c.text;
    }
}

TEST(MinerCommandLine, UsageTextLines) {
    const std::string text = MinerUsageText();
    EXPECT_TRUE(text.starts_with("Tovu solo miner (Lumivane (fork))\ntovu-miner --rpc-host=127.0.0.1 "));
    EXPECT_TRUE(text.ends_with("                      (keeps VMs/threads; models a 1-2 s live tip change)\n"));
    // The comparison adds 1 for each line feed, so this counts finished lines.
    size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 13u);
    // The search starts at the second line feed, so the title and the command line under it are
    // exempt; these options must not appear in the text that follows.
    for (const char* absent : {"--help", "--fast", "--threads="}) {
        EXPECT_EQ(text.find(absent, text.find('\n', text.find('\n') + 1)), std::string::npos) << absent;
    }
}

}  // namespace
}  // namespace tovu
