#pragma once
// The desktop wallet's reading of the node's tovu.conf (never rewritten, only an addnode= line appended) and the
// path rules of the wallet= setting in its own gui.conf. The App's gui.conf fields are read and written by
// App::LoadSettings and App::SaveSettings.
#include <cstdint>
#include <string>
#include <vector>

namespace tovu::gui {

struct NodeConfig {
    std::string path;
    bool found = false;
    std::string dataFolder = "data";
    uint16_t p2pPort = 51212;
    uint16_t rpcPort = 51213;
    std::vector<std::string> peers;  // addnode, connect and seed values in file order
};

NodeConfig ParseNodeConfig(const std::string& path);

// Appends "addnode=PEER" with the file's own line ending. True also when the peer is already listed.
// Messages: "tovu.conf not found next to the program", "already in tovu.conf", "saved to tovu.conf",
// "could not write tovu.conf".
bool SaveAddnodeLine(const std::string& confPath, const std::string& peer, std::string& message);

// The wallet path for a wallet= value: relative values are taken against the program folder, and an absolute
// path whose file is gone falls back to a file of the same name in the program folder.
std::string ResolveWalletPath(const std::string& programFolder, const std::string& value);

// The wallet= value for a path: relative with "/" separators when the file lies inside the program folder,
// otherwise the path unchanged.
std::string RelativeWalletPath(const std::string& programFolder, const std::string& path);

// The gui.conf settings, as read from and written to the file.
struct GuiSettings {
    std::string payout;
    int threads = 1;
    int priority = 1;  // 0 low, 1 below normal, 2 normal
    bool autostartNode = true;
    std::string walletPath;
    bool upnp = false;
    std::string aiSocket;
    std::string aiTokenDir;
    std::string nuboUrl;
    bool aiAutoPoll = true;
};

// Fills `settings` from the gui.conf text; unknown keys and malformed lines are skipped, and every field keeps
// its value unless its key is read. `cpuCount` bounds the thread count.
void ParseGuiSettings(const std::string& text, const std::string& programFolder, int cpuCount, GuiSettings& settings);

// The whole gui.conf text, every line ended by a line feed.
std::string FormatGuiSettings(const GuiSettings& settings, const std::string& programFolder);

// "low", "belownormal" or "normal".
const char* PriorityWord(int priority);

}  // namespace tovu::gui
