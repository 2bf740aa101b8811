#include "node/rpc/node_startup.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "core/block_hash.h"
#include "core/genesis.h"
#include "core/platform/wall_clock.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"

namespace tovu {

namespace {

bool Fail(std::ostream& err, const char* line) {
    err << line << '\n';
    return false;
}

bool RefuseUnprovenDatabase(std::ostream& err) {
    err << "ERROR: persistent database state is missing, malformed, or unreadable\n";
    return Fail(err, "ERROR: refusing to initialize genesis without definitive empty-database proof");
}

bool LoadStoredChain(const ChainParams& params, ChainSchemaState marker, const Hash256& storedTip, ChainStore& store,
                     ChainState& chain, std::ostream& out, std::ostream& err) {
    out << "database contains persisted chain\n";
    out << "stored tip=" << HexEncode(storedTip) << '\n';
    if (marker == ChainSchemaState::Current) {
        if (!store.RecoverChain(params, storedTip, chain)) return Fail(err, "ERROR: persistent chain recovery failed");
    } else {
        out << "migrating legacy database to strict schema v1\n";
        const MigrationResult result = store.MigrateLegacyChain(params, storedTip, chain);
        if (result == MigrationResult::MapFull) err << "ERROR: LMDB map full during legacy migration\n";
        if (result != MigrationResult::Migrated) return Fail(err, "ERROR: persistent chain recovery failed");
    }
    out << "persistent chain recovered\n";
    return true;
}

bool WriteGenesis(const ChainParams& params, ChainStore& store, ChainState& chain, std::ostream& out,
                  std::ostream& err) {
    out << "database is empty; initializing genesis\n";
    const Block genesis = BuildGenesisBlock(params);
    const Hash256 hash = BlockHash(genesis);
    out << "computed genesis=" << HexEncode(hash) << '\n';
    out << "expected genesis=" << HexEncode(params.genesisHash) << '\n';
    if (hash != params.genesisHash) return Fail(err, "ERROR: constructed genesis hash does not match mainnet genesis");
    if (!chain.ConnectGenesis(genesis)) return Fail(err, "ERROR: genesis initialization failed");
    const Bytes bytes = SerializeBlock(genesis);
    Bytes undo;
    if (bytes.empty() || !chain.BlockUndoBytes(hash, undo) || !store.PersistGenesis(hash, bytes, undo)) {
        return Fail(err, "ERROR: failed to atomically persist genesis and tip");
    }
    out << "genesis persisted\n";
    return true;
}

}  // namespace

bool LoadNodeChain(const std::string& dataDir, bool checkpointSkipSigs, const ChainParams& params, ChainStore& store,
                   ChainState& chain, std::ostream& out, std::ostream& err) {
    out << "opening LMDB...\n";
    if (!store.Open(dataDir)) return Fail(err, "ERROR: failed to open LMDB");

    chain.SetCheckpointSkipSignatures(checkpointSkipSigs);
    if (checkpointSkipSigs) {
        const std::vector<Checkpoint>& checkpoints = chain.CheckpointList();
        if (checkpoints.empty()) {
            out << "checkpoint-skip-sigs requested but this chain has no checkpoints; ignored\n";
        } else {
            out << "checkpoint-skip-sigs ON: signatures are not verified for blocks up to height "
                << checkpoints.back().height << " (proof of work and all other rules still checked)\n";
        }
    }

    const ChainSchemaState marker = store.ReadSchemaState();
    if (marker != ChainSchemaState::Absent && marker != ChainSchemaState::Current) {
        return Fail(err, "ERROR: database schema marker is malformed, unsupported, or unreadable");
    }
    Hash256 storedTip{};
    const StoreReadResult tip = store.ReadTip(storedTip);
    const StoreReadResult blocks = store.ProbeBlocks();
    std::vector<StoreRecord> undoRecords;
    const StoreReadResult undo = store.ListUndo(undoRecords);
    const StoreContents contents = CombineProbeResults(tip, blocks);

    // Genesis is written only into a database proven empty in all three tables and without a marker.
    if (undo == StoreReadResult::Error || contents == StoreContents::Inconsistent ||
        (contents == StoreContents::Empty && (undo == StoreReadResult::Found || marker == ChainSchemaState::Current))) {
        return RefuseUnprovenDatabase(err);
    }
    const bool loaded = contents == StoreContents::ChainPresent
                            ? LoadStoredChain(params, marker, storedTip, store, chain, out, err)
                            : WriteGenesis(params, store, chain, out, err);
    if (!loaded) return false;

    out << "chain height=" << chain.TipHeight() << '\n';
    out << "chain tip=" << HexEncode(chain.TipHash()) << '\n';
    return true;
}

std::vector<NetworkEndpoint> BuiltinSeedEndpoints() { return {}; }

std::vector<NetworkEndpoint> NodePeerList(const NodeOptions& options, bool launchedMainnet,
                                          const std::vector<NetworkEndpoint>& builtinSeeds) {
    std::vector<NetworkEndpoint> peers = options.peers;
    if (!options.seeds || options.connectMode || !launchedMainnet) return peers;
    for (const NetworkEndpoint& seed : builtinSeeds) {
        if (seed.host.empty() || seed.port == 0) continue;
        const bool listed = std::any_of(peers.begin(), peers.end(), [&seed](const NetworkEndpoint& peer) {
            return peer.host == seed.host && peer.port == seed.port;
        });
        if (!listed) peers.push_back(seed);
    }
    return peers;
}

AcceptBlockResult OnBlockAccepted(const NodeContext& node, const Block& block, const NewTipCallback& onNewTip,
                                  std::ostream& out) {
    const AcceptBlockResult result = node.store->AcceptBlock(*node.chain, *node.mempool, block, WallClockSeconds());
    if (result != AcceptBlockResult::Connected) return result;
    const Hash256& tip = node.chain->TipHash();
    if (BlockHash(block) != tip) return result;
    const uint64_t height = node.chain->TipHeight();
    // Far behind the network, every block of the catch-up would print a line and wake the miners.
    if (node.network.isNearTip && !node.network.isNearTip(height)) return result;
    // One write, so lines of other threads cannot cut into it.
    out << ("accepted P2P block height=" + std::to_string(height) + " tip=" + HexEncode(tip) + "\n");
    if (onNewTip) onNewTip(tip, height);
    return result;
}

void SleepSeconds(int64_t seconds) {
    if (seconds <= 0) return;
    // sleep_until resumes after an early wake by itself.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::seconds(seconds));
}

}  // namespace tovu
