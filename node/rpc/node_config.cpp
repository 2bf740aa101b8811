#include "node/rpc/node_config.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "core/ascii_text.h"

namespace tovu {

namespace {

bool IsOneOf(std::string_view value, std::string_view a, std::string_view b, std::string_view c) {
    return value == a || value == b || value == c;
}

bool IsOnWord(std::string_view value) { return IsOneOf(value, "1", "true", "yes"); }
bool IsOffWord(std::string_view value) { return IsOneOf(value, "0", "false", "no"); }

// Applies one key=value setting; returns the message that follows "ERROR: PATH:LINE" or empty on success.
std::string ApplySetting(const std::string& key, std::string_view value, NodeOptions& o) {
    if (key == "addnode" || key == "connect" || key == "seed") {
        NetworkEndpoint endpoint;
        if (!NetworkEndpoint::Parse(value, endpoint)) return ": invalid " + key + " value";
        o.peers.push_back(std::move(endpoint));
    } else if (key == "port" || key == "p2pport") {
        if (!o.p2pPortGiven && !NetworkEndpoint::ParsePort(value, o.p2pPort)) return ": invalid port";
    } else if (key == "rpcport") {
        if (!o.rpcPortGiven && !NetworkEndpoint::ParsePort(value, o.rpcPort)) return ": invalid rpcport";
    } else if (key == "seeds") {
        o.seeds = !IsOffWord(value);
    } else if (key == "upnp") {
        o.upnp = IsOnWord(value);
    } else if (key == "probeback") {
        o.probeBack = !IsOffWord(value);
    } else if (key == "checkpointskipsigs") {
        if (IsOnWord(value)) o.checkpointSkipSigs = true;
    } else if (key == "maxinbound" || key == "maxinboundperip") {
        const bool perIp = key == "maxinboundperip";
        uint64_t limit = 0;
        if (!ParsePeerLimit(value, limit)) {
            return ": invalid " + key + " (expected 1-" + std::to_string(kMaxPeerLimit) + ")";
        }
        if (perIp && !o.maxInboundPerIpGiven) o.maxInboundPerIp = limit;
        if (!perIp && !o.maxInboundGiven) o.maxInbound = limit;
    } else if (key == "cargofeeperbyte") {
        uint64_t rate = 0;
        if (!ParseCargoFeeRate(value, rate)) {
            return ": invalid cargofeeperbyte (expected 0-" + std::to_string(kMaxCargoFeePerByte) + ")";
        }
        if (!o.cargoFeeGiven) o.cargoFeePerByte = rate;
    } else if (key == "minewithoutpeers") {
        o.mineWithoutPeers = IsOnWord(value);
    } else if (key == "expert") {
        // Read by the desktop wallet from the same file; nothing for the node.
    } else if (key == "datadir") {
        // Only an explicit --conf= path can say where the data lives; the default file sits inside it.
        if (o.configPathGiven && !o.dataDirGiven && !value.empty()) o.dataDir = std::string(value);
    } else {
        return ": unknown setting '" + key + "'";
    }
    return {};
}

// Keeps the first entry of each canonical endpoint text, in order.
void RemoveDuplicatePeers(std::vector<NetworkEndpoint>& peers) {
    std::set<std::string> seen;
    std::vector<NetworkEndpoint> kept;
    for (NetworkEndpoint& peer : peers) {
        if (seen.insert(peer.ToString()).second) kept.push_back(std::move(peer));
    }
    peers = std::move(kept);
}

}  // namespace

std::string_view TrimConfigText(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::string NodeConfigPath(const NodeOptions& options) {
    if (options.configPathGiven) return options.configPath;
    std::string path = options.dataDir;
    if (!path.ends_with('/') && !path.ends_with('\\')) path += '/';
    return path + "tovu.conf";
}

bool ReadNodeConfig(std::istream& in, std::string_view path, NodeOptions& options, std::ostream& err) {
    std::string line;
    uint64_t lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        std::string_view text = line;
        text = TrimConfigText(text.substr(0, text.find('#')));
        if (text.empty()) continue;
        std::string message;
        const size_t eq = text.find('=');
        if (eq == std::string_view::npos) {
            message = ": expected key=value";
        } else {
            message = ApplySetting(AsciiLower(TrimConfigText(text.substr(0, eq))), TrimConfigText(text.substr(eq + 1)),
                                   options);
        }
        if (!message.empty()) {
            err << "ERROR: " << path << ':' << lineNumber << message << '\n';
            return false;
        }
    }
    if (in.bad()) {
        // Settings past a read error would be lost silently; refuse to start on half a file.
        err << "ERROR: cannot read config file " << path << '\n';
        return false;
    }
    RemoveDuplicatePeers(options.peers);
    return true;
}

bool ReadNodeConfigFile(NodeOptions& options, std::ostream& err) {
    const std::string path = NodeConfigPath(options);
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        // Only a default file that is not there at all means "no settings"; one that is there but cannot be opened
        // holds settings the node would otherwise silently run without.
        std::error_code ec;
        if (!options.configPathGiven &&
            std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found) {
            return true;
        }
        err << "ERROR: cannot read config file " << path << '\n';
        return false;
    }
    return ReadNodeConfig(in, path, options, err);
}

}  // namespace tovu
