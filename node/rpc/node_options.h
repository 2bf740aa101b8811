#pragma once
// The node's settings from its command line; the configuration file fills the same record afterwards.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "node/chain/mempool.h"
#include "node/p2p/network_endpoint.h"

namespace tovu {

inline constexpr uint16_t kDefaultNodeP2PPort = 51212;
inline constexpr uint16_t kDefaultNodeRpcPort = 51213;
inline constexpr uint64_t kDefaultInboundSlots = 125;
inline constexpr uint64_t kDefaultInboundPerAddress = 8;
inline constexpr uint64_t kMaxPeerLimit = 1000;
inline constexpr uint64_t kMaxCargoFeePerByte = 1000000000;

// The "Given" flags record which values came from the command line; the file does not override those.
struct NodeOptions {
    std::string dataDir = "data";
    uint16_t p2pPort = kDefaultNodeP2PPort;
    uint16_t rpcPort = kDefaultNodeRpcPort;
    std::vector<NetworkEndpoint> peers;
    bool connectMode = false;
    bool dataDirGiven = false;
    bool p2pPortGiven = false;
    bool rpcPortGiven = false;
    std::string configPath;
    bool configPathGiven = false;
    bool seeds = true;
    bool mineWithoutPeers = false;
    bool upnp = false;
    bool checkpointSkipSigs = false;
    bool probeBack = true;
    uint64_t maxInbound = kDefaultInboundSlots;
    uint64_t maxInboundPerIp = kDefaultInboundPerAddress;
    bool maxInboundGiven = false;
    bool maxInboundPerIpGiven = false;
    uint64_t cargoFeePerByte = kDefaultCargoFeePerByte;
    bool cargoFeeGiven = false;
};

// 1 to 6 decimal digits with a value from 1 to kMaxPeerLimit. False leaves `out` unchanged.
bool ParsePeerLimit(std::string_view text, uint64_t& out);
// 1 to 10 decimal digits with a value from 0 to kMaxCargoFeePerByte. False leaves `out` unchanged.
bool ParseCargoFeeRate(std::string_view text, uint64_t& out);

// The 23-line usage text, every line ended by a line feed.
std::string NodeUsageText();
// Version line, "chain=mainnet" and the genesis hash of the network the node runs, each line ended.
std::string NodeVersionText(const Hash256& genesisHash);

// True when every argument after the program name was accepted. False after printing the usage or
// version text to `out` for --help or --version, or one error line to `err` for the first rejected
// argument; nothing after that argument is looked at.
bool ParseNodeCommandLine(int argc, const char* const* argv, NodeOptions& options, const Hash256& genesisHash,
                          std::ostream& out, std::ostream& err);

}  // namespace tovu
