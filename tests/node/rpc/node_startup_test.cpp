// The node's start-up without the network: loading the chain from a fresh, a persisted, a legacy and a damaged
// store, the peer list with the built-in seeds, and the block-accepted callback.
#include "node/rpc/node_startup.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/block_hash.h"
#include "core/chain_params.h"
#include "core/genesis.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/verification_pool.h"
#include "tests/node/rpc/regtest_node.h"
#include "tests/support/node_output.h"
#include "tests/support/raw_lmdb.h"
#include "tests/support/regtest_chain.h"
#include "tests/support/regtest_store.h"
#include "tests/support/temp_dir.h"

namespace tovu {
namespace {

// Holds what a load left behind: both streams as text, and the tip and height, which are read from
// the chain even when the load failed.
struct LoadResult {
    bool ok = false;
    std::string out, err;
    Hash256 tip{};
    uint64_t height = 0;
};

// The node's own way: through a verification pool. The time of the recovery's last line reads as "T".
LoadResult Load(const std::string& dir, const ChainParams& params = RegtestParams(), bool skipSigs = false,
                std::vector<Checkpoint> checkpoints = {}) {
    // The store closes when Load returns. Tests that open the directory again afterwards depend on
    // this, because a directory that is still held is refused.
    ChainStore store;
    // Declared before the chain, which is given a pointer to it, so that the chain is destroyed
    // first.
    VerificationPool pool(2);
    ChainState chain(params, std::move(checkpoints));
    chain.UseVerificationPool(&pool);
    std::ostringstream out, err;
    LoadResult r;
    r.ok = LoadNodeChain(dir, skipSigs, params, store, chain, out, err);
    // The recovery time differs from run to run, so it is masked to let the output be compared as
    // a whole.
    r.out = test::WithRecoveryTimeMasked(out.str());
    r.err = err.str();
    r.tip = chain.TipHash();
    r.height = chain.TipHeight();
    return r;
}

const Hash256& RegtestGenesis() { return RegtestParams().genesisHash; }

// The two lines that end the output of a successful load.
std::string TipLines(uint64_t height, const Hash256& tip) {
    return "chain height=" + std::to_string(height) + "\nchain tip=" + HexEncode(tip) + "\n";
}

// Expected when the store is not empty but has no usable chain either. The second line says that
// genesis was not written in its place.
constexpr const char* kUnprovenLines =
    "ERROR: persistent database state is missing, malformed, or unreadable\n"
    "ERROR: refusing to initialize genesis without definitive empty-database proof\n";

TEST(LoadNodeChain, WritesGenesisIntoAFreshStoreAndRecoversItsChainLater) {
    test::TempDir tmp;
    const std::string dir = tmp.Sub("data");
    const std::string genesisHex = HexEncode(RegtestGenesis());

    const LoadResult fresh = Load(dir);
    ASSERT_TRUE(fresh.ok) << fresh.err;
    // The order of the lines is part of the check: the computed genesis is shown beside the
    // expected one before it is persisted, and the tip comes last.
    EXPECT_EQ(fresh.out, "opening LMDB...\ndatabase is empty; initializing genesis\ncomputed genesis=" + genesisHex +
                             "\nexpected genesis=" + genesisHex + "\ngenesis persisted\n" +
                             TipLines(0, RegtestGenesis()));
    EXPECT_EQ(fresh.err, "");

    // A block accepted later is part of the persisted chain.
    Block block;
    {
        // The inner scope closes this store before Load opens the same directory below. The new
        // chain starts at genesis, which the first load has already stored.
        ChainStore store;
        ChainState chain = test::NewRegtestChain();
        ASSERT_TRUE(store.Open(dir));
        block = test::MakeNextBlock(chain);
        ASSERT_EQ(store.AcceptBlock(chain, block, block.header.time), AcceptBlockResult::Connected);
    }
    // The second load takes the other path: it finds the stored tip, recovers the chain to height
    // 1 and does not initialize genesis again.
    const LoadResult again = Load(dir);
    ASSERT_TRUE(again.ok) << again.err;
    EXPECT_EQ(again.out,
              "opening LMDB...\ndatabase contains persisted chain\nstored tip=" + HexEncode(BlockHash(block)) +
                  "\nrecovering chain: done in T s\npersistent chain recovered\n" + TipLines(1, BlockHash(block)));
    EXPECT_EQ(again.tip, BlockHash(block));
}

TEST(LoadNodeChain, SecondOpenerOfTheDataDirectoryIsRefused) {
    test::TempDir tmp;
    const std::string dir = tmp.Sub("data");
    // Stays open during the load, so the owner lock in the directory is taken.
    ChainStore owner;
    ASSERT_TRUE(owner.Open(dir));
    const LoadResult second = Load(dir);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.out, "opening LMDB...\n");
    // The end of the message is the system's own text for a lock that cannot be had at once, as
    // Linux words it.
    EXPECT_EQ(second.err, "ERROR: failed to open LMDB\ncause: another tovud holds the data directory " + dir +
                              " (owner lock " + dir + "/.tovu-owner.lock: Resource temporarily unavailable)\n");
}

TEST(LoadNodeChain, RefusesToWriteGenesisWithoutProofThatTheStoreIsEmpty) {
    // These bytes also serve as the value in the undo case. They are no real undo record, but it
    // is the presence of a record that rules out an empty store.
    const Bytes genesisBlock = SerializeBlock(BuildGenesisBlock(RegtestParams()));
    const Bytes tipKey(kTipKey.begin(), kTipKey.end());
    const Bytes markerKey(kChainSchemaKey.begin(), kChainSchemaKey.end());
    struct Case {
        const char* name;
        // Changes a store that holds the genesis block, or (when `fromEmpty`) an empty one.
        bool fromEmpty;
        // A plain function pointer suffices because the lambdas capture nothing. What they need
        // comes as arguments, and those a case does not use stay unnamed.
        void (*damage)(const std::string& dir, const Bytes& block, const Bytes& tipKey, const Bytes& markerKey);
        std::string err;
    };
    // The first four stores hold a record whose counterpart is missing, such as a tip without its
    // block. Such a remnant shows that the store was used before, and a new genesis would cover up
    // the loss. The last two fail on the marker, which has its own message: one is too short, and
    // the other is refused although the genesis block and its tip are in place.
    const Case cases[] = {
        {"tip without blocks", true,
         [](const std::string& dir, const Bytes&, const Bytes& tip, const Bytes&) {
             test::RawPut(dir, kMetadataDbName, tip, RegtestGenesis());
         },
         kUnprovenLines},
        {"blocks without tip", false,
         [](const std::string& dir, const Bytes&, const Bytes& tip, const Bytes&) {
             test::RawDelete(dir, kMetadataDbName, tip);
         },
         kUnprovenLines},
        {"undo records only", true,
         [](const std::string& dir, const Bytes& block, const Bytes&, const Bytes&) {
             test::RawPut(dir, kUndoDbName, RegtestGenesis(), block);
         },
         kUnprovenLines},
        {"marker only", true,
         [](const std::string& dir, const Bytes&, const Bytes&, const Bytes& marker) {
             test::RawPut(dir, kMetadataDbName, marker, kChainSchemaMarker);
         },
         kUnprovenLines},
        {"malformed marker", true,
         [](const std::string& dir, const Bytes&, const Bytes&, const Bytes& marker) {
             test::RawPut(dir, kMetadataDbName, marker, Bytes{'T', '7'});
         },
         "ERROR: database schema marker is malformed, unsupported, or unreadable\n"},
        {"unsupported marker", false,
         [](const std::string& dir, const Bytes&, const Bytes&, const Bytes& marker) {
             test::RawPut(dir, kMetadataDbName, marker, Bytes{'T', '7', 'C', 'S', 2, 0, 0, 0});
         },
         "ERROR: database schema marker is malformed, unsupported, or unreadable\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const std::string dir = tmp.Sub("data");
        {
            // The scope closes the store, so that the raw change and the load each open the
            // directory on their own.
            ChainStore store;
            if (c.fromEmpty) {
                ASSERT_TRUE(store.Open(dir));
            } else {
                test::OpenWithGenesis(store, dir, test::NewRegtestChain());
            }
        }
        // Applied between two openings, so the load meets the damage as it would at a fresh start.
        c.damage(dir, genesisBlock, tipKey, markerKey);
        const LoadResult r = Load(dir);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, c.err);
        // The absence of this line shows that the load did not claim to have stored genesis.
        EXPECT_EQ(r.out.find("genesis persisted"), std::string::npos);
        // Cases that began with a genesis block cannot show whether one was written, so the block
        // table is probed for the others alone. Opening the store succeeds even with a malformed
        // marker: it is LoadNodeChain that refuses it.
        if (c.fromEmpty) {
            ChainStore store;
            ASSERT_TRUE(store.Open(dir));
            EXPECT_EQ(store.ProbeBlocks(), StoreReadResult::Absent) << "genesis was written";
        }
    }
}

TEST(LoadNodeChain, MigratesALegacyStoreToTheCurrentSchema) {
    const Bytes markerKey(kChainSchemaKey.begin(), kChainSchemaKey.end());
    test::TempDir tmp;
    const std::string dir = tmp.Sub("data");
    {
        ChainStore store;
        test::OpenWithGenesis(store, dir, test::NewRegtestChain());
    }
    // What an older node left: no marker and no undo records.
    test::RawDelete(dir, kMetadataDbName, markerKey);
    test::RawDelete(dir, kUndoDbName, RegtestGenesis());

    // Tip and block are intact, so a missing marker means a legacy store here and not a damaged
    // one. The migration line comes before the recovery.
    const LoadResult r = Load(dir);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.out, "opening LMDB...\ndatabase contains persisted chain\nstored tip=" + HexEncode(RegtestGenesis()) +
                         "\nmigrating legacy database to strict schema v1\nrecovering chain: done in T s\n"
                         "persistent chain recovered\n" +
                         TipLines(0, RegtestGenesis()));
    ChainStore store;
    ASSERT_TRUE(store.Open(dir));
    // The marker is back, so the next load will not migrate again.
    EXPECT_EQ(store.SchemaState(), ChainSchemaState::Current);
    test::ExpectStoreInvariants(store);
}

TEST(LoadNodeChain, RefusesAGenesisThatDoesNotMatchTheRecordAndWritesNothing) {
    test::TempDir tmp;
    const std::string dir = tmp.Sub("data");
    // Works on a copy and changes the expected hash alone. The genesis block is still built as
    // before, so its computed hash cannot match.
    ChainParams params = RegtestParams();
    params.genesisHash.fill(0x11);
    const LoadResult r = Load(dir, params);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "ERROR: constructed genesis hash does not match mainnet genesis\n");
    // The filler byte 0x11 prints as 64 ones, which shows that the expected value comes from the
    // parameters.
    EXPECT_NE(r.out.find("expected genesis=" + std::string(64, '1') + "\n"), std::string::npos) << r.out;
    ChainStore store;
    ASSERT_TRUE(store.Open(dir));
    // The comparison has to come before the write: after the refusal the store still holds no
    // block.
    EXPECT_EQ(store.ProbeBlocks(), StoreReadResult::Absent);
}

TEST(LoadNodeChain, CheckpointSkipSignaturesNamesTheLastCheckpointOrIsIgnored) {
    test::TempDir tmp;
    // Asking to skip signatures on a chain without checkpoints is no error. The request is
    // reported as ignored and the load goes on.
    const LoadResult none = Load(tmp.Sub("a"), RegtestParams(), true);
    ASSERT_TRUE(none.ok);
    EXPECT_NE(none.out.find("opening LMDB...\ncheckpoint-skip-sigs requested but this chain has no checkpoints; "
                            "ignored\ndatabase is empty"),
              std::string::npos)
        << none.out;

    // The heights are out of order on purpose: the message has to name 7, the highest, and not 3,
    // which stands last in the list.
    const std::vector<Checkpoint> checkpoints = {{7, Hash256{}, 0}, {3, Hash256{}, 0}};
    const LoadResult some = Load(tmp.Sub("b"), RegtestParams(), true, checkpoints);
    ASSERT_TRUE(some.ok);
    EXPECT_NE(some.out.find("checkpoint-skip-sigs ON: signatures are not verified for blocks up to height 7 (proof "
                            "of work and all other rules still checked)\n"),
              std::string::npos)
        << some.out;
    // With checkpoints but without the request, the output does not mention the option.
    EXPECT_EQ(Load(tmp.Sub("c"), RegtestParams(), false, checkpoints).out.find("checkpoint-skip-sigs"),
              std::string::npos);
}

TEST(NodePeerList, AddsBuiltinSeedsOnlyWhenAllowedAndNotListedAlready) {
    const NetworkEndpoint seed{"203.0.113.5", 51212};
    const NetworkEndpoint other{"198.51.100.7", 51212};
    // Of these three the first alone can be added. The other two have to be left out, the last
    // because port 0 cannot be dialled.
    const std::vector<NetworkEndpoint> seeds = {seed, NetworkEndpoint{"", 51212}, NetworkEndpoint{"192.0.2.1", 0}};
    NodeOptions options;
    options.peers = {other};
    const auto texts = [](const std::vector<NetworkEndpoint>& list) {
        std::vector<std::string> out;
        for (const NetworkEndpoint& e : list) out.push_back(e.ToString());
        return out;
    };
    using Texts = std::vector<std::string>;
    // The user's own peers come first and the built-in seeds follow.
    EXPECT_EQ(texts(NodePeerList(options, true, seeds)), (Texts{other.ToString(), seed.ToString()}));
    EXPECT_EQ(texts(NodePeerList(options, false, seeds)), Texts{other.ToString()});
    EXPECT_EQ(texts(NodePeerList(options, true, {})), Texts{other.ToString()});

    // Connect mode limits the node to the peers it was given, so seeds stay out even though they
    // are allowed. Turning seeds off in the options has the same effect.
    NodeOptions connect = options;
    connect.connectMode = true;
    EXPECT_EQ(texts(NodePeerList(connect, true, seeds)), Texts{other.ToString()});
    NodeOptions noSeeds = options;
    noSeeds.seeds = false;
    EXPECT_EQ(texts(NodePeerList(noSeeds, true, seeds)), Texts{other.ToString()});
    // A seed that the user has listed already is not added a second time.
    NodeOptions listed = options;
    listed.peers.push_back(seed);
    EXPECT_EQ(texts(NodePeerList(listed, true, seeds)), (Texts{other.ToString(), seed.ToString()}));
}

TEST(OnBlockAccepted, AnnouncesOnlyNewTipsNearTheNetworksTip) {
    test::RegtestNode node;
    std::vector<std::pair<Hash256, uint64_t>> notified;
    const NewTipCallback notify = [&notified](const Hash256& hash, uint64_t height) {
        notified.emplace_back(hash, height);
    };
    std::string refused;
    // Holds the chain mutex around the call, as the last case below does on its own. Both texts
    // are replaced on each call, so an expectation sees what the latest block wrote and nothing
    // older.
    const auto accept = [&](const Block& block, std::string& line) {
        std::ostringstream out, err;
        std::lock_guard lock(node.ChainMutex());
        const AcceptBlockResult result = OnBlockAccepted(node.Context(), block, notify, out, err);
        line = out.str();
        refused = err.str();
        return result;
    };
    const Hash256 genesis = node.Chain().TipHash();
    std::string line;

    // The first block needs a low hash, because the rival built later must have a larger one at
    // the same height.
    const Block first = test::InLowerHalf(
        [&](const Bytes& payout) { return test::MakeNextBlock(node.Chain(), {.payoutScript = payout}); });
    EXPECT_EQ(accept(first, line), AcceptBlockResult::Connected);
    EXPECT_EQ(line, "accepted P2P block height=1 tip=" + HexEncode(BlockHash(first)) + "\n");
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0], std::make_pair(BlockHash(first), uint64_t{1}));

    // The same block again changes nothing, so it brings neither a line nor a notification; the
    // count of one at the end confirms this.
    EXPECT_EQ(accept(first, line), AcceptBlockResult::AlreadyKnown);
    EXPECT_EQ(line, "");
    Block orphan = first;
    // With another parent hash the block has no known parent. That is not a broken rule, so
    // nothing goes to the error log.
    orphan.header.previousBlockHash.fill(0x66);
    EXPECT_EQ(accept(orphan, line), AcceptBlockResult::MissingParent);
    EXPECT_EQ(line, "");
    EXPECT_EQ(refused, "");

    // A refused block leaves its hash and the rule's code in the log.
    Block forged = test::MakeNextBlock(node.Chain());
    // The payout changes after the header was built, so the header keeps its merkle root and the
    // transactions no longer match it.
    forged.transactions[0].outputs[0].value += 1;
    EXPECT_EQ(accept(forged, line), AcceptBlockResult::Invalid);
    EXPECT_EQ(line, "");
    EXPECT_EQ(refused, "refused P2P block hash=" + HexEncode(BlockHash(forged)) +
                           " code=3 (merkle root differs from the transactions)\n");

    // Equal work with a larger hash stays on its side branch.
    const Block rival = test::RivalAbove(node.Chain(), genesis, BlockHash(first));
    // Connected is returned for a side-branch block too, so the result alone does not tell whether
    // the tip moved. An announcement has to depend on the tip itself.
    EXPECT_EQ(accept(rival, line), AcceptBlockResult::Connected);
    EXPECT_EQ(line, "");

    // During catch-up the tip moves silently.
    node.Network().nearTip = false;
    // Built on the first block, which is still the tip, so the chain reaches height 2 without a
    // line or a notification.
    const Block second = test::MakeNextBlock(node.Chain());
    EXPECT_EQ(accept(second, line), AcceptBlockResult::Connected);
    EXPECT_EQ(line, "");
    EXPECT_EQ(node.Chain().TipHash(), BlockHash(second));
    EXPECT_EQ(notified.size(), 1u);

    // Without a notifier the line is still printed.
    node.Network().nearTip = true;
    const Block third = test::MakeNextBlock(node.Chain());
    {
        std::ostringstream out, err;
        std::lock_guard lock(node.ChainMutex());
        // An empty callback has to be skipped and not called. The line for height 3 shows that
        // printing does not depend on it.
        EXPECT_EQ(OnBlockAccepted(node.Context(), third, NewTipCallback{}, out, err), AcceptBlockResult::Connected);
        EXPECT_EQ(out.str(), "accepted P2P block height=3 tip=" + HexEncode(BlockHash(third)) + "\n");
    }
}

}  // namespace
}  // namespace tovu
