/*
 * Reads the node's key=value configuration and converts the window's own settings to and from
 * text. ParseNodeConfig starts from defaults and overrides what it can read; SaveAddnodeLine uses
 * it to look for the peer before replacing the file with one more line. ParseGuiSettings and
 * FormatGuiSettings mirror each other and do no file access for the settings text itself. The
 * wallet path passes through ResolveWalletPath on reading and RelativeWalletPath on writing, so a
 * wallet inside the program folder can move along with it.
 */
#include "gui/shell/settings.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/ascii_text.h"
#include "gui/shell/platform_files.h"
#include "gui/shell/text_util.h"

namespace tovu::gui {

namespace fs = std::filesystem;

namespace {

// A configuration above this many bytes is not parsed; it is reported as not found, with the
// defaults in place.
constexpr size_t kNodeConfigLimit = 1048576;

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Text that ends in a line feed yields one more, empty line: "a\n" gives "a" and "". Both
    // parsers skip empty lines.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

NodeConfig ParseNodeConfig(const std::string& path) {
    NodeConfig config;
    config.path = path;
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, kNodeConfigLimit, bytes)) return config;
    config.found = true;
    for (std::string line : SplitLines(AsText(bytes))) {
        size_t hash = line.find('#');
        // A "#" anywhere starts a comment here, so a value cannot contain one; ParseGuiSettings
        // treats it so only at the start of a line.
        if (hash != std::string::npos) line.resize(hash);
        line = Trim(line);
        size_t eq = line.find('=');
        if (line.empty() || eq == std::string::npos) continue;
        // Keys match in any case, but values keep theirs, since folder names depend on it.
        std::string key = AsciiLower(Trim(line.substr(0, eq)));
        std::string value = Trim(line.substr(eq + 1));
        uint16_t port = 0;
        if (key == "datadir") {
            config.dataFolder = value;
        } else if (key == "port" || key == "p2pport") {
            // A value that is no valid port leaves the default or an earlier good value standing;
            // with several valid ones the last wins.
            if (ParsePort(value, port)) config.p2pPort = port;
        } else if (key == "rpcport") {
            if (ParsePort(value, port)) config.rpcPort = port;
        } else if (key == "addnode" || key == "connect" || key == "seed") {
            config.peers.push_back(value);
        }
    }
    return config;
}

bool SaveAddnodeLine(const std::string& confPath, const std::string& peer, std::string& message) {
    NodeConfig config = ParseNodeConfig(confPath);
    if (!config.found) {
        message = "tovu.conf not found next to the program";
        return false;
    }
    // Compared without regard to case, so a host name typed in capitals is not added a second
    // time.
    std::string wanted = AsciiLower(peer);
    if (std::any_of(config.peers.begin(), config.peers.end(),
                    [&](const std::string& p) { return AsciiLower(p) == wanted; })) {
        message = "already in tovu.conf";
        return true;
    }
    std::vector<uint8_t> bytes;
    // The raw bytes are read again because the parsed form has lost comments, order and line
    // endings, which must survive the rewrite.
    if (!ReadFileBytes(confPath, kNodeConfigLimit, bytes)) {
        message = "could not write tovu.conf";
        return false;
    }
    std::string text = AsText(bytes);
    std::string ending = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    // Without this, a last line that lacks its line feed would run together with the new entry, as
    // in "rpcport=51213addnode=...".
    if (!text.empty() && text.back() != '\n') text += ending;
    text += "addnode=" + peer + ending;
    // The node cannot start from a half-written tovu.conf, so the file is replaced whole.
    bool written = ReplaceFileBytes(confPath, std::vector<uint8_t>(text.begin(), text.end()));
    message = written ? "saved to tovu.conf" : "could not write tovu.conf";
    return written;
}

std::string ResolveWalletPath(const std::string& programFolder, const std::string& value) {
    if (value.empty()) return {};
    fs::path path = Utf8ToPath(value);
    if (path.is_absolute()) {
        if (FileExists(value)) return value;
        std::string local = JoinPath(programFolder, PathToUtf8(path.filename()));
        // A path that ends in a separator has no file name, and joining it would only name the
        // folder. When neither place has the file, the configured path is returned so that it is
        // not lost.
        if (!path.filename().empty() && FileExists(local)) return local;
        return value;
    }
    return JoinPath(programFolder, value);
}

std::string RelativeWalletPath(const std::string& programFolder, const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec1, ec2;
    // Links and ".." are resolved on both sides before comparing; the weak form also accepts a
    // wallet file that does not exist yet.
    fs::path folder = fs::weakly_canonical(fs::absolute(Utf8ToPath(programFolder), ec1), ec1);
    fs::path file = fs::weakly_canonical(fs::absolute(Utf8ToPath(path), ec2), ec2);
    if (ec1 || ec2 || folder.empty() || file.empty()) return path;
    fs::path relative = file.lexically_relative(folder);
    std::string text = relative.generic_string();
    // With the folder /opt/t, the file /opt/t/w/a.dat gives "w/a.dat", while /home/a.dat gives
    // "../../home/a.dat" and keeps its full path. "." would be the folder itself.
    if (text.empty() || text == "." || text.rfind("..", 0) == 0) return path;
    return text;
}

const char* PriorityWord(int priority) {
    switch (priority) {
        case 0:
            return "low";
        case 2:
            return "normal";
        // Numbers outside 0 to 2 also end up here, so the written file always holds a word that
        // ParseGuiSettings knows.
        default:
            return "belownormal";
    }
}

void ParseGuiSettings(const std::string& text, const std::string& programFolder, int cpuCount, GuiSettings& settings) {
    for (std::string line : SplitLines(text)) {
        // Accepts files with CRLF endings. Nothing else is trimmed, so blanks around "=" become
        // part of the key or the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (key == "payout") {
            settings.payout = value;
        } else if (key == "ai_socket") {
            settings.aiSocket = value;
        } else if (key == "ai_token_dir") {
            settings.aiTokenDir = value;
        } else if (key == "ai_nubo_url") {
            settings.nuboUrl = value;
        } else if (key == "threads") {
            // With 8 processors, 64 becomes 8 and 0 becomes 1. The inner max keeps the upper bound
            // from falling below the lower one, which clamp does not allow.
            uint64_t n = LeadingDigits(value);
            settings.threads =
                static_cast<int>(std::clamp<uint64_t>(n, 1, static_cast<uint64_t>(std::max(1, cpuCount))));
        } else if (key == "priority") {
            // An unknown word matches none of these and leaves the priority as it was.
            if (value == "low") settings.priority = 0;
            if (value == "belownormal") settings.priority = 1;
            if (value == "normal") settings.priority = 2;
        } else if (key == "autostart_node") {
            // This switch and ai_auto_poll are off only for "0", while upnp is on only for "1"; an
            // odd value thus falls on the side of each field's default.
            settings.autostartNode = value != "0";
        } else if (key == "ai_auto_poll") {
            settings.aiAutoPoll = value != "0";
        } else if (key == "upnp") {
            settings.upnp = value == "1";
        } else if (key == "wallet") {
            settings.walletPath = ResolveWalletPath(programFolder, value);
        }
    }
}

std::string FormatGuiSettings(const GuiSettings& s, const std::string& programFolder) {
    std::string out = "# Tovu wallet window settings (written by tovu-gui).\n";
    out += "payout=" + s.payout + "\n";
    out += "threads=" + std::to_string(s.threads) + "\n";
    out += std::string("priority=") + PriorityWord(s.priority) + "\n";
    out += std::string("autostart_node=") + (s.autostartNode ? "1" : "0") + "\n";
    out += "wallet=" + RelativeWalletPath(programFolder, s.walletPath) + "\n";
    out += std::string("upnp=") + (s.upnp ? "1" : "0") + "\n";
    out += "ai_socket=" + s.aiSocket + "\n";
    out += "ai_token_dir=" + s.aiTokenDir + "\n";
    out += "ai_nubo_url=" + s.nuboUrl + "\n";
    out += std::string("ai_auto_poll=") + (s.aiAutoPoll ? "1" : "0") + "\n";
    return out;
}

}  // namespace tovu::gui
