/*
 * Checks how key=value settings reach NodeOptions, from a text stream through ReadNodeConfig and
 * from a file through ReadNodeConfigFile. The options may already hold command-line values, and
 * the Given flags beside them tell the reader which to keep, so the command line has to be parsed
 * first. A refusal returns false and writes one ERROR line, which names the line of a bad setting
 * or the path of a file that cannot be read. The messages are compared in full, so a change of
 * wording has to be made here as well.
 */
#include "node/rpc/node_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tovu {
namespace {

struct ConfigRun {
    bool ok;
    std::string err;
};

// The options are passed by reference, so a case can preset fields or apply a second text on top
// of the first. The name node.conf serves as the label in error lines; the text comes from the
// stream.
ConfigRun Apply(const std::string& text, NodeOptions& options) {
    std::istringstream in(text);
    std::ostringstream err;
    const bool ok = ReadNodeConfig(in, "node.conf", options, err);
    return {ok, err.str()};
}

std::vector<std::string> PeerTexts(const NodeOptions& o) {
    std::vector<std::string> texts;
    for (const NetworkEndpoint& p : o.peers) texts.push_back(p.ToString());
    return texts;
}

TEST(NodeConfig, RefusesBadLinesWithPathAndLineNumber) {
    struct Case {
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {"\n# comment\nupnp\n", "ERROR: node.conf:3: expected key=value"},
        {"addnode=nohost\n", "ERROR: node.conf:1: invalid addnode value"},
        {"CONNECT=a:0\n", "ERROR: node.conf:1: invalid connect value"},
        {"seed=[::1]\n", "ERROR: node.conf:1: invalid seed value"},
        {"port=x\n", "ERROR: node.conf:1: invalid port"},
        {"p2pport=65536\n", "ERROR: node.conf:1: invalid port"},
        {"rpcport=0", "ERROR: node.conf:1: invalid rpcport"},
        {"maxinbound=1001\n", "ERROR: node.conf:1: invalid maxinbound (expected 1-1000)"},
        {"MaxInboundPerIp=0\n", "ERROR: node.conf:1: invalid maxinboundperip (expected 1-1000)"},
        {"cargofeeperbyte=-1\n", "ERROR: node.conf:1: invalid cargofeeperbyte (expected 0-1000000000)"},
        {"rpcuser=me\n", "ERROR: node.conf:1: unknown setting 'rpcuser'"},
        {"Foo Bar = 1\n", "ERROR: node.conf:1: unknown setting 'foo bar'"},
        {"=1\n", "ERROR: node.conf:1: unknown setting ''"},
        {"\xEF\xBB\xBFport=1\n", "ERROR: node.conf:1: unknown setting '\xEF\xBB\xBFport'"},
        {"\xEF\xBB\xBF# only a comment\n", "ERROR: node.conf:1: expected key=value"},
        {"upnp=1\r\nbad line\r\nport=x\r\n", "ERROR: node.conf:2: expected key=value"},
    };
    for (const Case& c : cases) {
        NodeOptions options;
        const ConfigRun run = Apply(c.text, options);
        EXPECT_FALSE(run.ok) << c.text;
        // The exact match also shows that reading ends at the first error: the last case has a
        // second bad line, port=x, that is not reported.
        EXPECT_EQ(run.err, c.line + "\n") << c.text;
    }
}

// Lines before the bad one have already taken effect: rpcPort is 7, while port=9 is not reached
// and p2pPort keeps its default. After a false return the options are therefore partly filled.
TEST(NodeConfig, StopsAtTheFirstBadLine) {
    NodeOptions options;
    EXPECT_FALSE(Apply("rpcport=7\nnonsense\nport=9\n", options).ok);
    EXPECT_EQ(options.rpcPort, 7);
    EXPECT_EQ(options.p2pPort, 51212);
}

TEST(NodeConfig, ReadsKeysCaseBlindAndValuesCaseKept) {
    NodeOptions options;
    // Blanks around key and value are dropped, and so is a comment after the value. Leading zeros
    // do not change a number: 0080 is 80 and 0010 is 10.
    const ConfigRun run = Apply(
        "  AddNode \t=  node.example:5 # the first peer\n"
        "\n"
        "   # indented comment\n"
        "p2pport=0080\n"
        "rpcport = 9\n"
        "seeds=FALSE\n"
        "probeback=no\n"
        "upnp=yes\n"
        "minewithoutpeers=true\n"
        "checkpointskipsigs=1\n"
        "maxinbound=0010\n"
        "maxinboundperip=3\n"
        "cargofeeperbyte=0\n"
        "expert=1\n"
        "connect=[2001:db8::1]:7",
        options);
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(PeerTexts(options), (std::vector<std::string>{"node.example:5", "[2001:db8::1]:7"}));
    // A connect line in the file adds a peer just as addnode does, but does not turn on connect
    // mode. The --connect argument does both.
    EXPECT_FALSE(options.connectMode);
    EXPECT_EQ(options.p2pPort, 80);
    EXPECT_EQ(options.rpcPort, 9);
    EXPECT_TRUE(options.seeds);  // values are compared case-sensitively
    EXPECT_FALSE(options.probeBack);
    EXPECT_TRUE(options.upnp && options.mineWithoutPeers && options.checkpointSkipSigs);
    EXPECT_EQ(options.maxInbound, 10u);
    EXPECT_EQ(options.maxInboundPerIp, 3u);
    EXPECT_EQ(options.cargoFeePerByte, 0u);
}

// A word that a switch does not know puts it back to its default side: seeds=maybe and an empty
// probeback turn on, upnp=TRUE turns off. The checkpointskipsigs switch differs: 0 leaves a value
// of true in place, so the file can turn it on but not off.
TEST(NodeConfig, SwitchWordsFollowTheirOwnDefaults) {
    struct Case {
        std::string line;
        bool NodeOptions::*field;
        bool before;
        bool after;
    };
    const Case cases[] = {
        {"seeds=false", &NodeOptions::seeds, true, false},
        {"seeds=0", &NodeOptions::seeds, true, false},
        {"seeds=maybe", &NodeOptions::seeds, false, true},
        {"probeback=0", &NodeOptions::probeBack, true, false},
        {"probeback=", &NodeOptions::probeBack, false, true},
        {"upnp=0", &NodeOptions::upnp, true, false},
        {"upnp=TRUE", &NodeOptions::upnp, true, false},
        {"upnp=true", &NodeOptions::upnp, false, true},
        {"minewithoutpeers=no", &NodeOptions::mineWithoutPeers, true, false},
        {"minewithoutpeers=1", &NodeOptions::mineWithoutPeers, false, true},
        {"checkpointskipsigs=0", &NodeOptions::checkpointSkipSigs, true, true},
        {"checkpointskipsigs=yes", &NodeOptions::checkpointSkipSigs, false, true},
    };
    for (const Case& c : cases) {
        NodeOptions options;
        // The starting value is the opposite of the expected one, so a line without effect fails.
        // The exception is checkpointskipsigs=0, where having no effect is what is checked.
        options.*c.field = c.before;
        ASSERT_TRUE(Apply(c.line, options).ok) << c.line;
        EXPECT_EQ(options.*c.field, c.after) << c.line;
    }
}

TEST(NodeConfig, CommandLineValuesWinOverTheFile) {
    NodeOptions options;
    options.p2pPort = 1000;
    options.p2pPortGiven = true;
    options.rpcPort = 1001;
    options.rpcPortGiven = true;
    options.maxInbound = 5;
    options.maxInboundGiven = true;
    options.cargoFeePerByte = 7;
    options.cargoFeeGiven = true;
    options.upnp = true;
    // A port given on the command line is not even parsed in the file, so not-a-port passes. A
    // given limit has to be valid there and is then dropped: 900 is in range, yet 5 stays. The
    // limit per address has no flag set and takes 9, and upnp, preset without a flag, is turned
    // off.
    const ConfigRun run =
        Apply("port=not-a-port\nrpcport=x\nmaxinbound=900\nmaxinboundperip=9\ncargofeeperbyte=99\nupnp=0\n", options);
    ASSERT_TRUE(run.ok) << run.err;
    EXPECT_EQ(options.p2pPort, 1000);
    EXPECT_EQ(options.rpcPort, 1001);
    EXPECT_EQ(options.maxInbound, 5u);
    EXPECT_EQ(options.maxInboundPerIp, 9u);
    EXPECT_EQ(options.cargoFeePerByte, 7u);
    EXPECT_FALSE(options.upnp);

    // Limits given on the command line are still checked in the file.
    EXPECT_EQ(Apply("maxinbound=0\n", options).err, "ERROR: node.conf:1: invalid maxinbound (expected 1-1000)\n");
}

TEST(NodeConfig, PeersFromBothSourcesAreRegisteredOnce) {
    NodeOptions options;
    // emplace_back returns the new element, so Parse fills the endpoint directly in the list.
    ASSERT_TRUE(NetworkEndpoint::Parse("a.example:1", options.peers.emplace_back()));
    ASSERT_TRUE(NetworkEndpoint::Parse("[::1]:2", options.peers.emplace_back()));
    // Endpoints are compared after parsing, so a.example:001 equals a.example:1. The earlier entry
    // stays where it is, and the file's new peers follow the given ones.
    ASSERT_TRUE(Apply("addnode=b.example:3\nseed=a.example:001\nconnect=[::1]:2\naddnode=b.example:3\n", options).ok);
    EXPECT_EQ(PeerTexts(options), (std::vector<std::string>{"a.example:1", "[::1]:2", "b.example:3"}));
}

TEST(NodeConfig, DataDirectoryComesFromTheFileOnlyWithAnExplicitPath) {
    // A default file is found through the data directory, so its own datadir line is accepted but
    // has no effect.
    NodeOptions byDefault;
    ASSERT_TRUE(Apply("datadir=/elsewhere\n", byDefault).ok);
    EXPECT_EQ(byDefault.dataDir, "data");

    NodeOptions explicitConf;
    explicitConf.configPathGiven = true;
    // The empty value is no error, and the later line decides.
    ASSERT_TRUE(Apply("datadir=\ndatadir=/elsewhere\n", explicitConf).ok);
    EXPECT_EQ(explicitConf.dataDir, "/elsewhere");

    NodeOptions bothGiven;
    bothGiven.configPathGiven = true;
    bothGiven.dataDir = "mine";
    bothGiven.dataDirGiven = true;
    ASSERT_TRUE(Apply("datadir=/elsewhere\n", bothGiven).ok);
    EXPECT_EQ(bothGiven.dataDir, "mine");
}

// Blanks, tabs, carriage returns and line feeds go from both ends, while those inside stay.
// Vertical tabs and form feeds are kept even at the ends, and text made of blanks alone becomes
// empty.
TEST(NodeConfig, TrimsOnlyBlanksAndLineEnds) {
    EXPECT_EQ(TrimConfigText(" \t\r\n a b \n\r\t "), "a b");
    EXPECT_EQ(TrimConfigText("\v x \f"), "\v x \f");
    EXPECT_EQ(TrimConfigText(" \t "), "");
}

// Gives each test its own directory, named after the process and the test, so that parallel runs
// do not meet. SetUp removes it first, because a run that broke off may have left one under the
// same process number.
class NodeConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("tovu-conf-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before a reader opens it.
    void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

    std::filesystem::path dir_;
};

TEST_F(NodeConfigFile, DefaultPathIsInsideTheDataDirectory) {
    NodeOptions options;
    EXPECT_EQ(NodeConfigPath(options), "data/tovu.conf");
    // A separator is added when the directory does not end in one, and a backslash counts as one
    // too.
    options.dataDir = "d/";
    EXPECT_EQ(NodeConfigPath(options), "d/tovu.conf");
    options.dataDir = "C:\\node\\";
    EXPECT_EQ(NodeConfigPath(options), "C:\\node\\tovu.conf");
    options.configPath = "x.conf";
    options.configPathGiven = true;
    EXPECT_EQ(NodeConfigPath(options), "x.conf");

    // Starts afresh because the explicit path set above would win over the data directory.
    options = NodeOptions{};
    options.dataDir = dir_.string();
    Write("tovu.conf", "rpcport=4242\n");
    std::ostringstream err;
    ASSERT_TRUE(ReadNodeConfigFile(options, err)) << err.str();
    EXPECT_EQ(options.rpcPort, 4242);
}

TEST_F(NodeConfigFile, MissingDefaultFileIsNoErrorButMissingGivenFileIs) {
    NodeOptions byDefault;
    // This directory is never created, so a missing parent counts as a missing file too.
    byDefault.dataDir = (dir_ / "empty").string();
    std::ostringstream err;
    EXPECT_TRUE(ReadNodeConfigFile(byDefault, err));
    EXPECT_EQ(err.str(), "");

    NodeOptions given;
    given.configPath = (dir_ / "missing.conf").string();
    given.configPathGiven = true;
    EXPECT_FALSE(ReadNodeConfigFile(given, err));
    EXPECT_EQ(err.str(), "ERROR: cannot read config file " + given.configPath + "\n");
}

TEST_F(NodeConfigFile, DefaultFileThatIsThereButCannotBeReadIsRefused) {
    // Starting without settings the user wrote down would be a failure passed off as success.
    const std::filesystem::path loop = dir_ / "loop";
    std::filesystem::create_directories(loop);
    // The link names itself, so following it fails with an error other than absence. The second
    // directory has a folder where the file should be.
    std::filesystem::create_directory_symlink("tovu.conf", loop / "tovu.conf");
    const std::filesystem::path folder = dir_ / "folder";
    std::filesystem::create_directories(folder / "tovu.conf");
    for (const std::filesystem::path& dataDir : {loop, folder}) {
        NodeOptions options;
        options.dataDir = dataDir.string();
        std::ostringstream err;
        EXPECT_FALSE(ReadNodeConfigFile(options, err)) << dataDir;
        EXPECT_EQ(err.str(), "ERROR: cannot read config file " + (dataDir / "tovu.conf").string() + "\n");
    }

    // A link to nothing is no file at all.
    const std::filesystem::path dangling = dir_ / "dangling";
    std::filesystem::create_directories(dangling);
    std::filesystem::create_symlink("absent.conf", dangling / "tovu.conf");
    NodeOptions options;
    options.dataDir = dangling.string();
    std::ostringstream err;
    EXPECT_TRUE(ReadNodeConfigFile(options, err));
    EXPECT_EQ(err.str(), "");
}

TEST_F(NodeConfigFile, ErrorLinesNameTheFileAsGiven) {
    Write("bad.conf", "upnp=1\nport=99999");
    NodeOptions options;
    options.configPath = (dir_ / "bad.conf").string();
    options.configPathGiven = true;
    std::ostringstream err;
    EXPECT_FALSE(ReadNodeConfigFile(options, err));
    EXPECT_EQ(err.str(), "ERROR: " + options.configPath + ":2: invalid port\n");
}

// On Linux a directory can often be opened as a stream and fails at the first read, so a
// successful open is not enough to accept the path.
TEST_F(NodeConfigFile, UnreadableGivenPathIsRefused) {
    NodeOptions options;
    options.configPath = dir_.string();
    options.configPathGiven = true;
    std::ostringstream err;
    EXPECT_FALSE(ReadNodeConfigFile(options, err));
    EXPECT_EQ(err.str(), "ERROR: cannot read config file " + options.configPath + "\n");
}

}  // namespace
}  // namespace tovu
