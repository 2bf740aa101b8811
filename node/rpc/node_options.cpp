/*
 * Turns the command line into a NodeOptions record and builds the usage and version texts. The
 * parser walks the arguments from left to right, writes accepted values straight into the record
 * and stops at the first rejected one, so after a false return earlier arguments remain applied.
 * Peer limits and the cargo fee rate share one bounded decimal parser. A Given flag is set after
 * its value has been accepted, which lets the configuration file tell command-line values from
 * defaults.
 */
#include "node/rpc/node_options.h"

#include "node/rpc/node_version.h"

namespace tovu {

namespace {

// Accepts digits alone, so a sign, space or point is refused. The digit cap also protects the
// multiplication: up to 19 digits cannot overflow 64 bits, so keep maxDigits within that. Leading
// zeros count towards it: with a cap of 6, "000125" gives 125 and "0000125" is refused.
bool ParseBoundedDecimal(std::string_view text, size_t maxDigits, uint64_t min, uint64_t max, uint64_t& out) {
    if (text.empty() || text.size() > maxDigits) return false;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value < min || value > max) return false;
    // Written last, so that a refused text leaves the caller's value alone.
    out = value;
    return true;
}

// Returns the value after `prefix` (which ends in "=") when `arg` starts with it.
bool ValueAfter(std::string_view arg, std::string_view prefix, std::string_view& value) {
    if (!arg.starts_with(prefix)) return false;
    // An empty rest is still a match, and the caller decides whether that is allowed. The view
    // points into `arg`, so a value that must outlive it has to be copied.
    value = arg.substr(prefix.size());
    return true;
}

}  // namespace

bool ParsePeerLimit(std::string_view text, uint64_t& out) {
    return ParseBoundedDecimal(text, 6, 1, kMaxPeerLimit, out);
}

bool ParseCargoFeeRate(std::string_view text, uint64_t& out) {
    // Ten digits is exactly the length of the maximum: "9999999999" passes the length test and
    // then fails the range test. Zero is accepted and turns the surcharge off.
    return ParseBoundedDecimal(text, 10, 0, kMaxCargoFeePerByte, out);
}

// The inbound and cargo defaults are taken from their constants, so the text follows a change
// there. A new option needs its line here as well as a branch in the parser.
std::string NodeUsageText() {
    std::string t;
    t += "Tovu node\n";
    t += "\n";
    t += "Options:\n";
    t += "  --data-dir=PATH\n";
    t += "  --p2p-port=PORT\n";
    t += "  --rpc-port=PORT\n";
    t += "  --connect=HOST:PORT or [IPv6]:PORT\n";
    t += "  --addnode=HOST:PORT or [IPv6]:PORT   (repeatable; keeps retrying)\n";
    t += "  --conf=PATH   (default: tovu.conf inside the data directory)\n";
    t += "  --no-seeds    do not dial the built-in seed node(s)\n";
    t += "  --mine-without-peers   let getblocktemplate serve work with no peers\n";
    t += "  --upnp        ask the router (UPnP) to forward the P2P port; off by default\n";
    t += "  --no-probeback  do not probe inbound peers back on our P2P port to see if they\n";
    t += "                  accept connections (probe-back is on by default; see docs/seed-node.md)\n";
    t += "  --checkpoint-skip-sigs  faster first sync: skip ML-DSA signature checks for blocks at or\n";
    t += "                          below the last built-in checkpoint (off by default; PoW and all\n";
    t += "                          other rules still run; see docs/checkpoints.md)\n";
    t += "  --maxinbound=N        inbound peer slots (default " + std::to_string(kDefaultInboundSlots) +
         "; when full, the least useful peer is evicted)\n";
    t += "  --maxinboundperip=N   inbound connections allowed from one IP (default " +
         std::to_string(kDefaultInboundPerAddress) + ")\n";
    t += "  --cargo-fee-per-byte=N  relay/miner policy surcharge per encrypted cargo byte\n";
    t += "                          (default " + std::to_string(kDefaultCargoFeePerByte) +
         "; 0 disables; not a consensus rule)\n";
    t += "  --version\n";
    t += "  --help\n";
    return t;
}

std::string NodeVersionText(const Hash256& genesisHash) {
    return NodeVersionLine() + "\nchain=mainnet\ngenesis=" + HexEncode(genesisHash) + "\n";
}

bool ParseNodeCommandLine(int argc, const char* const* argv, NodeOptions& options, const Hash256& genesisHash,
                          std::ostream& out, std::ostream& err) {
    const auto fail = [&err](std::string_view line) {
        err << line << '\n';
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A failed ValueAfter leaves this untouched, so inside a branch it holds the text for the
        // prefix that matched.
        std::string_view value;
        if (arg == "--help") {
            out << NodeUsageText();
            // Returns false as a rejected argument does, so the result alone does not tell help
            // from an error. Order matters: a bad port before --help prints the error and no
            // usage.
            return false;
        }
        if (arg == "--version") {
            out << NodeVersionText(genesisHash);
            return false;
        }
        if (ValueAfter(arg, "--data-dir=", value)) {
            if (value.empty()) return fail("ERROR: empty data directory");
            // A repeated option overwrites the earlier value, so the last one wins; peers, by
            // contrast, accumulate.
            options.dataDir = std::string(value);
            options.dataDirGiven = true;
        } else if (ValueAfter(arg, "--p2p-port=", value)) {
            if (!NetworkEndpoint::ParsePort(value, options.p2pPort)) return fail("ERROR: invalid P2P port");
            options.p2pPortGiven = true;
        } else if (ValueAfter(arg, "--rpc-port=", value)) {
            if (!NetworkEndpoint::ParsePort(value, options.rpcPort)) return fail("ERROR: invalid RPC port");
            options.rpcPortGiven = true;
        } else if (ValueAfter(arg, "--connect=", value)) {
            NetworkEndpoint endpoint;
            if (!NetworkEndpoint::Parse(value, endpoint)) {
                return fail("ERROR: invalid --connect value; expected HOST:PORT or [IPv6]:PORT");
            }
            options.peers.push_back(std::move(endpoint));
            // Makes NodePeerList leave out the built-in seeds; --addnode fills the same list
            // without this effect.
            options.connectMode = true;
        } else if (ValueAfter(arg, "--addnode=", value) || ValueAfter(arg, "--seed=", value)) {
            NetworkEndpoint endpoint;
            if (!NetworkEndpoint::Parse(value, endpoint)) {
                return fail("ERROR: invalid --addnode/--seed value; expected HOST:PORT or [IPv6]:PORT");
            }
            options.peers.push_back(std::move(endpoint));
        } else if (ValueAfter(arg, "--maxinbound=", value)) {
            if (!ParsePeerLimit(value, options.maxInbound)) {
                return fail("ERROR: invalid --maxinbound value; expected 1-" + std::to_string(kMaxPeerLimit));
            }
            options.maxInboundGiven = true;
        } else if (ValueAfter(arg, "--maxinboundperip=", value)) {
            // The "=" in each prefix keeps the two limits apart: "--maxinboundperip=8" does not
            // start with "--maxinbound=".
            if (!ParsePeerLimit(value, options.maxInboundPerIp)) {
                return fail("ERROR: invalid --maxinboundperip value; expected 1-" + std::to_string(kMaxPeerLimit));
            }
            options.maxInboundPerIpGiven = true;
        } else if (arg == "--no-seeds") {
            options.seeds = false;
        } else if (arg == "--upnp") {
            options.upnp = true;
        } else if (arg == "--checkpoint-skip-sigs") {
            options.checkpointSkipSigs = true;
        } else if (arg == "--no-probeback") {
            options.probeBack = false;
        } else if (arg == "--mine-without-peers") {
            options.mineWithoutPeers = true;
        } else if (ValueAfter(arg, "--cargo-fee-per-byte=", value)) {
            if (!ParseCargoFeeRate(value, options.cargoFeePerByte)) {
                return fail("ERROR: --cargo-fee-per-byte expects 0-" + std::to_string(kMaxCargoFeePerByte));
            }
            options.cargoFeeGiven = true;
        } else if (ValueAfter(arg, "--conf=", value)) {
            if (value.empty()) return fail("ERROR: empty --conf path");
            options.configPath = std::string(value);
            options.configPathGiven = true;
        } else {
            // An option that lacks its "=" or a switch given a value, such as "--upnp=1", also
            // ends here.
            return fail("ERROR: unknown argument: " + std::string(arg));
        }
    }
    return true;
}

}  // namespace tovu
