/*
 * Checks the two text formats the wallet window depends on: its own settings and the node's
 * configuration file. Parsers turn text into plain structs, a formatter turns settings back into
 * text, and a helper appends a peer line to the configuration. Tests feed in literal text or files
 * in a temporary folder of their own, then compare struct fields or the exact bytes of the file.
 */
#include "gui/shell/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace tovu::gui {
namespace {

// Binary mode keeps "\r\n" as two characters, which the line-ending checks depend on. A file that
// cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next call reads it. Earlier content is replaced.
void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(GuiSettings, ReadsKeysExactlyAsWrittenWithEitherLineEnding) {
    test::TempDir dir;
    GuiSettings s;
    // Set beforehand so that an unchanged 4 proves the "threads = 2" line was passed over.
    s.threads = 4;
    // The repeated payout shows that the last line wins, and lines without "=" or with an unknown
    // key do not stop the parse. An empty autostart_node ends up true, while upnp=yes ends up
    // false.
    std::string text =
        "# comment\r\npayout=abc\r\nthreads = 2\r\npriority=normal\r\nautostart_node=\r\nupnp=yes\r\n"
        "ai_auto_poll=0\r\nnonsense\r\nunknown=1\r\npayout=" +
        std::string(200, 'p') + "\r\n";
    ParseGuiSettings(text, dir.Path().string(), 8, s);
    EXPECT_EQ(s.payout, std::string(200, 'p'));  // the App cuts it to its 159-byte buffer
    EXPECT_EQ(s.threads, 4);                     // "threads " is another key
    EXPECT_EQ(s.priority, 2);
    EXPECT_TRUE(s.autostartNode);
    EXPECT_FALSE(s.upnp);
    EXPECT_FALSE(s.aiAutoPoll);
}

// The third argument of the parser is the processor count: with 8, the value 99 becomes 8, and
// both -3 and the unreadable x become 1.
TEST(GuiSettings, ThreadsAreBoundedByOneAndTheProcessorCount) {
    struct Case {
        const char* value;
        int threads;
    } cases[] = {{"0", 1}, {"-3", 1}, {"x", 1}, {"3", 3}, {"99", 8}};
    for (const auto& c : cases) {
        GuiSettings s;
        ParseGuiSettings(std::string("threads=") + c.value + "\n", "/tmp", 8, s);
        EXPECT_EQ(s.threads, c.threads) << c.value;
    }
    GuiSettings s;
    ParseGuiSettings("priority=high\n", "/tmp", 8, s);
    // The word high ends at 1, not above the 2 that normal gives.
    EXPECT_EQ(s.priority, 1);
}

TEST(GuiSettings, WalletPathFollowsTheProgramFolder) {
    test::TempDir dir;
    std::string folder = dir.Path().string();
    WriteAll(dir.Sub("my.t7w"), "w");
    EXPECT_EQ(ResolveWalletPath(folder, "my.t7w"), dir.Sub("my.t7w"));
    // The stored path is gone, but a file of the same name lies in the program folder and is taken
    // instead. With no such file, as on the next line, the path comes back unchanged.
    EXPECT_EQ(ResolveWalletPath(folder, "/gone/elsewhere/my.t7w"), dir.Sub("my.t7w"));
    EXPECT_EQ(ResolveWalletPath(folder, "/gone/other.t7w"), "/gone/other.t7w");
    EXPECT_EQ(ResolveWalletPath(folder, ""), "");
    EXPECT_EQ(RelativeWalletPath(folder, dir.Sub("my.t7w")), "my.t7w");
    // Nothing exists at sub/w.t7w, so shortening a path does not require the file to be there.
    EXPECT_EQ(RelativeWalletPath(folder, dir.Sub("sub/w.t7w")), "sub/w.t7w");
    EXPECT_EQ(RelativeWalletPath(folder, "/elsewhere/w.t7w"), "/elsewhere/w.t7w");
}

TEST(GuiSettings, WrittenFileReadsBackTheSameSettings) {
    test::TempDir dir;
    GuiSettings s;
    s.payout = "t7abc";
    s.threads = 3;
    s.priority = 0;
    s.autostartNode = false;
    s.walletPath = dir.Sub("my.t7w");
    s.upnp = true;
    // This is \\.\pipe\tovu-wallet-agent once C++ has read the escapes; the settings file holds it
    // in that form, with no escaping of its own.
    s.aiSocket = "\\\\.\\pipe\\tovu-wallet-agent";
    s.aiTokenDir = "/t";
    s.nuboUrl = "http://127.0.0.1:51280";
    s.aiAutoPoll = false;
    std::string text = FormatGuiSettings(s, dir.Path().string());
    EXPECT_EQ(text,
              "# Tovu wallet window settings (written by tovu-gui).\npayout=t7abc\nthreads=3\npriority=low\n"
              "autostart_node=0\nwallet=my.t7w\nupnp=1\nai_socket=\\\\.\\pipe\\tovu-wallet-agent\n"
              "ai_token_dir=/t\nai_nubo_url=http://127.0.0.1:51280\nai_auto_poll=0\n");
    GuiSettings back;
    ParseGuiSettings(text, dir.Path().string(), 8, back);
    EXPECT_EQ(back.payout, s.payout);
    EXPECT_EQ(back.threads, 3);
    EXPECT_EQ(back.priority, 0);
    EXPECT_FALSE(back.autostartNode);
    // The wallet file is never created here, so a bare name is joined to the folder even when
    // nothing is there.
    EXPECT_EQ(back.walletPath, s.walletPath);
    EXPECT_TRUE(back.upnp);
    EXPECT_EQ(back.aiSocket, s.aiSocket);
    EXPECT_FALSE(back.aiAutoPoll);
}

TEST(NodeConfig, ReadsPortsDataFolderAndPeers) {
    test::TempDir dir;
    std::string path = dir.Sub("tovu.conf");
    WriteAll(path,
             "  RPCPort = 51300 # moved\r\nport=0\np2pport=70000\ndatadir=chain\naddnode=1.2.3.4:51212\n"
             "seed=\nconnect=[::1]:5\nnonsense\n# only=comment\n");
    // Keys match in either case and with blanks around them, and "# moved" is cut from the value.
    // Neither port=0 nor p2pport=70000 is taken, so p2pPort stays 51212.
    NodeConfig c = ParseNodeConfig(path);
    EXPECT_TRUE(c.found);
    EXPECT_EQ(c.rpcPort, 51300);
    EXPECT_EQ(c.p2pPort, 51212);
    EXPECT_EQ(c.dataFolder, "chain");
    // The addnode, seed and connect keys feed one list in file order, and an empty value keeps its
    // place.
    EXPECT_EQ(c.peers, (std::vector<std::string>{"1.2.3.4:51212", "", "[::1]:5"}));

    NodeConfig missing = ParseNodeConfig(dir.Sub("none.conf"));
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.rpcPort, 51213);
    EXPECT_EQ(missing.dataFolder, "data");
}

TEST(NodeConfig, AddnodeLineKeepsTheFileEndingAndSkipsKnownPeers) {
    test::TempDir dir;
    std::string path = dir.Sub("tovu.conf");
    std::string message;
    EXPECT_FALSE(SaveAddnodeLine(path, "1.1.1.1:1", message));
    EXPECT_EQ(message, "tovu.conf not found next to the program");

    WriteAll(path, "rpcport=1\r\nseed=Host.Example:5");
    // The peer is found under another key and in other letter case. That counts as success,
    // although the file is left untouched.
    EXPECT_TRUE(SaveAddnodeLine(path, "host.example:5", message));
    EXPECT_EQ(message, "already in tovu.conf");
    EXPECT_EQ(ReadAll(path), "rpcport=1\r\nseed=Host.Example:5");

    EXPECT_TRUE(SaveAddnodeLine(path, "9.9.9.9:51212", message));
    EXPECT_EQ(message, "saved to tovu.conf");
    // The last line had no ending, so it gets one before the new line is added; both endings are
    // "\r\n", as in the rest of the file.
    EXPECT_EQ(ReadAll(path), "rpcport=1\r\nseed=Host.Example:5\r\naddnode=9.9.9.9:51212\r\n");

    WriteAll(path, "");
    EXPECT_TRUE(SaveAddnodeLine(path, "2.2.2.2:2", message));
    EXPECT_EQ(ReadAll(path), "addnode=2.2.2.2:2\n");
}

}  // namespace
}  // namespace tovu::gui

namespace tovu::gui {
namespace {

TEST(NodeConfig, AddnodeKeepsTheFilePermissionsAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    std::string path = dir.Sub("tovu.conf");
    WriteAll(path, "rpcport=1\n");
    ::chmod(path.c_str(), 0640);
    std::string message;
    ASSERT_TRUE(SaveAddnodeLine(path, "3.3.3.3:3", message));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // One entry means that only tovu.conf is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

}  // namespace
}  // namespace tovu::gui
