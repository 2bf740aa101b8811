/*
 * Brings the chain up from disk and supplies helpers for running the node. LoadNodeChain opens the
 * store, checks the schema marker, probes the tip, block and undo tables, and then either recovers
 * the stored chain or writes genesis. Each stage must succeed before the next begins; progress
 * goes to `out` and errors to `err`. The other functions explain a failed listener, assemble the
 * peer list, and pass a block from a peer to the store, announcing it when it becomes the tip.
 */
#include "node/rpc/node_startup.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "core/block_hash.h"
#include "core/genesis.h"
#include "core/platform/steady_clock.h"
#include "core/platform/wall_clock.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"

namespace tovu {

namespace {

// Five seconds in nanoseconds is above the 32-bit range, hence the 64-bit first factor.
constexpr int64_t kRecoveryProgressPeriodNs = int64_t{5} * 1000000000;

bool Fail(std::ostream& err, std::string_view line) {
    WriteLine(err, line);
    return false;
}

// The second line of a failed open: which of the usual causes it was, with the system's or LMDB's text.
std::string StoreOpenCause(const std::string& dataDir, const StoreOpenError& error) {
    switch (error.fault) {
        case StoreOpenFault::OwnerLockHeld:
            return "cause: another tovud holds the data directory " + dataDir + " (owner lock " + error.path + ": " +
                   error.detail + ")";
        case StoreOpenFault::Damaged:
            return "cause: the data file " + error.path + " is damaged (" + error.detail + ")";
        case StoreOpenFault::NotADirectory:
            return "cause: " + error.path + " is a file, not a directory (" + error.detail + ")";
        case StoreOpenFault::NotWritable:
            return "cause: " + error.path + " is not writable (" + error.detail + ")";
        // These two have no wording of their own and get the plain path and detail. Naming them
        // instead of using a default lets a compiler warn about a new fault without a case.
        case StoreOpenFault::None:
        case StoreOpenFault::Other:
            break;
    }
    return "cause: " + error.path + ": " + error.detail;
}

// Genesis written over a chain that merely failed to read could destroy it, so doubt ends the
// start-up here.
bool RefuseUnprovenDatabase(std::ostream& err) {
    WriteLine(err, "ERROR: persistent database state is missing, malformed, or unreadable");
    return Fail(err, "ERROR: refusing to initialize genesis without definitive empty-database proof");
}

// A line about every 5 seconds while stored blocks are checked, so that a long recovery is not silent.
CheckProgress RecoveryProgressLines(std::ostream& out) {
    // The timer lives in the closure and starts when it is made, so a recovery under 5 seconds
    // prints no progress. Lines come only from calls: with calls at 4.9, 5.2, 9 and 10.3 seconds,
    // those at 5.2 and 10.3 print. `out` must outlive the callback.
    return [&out, lastNs = SteadyNowNs()](uint64_t checked, uint64_t total) mutable {
        const int64_t now = SteadyNowNs();
        if (now - lastNs < kRecoveryProgressPeriodNs) return;
        lastNs = now;
        WriteLine(out, "recovering chain: " + std::to_string(checked) + " of " + std::to_string(total) +
                           " stored blocks checked");
    };
}

bool LoadStoredChain(const ChainParams& params, ChainSchemaState marker, const Hash256& storedTip, ChainStore& store,
                     ChainState& chain, std::ostream& out, std::ostream& err) {
    WriteLine(out, "database contains persisted chain");
    WriteLine(out, "stored tip=" + HexEncode(storedTip));
    const int64_t startNs = SteadyNowNs();
    // LoadNodeChain lets just Current and Absent through, so the other branch means a stored chain
    // without a marker, which is migrated.
    if (marker == ChainSchemaState::Current) {
        if (!store.RecoverChain(params, storedTip, chain, RecoveryProgressLines(out))) {
            return Fail(err, "ERROR: persistent chain recovery failed");
        }
    } else {
        WriteLine(out, "migrating legacy database to strict schema v1");
        const MigrationResult result = store.MigrateLegacyChain(params, storedTip, chain, RecoveryProgressLines(out));
        // A full map gets this line in addition to the general failure line that follows.
        if (result == MigrationResult::MapFull) WriteLine(err, "ERROR: LMDB map full during legacy migration");
        if (result != MigrationResult::Migrated) return Fail(err, "ERROR: persistent chain recovery failed");
    }
    WriteLine(out, RecoveryDoneLine(SteadyNowNs() - startNs));
    WriteLine(out, "persistent chain recovered");
    return true;
}

bool WriteGenesis(const ChainParams& params, ChainStore& store, ChainState& chain, std::ostream& out,
                  std::ostream& err) {
    WriteLine(out, "database is empty; initializing genesis");
    const Block genesis = BuildGenesisBlock(params);
    const Hash256 hash = BlockHash(genesis);
    WriteLine(out, "computed genesis=" + HexEncode(hash));
    WriteLine(out, "expected genesis=" + HexEncode(params.genesisHash));
    // Compared before anything is connected or stored, so a mismatch leaves both the chain and the
    // database without a genesis.
    if (hash != params.genesisHash) return Fail(err, "ERROR: constructed genesis hash does not match mainnet genesis");
    if (!chain.ConnectGenesis(genesis)) return Fail(err, "ERROR: genesis initialization failed");
    const Bytes bytes = SerializeBlock(genesis);
    Bytes undo;
    // The undo bytes come from the chain, so ConnectGenesis has to run first. If storing then
    // fails, the chain in memory has a genesis that the database lacks, and the false result must
    // stop the start-up.
    if (bytes.empty() || !chain.BlockUndoBytes(hash, undo) || !store.PersistGenesis(hash, bytes, undo)) {
        return Fail(err, "ERROR: failed to atomically persist genesis and tip");
    }
    WriteLine(out, "genesis persisted");
    return true;
}

}  // namespace

std::string RecoveryDoneLine(int64_t elapsedNs) {
    // Adding half a tenth of a second before dividing rounds to the nearest tenth: 1250000000 ns
    // becomes 13 tenths and prints "1.3". A negative time counts as zero.
    const int64_t tenths = (std::max<int64_t>(elapsedNs, 0) + 50000000) / 100000000;
    return "recovering chain: done in " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

void WriteLine(std::ostream& out, std::string_view line) {
    // The line and its line feed go out in one insertion; with two, another thread's text could
    // land between them.
    std::string text;
    text.reserve(line.size() + 1);
    text += line;
    text += '\n';
    out << text;
}

bool LoadNodeChain(const std::string& dataDir, bool checkpointSkipSigs, const ChainParams& params, ChainStore& store,
                   ChainState& chain, std::ostream& out, std::ostream& err) {
    WriteLine(out, "opening LMDB...");
    if (!store.Open(dataDir)) {
        WriteLine(err, "ERROR: failed to open LMDB");
        if (store.OpenError().fault != StoreOpenFault::None) WriteLine(err, StoreOpenCause(dataDir, store.OpenError()));
        return false;
    }

    // Has to precede the loading below, because recovery checks stored blocks with this same chain
    // object.
    chain.SetCheckpointSkipSignatures(checkpointSkipSigs);
    if (checkpointSkipSigs) {
        const std::vector<Checkpoint>& checkpoints = chain.CheckpointList();
        // Also guards the back() call below, which is undefined on an empty list.
        if (checkpoints.empty()) {
            WriteLine(out, "checkpoint-skip-sigs requested but this chain has no checkpoints; ignored");
        } else {
            WriteLine(out, "checkpoint-skip-sigs ON: signatures are not verified for blocks up to height " +
                               std::to_string(checkpoints.back().height) +
                               " (proof of work and all other rules still checked)");
        }
    }

    const ChainSchemaState marker = store.ReadSchemaState();
    // Absent is no error yet: it fits an empty database as well as a legacy one, and the probes
    // below decide which.
    if (marker != ChainSchemaState::Absent && marker != ChainSchemaState::Current) {
        return Fail(err, "ERROR: database schema marker is malformed, unsupported, or unreadable");
    }
    Hash256 storedTip{};
    const StoreReadResult tip = store.ReadTip(storedTip);
    const StoreReadResult blocks = store.ProbeBlocks();
    // Only whether there are undo records, and of the right shape: a long chain's records are not kept for that.
    const StoreReadResult undo = store.VisitUndo({});
    const StoreContents contents = CombineProbeResults(tip, blocks);

    // Genesis is written only into a database proven empty in all three tables and without a marker.
    if (undo == StoreReadResult::Error || contents == StoreContents::Inconsistent ||
        (contents == StoreContents::Empty && (undo == StoreReadResult::Found || marker == ChainSchemaState::Current))) {
        // Reached when the undo table cannot be read, when tip and blocks disagree, or when both
        // are empty but an undo record or a current marker remains. A present chain with no undo
        // records is not refused.
        return RefuseUnprovenDatabase(err);
    }
    // Anything but ChainPresent goes to WriteGenesis, which is right only because Inconsistent was
    // turned away above. A new StoreContents value needs its own handling here.
    const bool loaded = contents == StoreContents::ChainPresent
                            ? LoadStoredChain(params, marker, storedTip, store, chain, out, err)
                            : WriteGenesis(params, store, chain, out, err);
    if (!loaded) return false;

    WriteLine(out, "chain height=" + std::to_string(chain.TipHeight()));
    WriteLine(out, "chain tip=" + HexEncode(chain.TipHash()));
    return true;
}

// `error` is an errno value; the caller must save it before another call can change it.
std::string ListenerFailureCause(uint16_t port, int error) {
    const std::string text = std::system_category().message(error);
    if (error == EADDRINUSE) {
        return "cause: port " + std::to_string(port) + " is already in use by another program (" + text + ")";
    }
    if (error == EACCES || error == EPERM) {
        return "cause: this user may not listen on port " + std::to_string(port) + " (" + text + ")";
    }
    return "cause: " + text;
}

// With this empty list, NodePeerList returns just the configured peers.
std::vector<NetworkEndpoint> BuiltinSeedEndpoints() { return {}; }

std::vector<NetworkEndpoint> NodePeerList(const NodeOptions& options, bool launchedMainnet,
                                          const std::vector<NetworkEndpoint>& builtinSeeds) {
    std::vector<NetworkEndpoint> peers = options.peers;
    if (!options.seeds || options.connectMode || !launchedMainnet) return peers;
    // Configured peers stay first and seeds follow in order. The search covers seeds already
    // added, so a repeated seed is added once. Hosts compare as exact text: a name and its numeric
    // address count as two peers.
    for (const NetworkEndpoint& seed : builtinSeeds) {
        // An entry without a host or port cannot be dialled.
        if (seed.host.empty() || seed.port == 0) continue;
        const bool listed = std::any_of(peers.begin(), peers.end(), [&seed](const NetworkEndpoint& peer) {
            return peer.host == seed.host && peer.port == seed.port;
        });
        if (!listed) peers.push_back(seed);
    }
    return peers;
}

std::string RefusedBlockLine(std::string_view source, const Hash256& hash, ValidationCode refusal) {
    // Only an undo record that could not be written refuses a block without a rule.
    const std::string rule =
        refusal == ValidationCode::Valid ? std::string("undo record not written") : ValidationCodeText(refusal);
    return "refused " + std::string(source) + " block hash=" + HexEncode(hash) +
           " code=" + std::to_string(CodeValue(refusal)) + " (" + rule + ")";
}

AcceptBlockResult OnBlockAccepted(const NodeContext& node, const Block& block, const NewTipCallback& onNewTip,
                                  std::ostream& out, std::ostream& err, ByteSpan serialized) {
    // Starts as Valid, so a refusal for which the store names no rule reaches RefusedBlockLine as
    // Valid and gets the undo-record wording.
    ValidationCode refusal = ValidationCode::Valid;
    const AcceptBlockResult result =
        node.store->AcceptBlock(*node.chain, *node.mempool, block, serialized, WallClockSeconds(), &refusal);
    if (result == AcceptBlockResult::Invalid) WriteLine(err, RefusedBlockLine("P2P", BlockHash(block), refusal));
    if (result != AcceptBlockResult::Connected) return result;
    const Hash256& tip = node.chain->TipHash();
    // Only the block that is now the tip is announced, so the hash and height passed on belong to
    // it.
    if (BlockHash(block) != tip) return result;
    const uint64_t height = node.chain->TipHeight();
    // Far behind the network, every block of the catch-up would print a line and wake the miners.
    if (node.network.isNearTip && !node.network.isNearTip(height)) return result;
    WriteLine(out, "accepted P2P block height=" + std::to_string(height) + " tip=" + HexEncode(tip));
    if (onNewTip) onNewTip(tip, height);
    // The store's result is returned unchanged whether or not the tip was announced.
    return result;
}

void SleepSeconds(int64_t seconds) {
    // Zero and negative waits return at once.
    if (seconds <= 0) return;
    // sleep_until resumes after an early wake by itself.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
}

}  // namespace tovu
