#pragma once
// The node's usage text as a user must see it, letter for letter; the option parser's tests and the black-box
// tests of tovud both hold it against what the program prints.

namespace tovu::test {

inline constexpr const char* kNodeUsageText =
    "Tovu node\n"
    "\n"
    "Options:\n"
    "  --data-dir=PATH\n"
    "  --p2p-port=PORT\n"
    "  --rpc-port=PORT\n"
    "  --connect=HOST:PORT or [IPv6]:PORT\n"
    "  --addnode=HOST:PORT or [IPv6]:PORT   (repeatable; keeps retrying)\n"
    "  --conf=PATH   (default: tovu.conf inside the data directory)\n"
    "  --no-seeds    do not dial the built-in seed node(s)\n"
    "  --mine-without-peers   let getblocktemplate serve work with no peers\n"
    "  --upnp        ask the router (UPnP) to forward the P2P port; off by default\n"
    "  --no-probeback  do not probe inbound peers back on our P2P port to see if they\n"
    "                  accept connections (probe-back is on by default; see docs/seed-node.md)\n"
    "  --checkpoint-skip-sigs  faster first sync: skip ML-DSA signature checks for blocks at or\n"
    "                          below the last built-in checkpoint (off by default; PoW and all\n"
    "                          other rules still run; see docs/checkpoints.md)\n"
    "  --maxinbound=N        inbound peer slots (default 125; when full, the least useful peer is evicted)\n"
    "  --maxinboundperip=N   inbound connections allowed from one IP (default 8)\n"
    "  --cargo-fee-per-byte=N  relay/miner policy surcharge per encrypted cargo byte\n"
    "                          (default 50; 0 disables; not a consensus rule)\n"
    "  --version\n"
    "  --help\n";

}  // namespace tovu::test
