/*
 * Tests the wallet's command-line parser and its helpers by feeding them arguments, text, files
 * and descriptors and checking the verdicts and the record they fill. Most parser tests go through
 * Parse, which puts the program name in front of the arguments and builds the C-style array, while
 * Parses keeps only the verdict. The expected accepted and refused inputs sit in tables of cases,
 * many of them pairs on either side of a limit. A record is often reused between parses, so a
 * field left over from an earlier call shows up as a failure. The configuration-file tests write
 * real files, and the password test swaps the process's standard input and puts it back at the
 * end.
 */
#include "client/wallet_command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tovu {
namespace {

// Parses "tovu-wallet" followed by `args`.
bool Parse(std::vector<std::string> args, WalletCommandLine& out) {
    // The program name goes in before any pointers are taken, because inserting moves the strings
    // and would leave earlier c_str() pointers dangling. args is a copy, so a caller can extend
    // its own list and parse it again without a second program name in it.
    args.insert(args.begin(), "tovu-wallet");
    std::vector<const char*> argv;
    // No null pointer closes the array, so the parser has to rely on the count. The strings die
    // when this function returns, so whatever the record keeps must be its own copy.
    for (const std::string& a : args) argv.push_back(a.c_str());
    return ParseWalletCommandLine(static_cast<int>(argv.size()), argv.data(), out);
}

bool Parses(std::vector<std::string> args) {
    WalletCommandLine line;
    return Parse(std::move(args), line);
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// As long as a transaction id has to be and made of valid hex digits; the table also tries 63 and
// 65 digits, and 64 letters that are not hex.
const std::string kHex64 = Repeat('a', 64);

TEST(WalletCommandLineTest, AcceptsAndRefusesCommandLines) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    // A valid wallet option, so that a row expected to fail does so for the reason it tests and
    // not for a missing wallet.
    const std::string w = "--wallet=my.t7w";
    // Limits come as pairs: port 65535 passes and 65536 fails, a host of 255 characters passes and
    // 256 fails, descriptor 2147483647 (the largest 32-bit int) passes and the next number fails.
    // An empty value is not always an option error: "--wallet=" is accepted after help and refused
    // after create, so that refusal comes from the command's rules, while an empty host or port is
    // refused with a wallet present.
    std::vector<Case> cases = {
        // Command words.
        {{"help"}, true},
        {{"--help"}, true},
        {{"Help"}, false},
        {{"frobnicate", w}, false},
        {{"address", w}, true},
        // Options after help are still checked, but the command rules are not applied.
        {{"help", "--bogus"}, false},
        {{"help", "--amount=0"}, false},
        {{"help", "--wallet="}, true},
        {{"help", "--out=x", "--cargo-key=k"}, true},
        // A wallet path is required for every other command.
        {{"create"}, false},
        {{"create", "--wallet="}, false},
        {{"create", w}, true},
        // send needs a recipient and a positive amount.
        {{"send", w, "--recipient=r", "--amount=5"}, true},
        {{"send", w, "--recipient=r"}, false},
        {{"send", w, "--recipient=r", "--amount=0"}, false},
        {{"send", w, "--recipient=", "--amount=5"}, false},
        {{"send", w, "--amount=5"}, false},
        {{"send", w, "--recipient=r", "--amount=2100000000000000"}, true},
        {{"send", w, "--recipient=r", "--amount=2100000000000001"}, false},
        {{"send", w, "--recipient=r", "--amount=5", "--fee=2100000000000000"}, true},
        {{"send", w, "--recipient=r", "--amount=5", "--fee=2100000000000001"}, false},
        // Numbers: no signs, spaces or trailing letters.
        {{"balance", w, "--rpc-port=0"}, false},
        {{"balance", w, "--rpc-port=65536"}, false},
        {{"balance", w, "--rpc-port=65535"}, true},
        {{"balance", w, "--rpc-port=+80"}, false},
        {{"balance", w, "--rpc-port= 80"}, false},
        {{"balance", w, "--rpc-port=80x"}, false},
        {{"balance", w, "--rpc-port="}, false},
        {{"balance", w, "--password-fd=2147483647"}, true},
        {{"balance", w, "--password-fd=2147483648"}, false},
        {{"balance", w, "--password-fd=-1"}, false},
        {{"balance", w, "--rpc-host="}, false},
        {{"balance", w, "--rpc-host=" + Repeat('h', 255)}, true},
        {{"balance", w, "--rpc-host=" + Repeat('h', 256)}, false},
        // Cargo files and key go together, and only with send.
        {{"send", w, "--recipient=r", "--amount=5", "--cargo=a"}, false},
        {{"send", w, "--recipient=r", "--amount=5", "--cargo-key=k"}, false},
        {{"send", w, "--recipient=r", "--amount=5", "--cargo=a", "--cargo-key=k"}, true},
        {{"send", w, "--recipient=r", "--amount=5", "--cargo=", "--cargo-key=k"}, false},
        {{"send", w, "--recipient=r", "--amount=5", "--cargo=a", "--cargo-key="}, false},
        {{"balance", w, "--cargo-key=k"}, false},
        {{"history", w, "--cargo=a"}, false},
        // unload: an output folder, and height and txid both or neither; no cargo options.
        {{"unload", w, "--out=dir"}, true},
        {{"unload", w}, false},
        {{"unload", w, "--out="}, false},
        {{"unload", w, "--out=dir", "--height=7"}, false},
        {{"unload", w, "--out=dir", "--txid=" + kHex64}, false},
        {{"unload", w, "--out=dir", "--height=7", "--txid=" + kHex64}, true},
        {{"unload", w, "--out=dir", "--height=18446744073709551615", "--txid=" + kHex64}, true},
        {{"unload", w, "--out=dir", "--height=18446744073709551616", "--txid=" + kHex64}, false},
        {{"unload", w, "--out=dir", "--height=7", "--txid=" + Repeat('a', 63)}, false},
        {{"unload", w, "--out=dir", "--height=7", "--txid=" + Repeat('a', 65)}, false},
        {{"unload", w, "--out=dir", "--height=7", "--txid=" + Repeat('g', 64)}, false},
        {{"unload", w, "--out=dir", "--cargo-key=k"}, false},
        // The unload options belong to unload only.
        {{"history", w, "--out=dir"}, false},
        {{"balance", w, "--height=1"}, false},
        {{"rescan", w, "--height=1", "--txid=" + kHex64}, false},
        // Switches, network names, and arguments that are not options.
        {{"address", w, "--expert"}, true},
        {{"address", w, "--expert=1"}, false},
        {{"address", w, "--network=regtest"}, true},
        {{"address", w, "--network=Testnet"}, false},
        {{"address", w, "--network="}, false},
        {{"address", w, "--conf="}, false},
        {{"address", w, "extra"}, false},
        {{"address", "--wallet", "my.t7w"}, false},
        {{"address", w, "-w=x"}, false},
    };
    for (const Case& c : cases) {
        // The rows share one EXPECT_EQ, so the joined arguments are what tells a reader which row
        // failed.
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        EXPECT_EQ(Parses(c.args), c.ok) << joined;
    }
}

TEST(WalletCommandLineTest, RefusesAnEmptyArgumentListWithoutTouchingTheRecord) {
    WalletCommandLine line;
    // A successful parse resets the record, so finding this value afterwards shows that both
    // refusals happen before the reset.
    line.walletPath = "kept";
    const char* argv[] = {"tovu-wallet"};
    EXPECT_FALSE(ParseWalletCommandLine(1, argv, line));
    EXPECT_FALSE(ParseWalletCommandLine(0, argv, line));
    EXPECT_EQ(line.walletPath, "kept");
}

TEST(WalletCommandLineTest, FillsTheRecordAndResetsEarlierContent) {
    WalletCommandLine line;
    line.expert = true;
    line.cargoFiles = {"stale"};
    // The wallet is given twice and the later value wins. The amount "05" reads as 5, since
    // leading zeros are allowed.
    ASSERT_TRUE(Parse({"send", "--wallet=a", "--wallet=b", "--recipient=r", "--amount=05", "--rpc-host=node",
                       "--rpc-port=8332", "--password-fd=3", "--network=testnet"},
                      line));
    EXPECT_EQ(line.command, WalletCommand::Send);
    EXPECT_EQ(line.walletPath, "b");
    EXPECT_EQ(line.recipient, "r");
    EXPECT_EQ(line.amount, 5u);
    EXPECT_EQ(line.fee, 0u);
    // The fee is 0 here because none was given; this flag is what tells that apart from an
    // explicit "--fee=0", which the next parse checks.
    EXPECT_FALSE(line.feeExplicit);
    EXPECT_FALSE(line.expert);
    EXPECT_TRUE(line.cargoFiles.empty());
    EXPECT_EQ(line.rpcHost, "node");
    EXPECT_EQ(line.rpcPort, 8332);
    EXPECT_EQ(line.passwordFd, 3);
    EXPECT_TRUE(line.passwordFdGiven);
    EXPECT_EQ(line.network, NetworkType::Testnet);

    // Reuses the record that held "node", 8332 and Testnet, so the checks below show options that
    // are left out returning to their defaults.
    ASSERT_TRUE(Parse({"send", "--wallet=a", "--recipient=r", "--amount=5", "--fee=0"}, line));
    EXPECT_EQ(line.fee, 0u);
    EXPECT_TRUE(line.feeExplicit);
    EXPECT_EQ(line.rpcHost, "127.0.0.1");
    EXPECT_EQ(line.rpcPort, 51213);
    EXPECT_FALSE(line.passwordFdGiven);
    EXPECT_EQ(line.network, NetworkType::Mainnet);

    // Six letters and 58 zeros make the required 64 digits. Upper case is accepted and kept as
    // typed, not folded to lower case.
    const std::string upper = "ABCDEF" + Repeat('0', 58);
    ASSERT_TRUE(Parse({"unload", "--wallet=a", "--out=o", "--height=12", "--txid=" + upper}, line));
    EXPECT_EQ(line.txid, upper);
    EXPECT_TRUE(line.heightGiven);
    EXPECT_EQ(line.height, 12u);
    EXPECT_EQ(line.outDir, "o");
}

TEST(WalletCommandLineTest, TakesAtMostThirtyTwoCargoFilesInOrder) {
    std::vector<std::string> args = {"send", "--wallet=a", "--recipient=r", "--amount=5", "--cargo-key=k"};
    // Produces f0 to f31, exactly the limit; the f32 added later makes 33 and turns the same
    // command line into a refusal.
    for (int i = 0; i < 32; ++i) args.push_back("--cargo=f" + std::to_string(i));
    WalletCommandLine line;
    ASSERT_TRUE(Parse(args, line));
    ASSERT_EQ(line.cargoFiles.size(), 32u);
    EXPECT_EQ(line.cargoFiles.front(), "f0");
    EXPECT_EQ(line.cargoFiles.back(), "f31");
    EXPECT_TRUE(line.IsCargoCommand());
    args.push_back("--cargo=f32");
    EXPECT_FALSE(Parse(args, line));
}

TEST(WalletCommandLineTest, ParsesDecimalsStrictly) {
    struct Case {
        std::string text;
        bool ok;
        uint64_t value;
    };
    // The limit is tested from both sides: 18446744073709551615 is the largest 64-bit value. A
    // parser that let the sum wrap would return 0 for the next number and 7766279631452241919 for
    // the twenty nines, so both rows need real overflow detection.
    const Case cases[] = {
        {"0", true, 0},
        {"007", true, 7},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"+1", false, 0},
        {"-1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"0x10", false, 0},
        {"1.5", false, 0},
    };
    for (const Case& c : cases) {
        // Differs from every value in the table, so a write to the output on failure would be
        // noticed. The value column of failing rows is ignored.
        uint64_t value = 12345;
        EXPECT_EQ(ParseDecimalU64(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
    }
}

TEST(WalletCommandLineTest, OptionValueMatchesOnlyThePrefix) {
    std::string value = "old";
    EXPECT_TRUE(OptionValue("--out=", "--out=", value));
    EXPECT_EQ(value, "");
    // Everything after the prefix is the value, including further equals signs, so "--out=a=b"
    // gives "a=b".
    EXPECT_TRUE(OptionValue("--out=a=b", "--out=", value));
    EXPECT_EQ(value, "a=b");
    EXPECT_FALSE(OptionValue("--out", "--out=", value));
    EXPECT_FALSE(OptionValue("x--out=a", "--out=", value));
    // Neither failed match above touched the output, which still holds the last matched value.
    EXPECT_EQ(value, "a=b");
}

class ExpertFlagTest : public ::testing::Test {
  protected:
    std::string Write(const std::string& content) {
        // The counter gives each call its own name, conf0, conf1 and so on, so one test can write
        // several files without overwriting an earlier one.
        const std::string path = dir_.Sub("conf" + std::to_string(files_++));
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out. Binary mode keeps "\r\n" as written.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    test::TempDir dir_;
    int files_ = 0;
};

TEST_F(ExpertFlagTest, TheLastExpertLineOfTheFileDecides) {
    struct Case {
        std::string content;
        bool expert;
    };
    // Blanks are dropped even inside the key, so "ex\tpert=1" counts, and text from '#' on is cut:
    // " expert = 1  # switch it on\r\n" comes down to "expert=1", while "expert=#1" is left with
    // an empty value. Only "1" and "true" switch the mode on, and case matters in both key and
    // value.
    const Case cases[] = {
        {"expert=1\n", true},
        {"expert=true", true},
        {" expert = 1  # switch it on\r\n", true},
        {"ex\tpert=1\n", true},
        {"# expert=1\n", false},
        {"expert=1#\n", true},
        {"expert=#1\n", false},
        {"expert=1\nexpert=0\n", false},
        {"expert=0\nexpert=1", true},
        {"EXPERT=1\n", false},
        {"expert=TRUE\n", false},
        {"expert=yes\n", false},
        {"expert=\n", false},
        {"expert=11\n", false},
        {"rpcport=51213\nexpert=1\nlisten=0\n", true},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadExpertFlag(Write(c.content)), c.expert) << c.content;
    EXPECT_FALSE(ReadExpertFlag(dir_.Sub("missing")));
    // A directory is tried as well as a missing file, because some systems let it be opened and
    // only fail on the first read.
    EXPECT_FALSE(ReadExpertFlag(dir_.Path().string()));
}

TEST_F(ExpertFlagTest, TheFileSwitchesExpertModeOnButNeverOff) {
    WalletCommandLine line;
    ASSERT_TRUE(Parse({"address", "--wallet=a", "--conf=" + Write("expert=1\n")}, line));
    EXPECT_TRUE(line.expert);
    // The switch and the file are combined as an "or": expert=0 in the file does not cancel
    // --expert.
    ASSERT_TRUE(Parse({"address", "--wallet=a", "--expert", "--conf=" + Write("expert=0\n")}, line));
    EXPECT_TRUE(line.expert);
    // A configuration file that does not exist is no error. The record still had expert set from
    // the parse before, so this also checks the reset.
    ASSERT_TRUE(Parse({"address", "--wallet=a", "--conf=" + dir_.Sub("missing")}, line));
    EXPECT_FALSE(line.expert);
    // Help reads no configuration file.
    ASSERT_TRUE(Parse({"help", "--conf=" + Write("expert=1\n")}, line));
    EXPECT_FALSE(line.expert);
}

TEST(WalletCommandLineTest, CargoCommandsAndPasswordCommands) {
    WalletCommandLine line;
    line.command = WalletCommand::Unload;
    EXPECT_TRUE(line.IsCargoCommand());
    line.command = WalletCommand::Send;
    // The key alone does not make send a cargo command; the files do.
    line.cargoKey = "k";
    EXPECT_FALSE(line.IsCargoCommand());
    line.cargoFiles = {"f"};
    EXPECT_TRUE(line.IsCargoCommand());

    struct Case {
        WalletCommand command;
        bool needs;
    };
    const Case cases[] = {
        {WalletCommand::Help, false},    {WalletCommand::Create, true},       {WalletCommand::Address, false},
        {WalletCommand::Balance, false}, {WalletCommand::ListUnspent, false}, {WalletCommand::Send, true},
        {WalletCommand::History, true},  {WalletCommand::Rescan, true},       {WalletCommand::Unload, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WalletCommandLine::CommandNeedsPassword(c.command), c.needs) << static_cast<int>(c.command);
    }
}

TEST(WalletCommandLineTest, UsageAndWarningTextsHaveTheirFixedShape) {
    const std::string_view usage = WalletUsageText();
    // The exact length is pinned, so any edit to the usage text has to update this number too.
    EXPECT_EQ(usage.size(), 1040u);
    std::vector<std::string> lines;
    size_t start = 0;
    // Each round takes the text up to the next line feed and moves start just past it. If the text
    // did not end with a line feed, the rest would be left over and start would stay below the
    // size, which the check after the loop catches.
    for (size_t nl; (nl = usage.find('\n', start)) != std::string_view::npos; start = nl + 1) {
        lines.emplace_back(usage.substr(start, nl - start));
    }
    EXPECT_EQ(start, usage.size()) << "the last line ends with a line feed";
    // Must stop the test on failure, since fixed positions up to 13 are indexed below.
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], "tovu-wallet create --wallet=PATH [--password-fd=N] [--network=mainnet]");
    EXPECT_EQ(lines[7], "");
    for (size_t i : {10u, 11u, 12u}) EXPECT_TRUE(lines[i].starts_with("  ")) << i;
    EXPECT_TRUE(lines[13].starts_with("tovu-wallet unload ")) << lines[13];

    const std::string_view warning = ExpertWarningText();
    EXPECT_EQ(warning.size(), 246u);
    EXPECT_TRUE(warning.starts_with("WARNING: expert mode is on."));
    EXPECT_TRUE(warning.ends_with("anything you send.\n"));

    // Output is collected from here until GetCapturedStdout, so the printed text must equal the
    // usage text with nothing added.
    testing::internal::CaptureStdout();
    PrintWalletUsage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), usage);
}

TEST(WalletCommandLineTest, ReadsThePasswordFromTheGivenDescriptorOnly) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string secret = "correct horse\n";
    // Fourteen bytes fit in the pipe's buffer, so this write does not block although nobody is
    // reading yet. The write end is closed before the read, so the reader can reach end of file.
    ASSERT_EQ(::write(fds[1], secret.data(), secret.size()), static_cast<ssize_t>(secret.size()));
    ::close(fds[1]);
    WalletCommandLine line;
    line.passwordFdGiven = true;
    line.passwordFd = fds[0];
    std::string password = "stale";
    EXPECT_TRUE(line.ReadPassword(password));
    // The trailing line feed is not part of the password, and the old content is replaced.
    EXPECT_EQ(password, "correct horse");
    ::close(fds[0]);

    // A descriptor that fails is not followed by a prompt, and without one the prompt needs a terminal.
    const int savedStdin = ::dup(STDIN_FILENO);
    const int devNull = ::open("/dev/null", O_RDONLY);
    // These checks come before standard input is replaced, so leaving the test here changes
    // nothing for later tests. After the dup2 only EXPECT checks follow, which let the code run on
    // to the restore.
    ASSERT_GE(savedStdin, 0);
    ASSERT_GE(devNull, 0);
    // /dev/null is not a terminal, so a prompt is refused at once even when the tests are started
    // from a shell, where it would otherwise wait for typing.
    ASSERT_EQ(::dup2(devNull, STDIN_FILENO), STDIN_FILENO);
    line.passwordFd = 1000000;  // far above any open descriptor
    EXPECT_FALSE(line.ReadPassword(password));
    // password still held "correct horse" from the first read, so a failure has to clear it and
    // not leave an old secret behind.
    EXPECT_TRUE(password.empty());
    line.passwordFdGiven = false;
    password = "stale";
    EXPECT_FALSE(line.ReadPassword(password));
    EXPECT_TRUE(password.empty());
    ::dup2(savedStdin, STDIN_FILENO);
    ::close(savedStdin);
    ::close(devNull);
}

}  // namespace
}  // namespace tovu
