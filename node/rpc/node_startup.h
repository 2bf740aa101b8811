#pragma once
// The node's start-up steps that need no network: loading the chain from its store (recovery, legacy migration
// or a new genesis block), the peer list to register, the block-accepted callback's body, and the main loop's
// sleep. Each prints the node's own progress and error lines on the streams it is given.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/block.h"
#include "core/chain_params.h"
#include "core/types.h"
#include "core/validation_code.h"
#include "node/chain/block_acceptance.h"
#include "node/p2p/network_endpoint.h"
#include "node/rpc/node_context.h"
#include "node/rpc/node_options.h"

namespace tovu {

class ChainState;
class ChainStore;

// Opens the store on the data directory and brings `chain` (built from `params`, with no block yet) to the
// stored tip, or writes the genesis block into a store that is provably empty. A recovery checks through the
// chain's verification pool, printing a progress line about every 5 seconds and the time it took. False after
// printing the failure's error lines to `err`; the store may be left open, and the caller tears it down.
bool LoadNodeChain(const std::string& dataDir, bool checkpointSkipSigs, const ChainParams& params, ChainStore& store,
                   ChainState& chain, std::ostream& out, std::ostream& err);

// The line that ends a recovery of the stored chain: "recovering chain: done in " and the time in seconds with one
// decimal.
std::string RecoveryDoneLine(int64_t elapsedNs);

// The built-in seed endpoints; this build has none.
std::vector<NetworkEndpoint> BuiltinSeedEndpoints();

// The configured peers, then, when seeds are on, connect mode is off and the node runs the launched main
// network, each built-in seed that is not already listed (same host text and port).
std::vector<NetworkEndpoint> NodePeerList(const NodeOptions& options, bool launchedMainnet,
                                          const std::vector<NetworkEndpoint>& builtinSeeds);

// Told of a block that became the tip while the node is near the network's tip; called with the chain mutex held.
using NewTipCallback = std::function<void(const Hash256& tipHash, uint64_t tipHeight)>;

// Body of the block-accepted callback for peers' blocks; the caller holds the chain mutex. Accepts the block
// into the store at the current time; when it became the tip and the node is near the network's tip, prints
// the "accepted P2P block" line to `out` and calls `onNewTip` (which may be empty). A refused block gets its
// RefusedBlockLine on `err`. `serialized`, when not empty, is the block's serialisation, stored as it is.
AcceptBlockResult OnBlockAccepted(const NodeContext& node, const Block& block, const NewTipCallback& onNewTip,
                                  std::ostream& out, std::ostream& err, ByteSpan serialized = {});

// The log line of a block that a rule refused, from `source` ("P2P" or "submitted"): its hash and the rule's
// validation code.
std::string RefusedBlockLine(std::string_view source, const Hash256& hash, ValidationCode refusal);

// The second line of a listener that could not start on `port` with errno `error`: "cause: " and the reason.
std::string ListenerFailureCause(uint16_t port, int error);

// Writes the line and its line feed as one piece: on an unbuffered stream a reader of the pipe never sees half a
// line, and other threads' lines cannot cut into it.
void WriteLine(std::ostream& out, std::string_view line);

// Sleeps whole seconds, resuming after an early wake; 0 or less returns at once.
void SleepSeconds(int64_t seconds);

}  // namespace tovu
