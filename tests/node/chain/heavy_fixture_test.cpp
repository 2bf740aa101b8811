// The main-network chain fixture: heavy blocks mined ahead of time at the genesis difficulty, connected here
// with every consensus rule on, the light-mode proof of work included.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/block.h"
#include "core/block_hash.h"
#include "core/bytes.h"
#include "core/chain_params.h"
#include "core/genesis.h"
#include "node/chain/block_acceptance.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"
#include "node/chain/mempool.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace tovu {
namespace {

// Reads one block from each line of hex. A bad line is reported without stopping the loop and
// still adds an entry, which keeps blocks.size() + 1 equal to the line number in later messages.
std::vector<Block> ReadHeavyBlocks() {
    std::vector<Block> blocks;
    for (const std::string& line : test::ReadTestDataLines("main-heavy-blocks.hex")) {
        Bytes bytes;
        EXPECT_TRUE(HexDecode(line, bytes)) << "line " << blocks.size() + 1 << " is not hex";
        Block block;
        EXPECT_TRUE(ByteReader(bytes).ReadBlock(block)) << "line " << blocks.size() + 1 << " is not a block";
        blocks.push_back(block);
    }
    return blocks;
}

TEST(HeavyFixture, ConnectsToTheMainGenesisWithEveryRuleAndLeavesTheEasiestTargetAfterFour) {
    const std::vector<Block> blocks = ReadHeavyBlocks();
    if (blocks.empty()) GTEST_SKIP() << "no heavy fixture blocks mined yet";

    const ChainParams& params = MainnetParams();
    ChainState chain(params);
    ASSERT_TRUE(chain.ConnectGenesis(BuildGenesisBlock(params)));
    test::TempDir dir;
    ChainStore store;
    ASSERT_TRUE(store.Open(dir.Sub("chain")));
    Hash256 genesis{};
    ASSERT_TRUE(chain.ActiveHashAt(0, genesis));
    Bytes undo;
    // The undo bytes come from the chain, so the genesis block must be connected there before it
    // can be written to the store.
    ASSERT_TRUE(chain.BlockUndoBytes(genesis, undo));
    ASSERT_TRUE(store.PersistGenesis(genesis, SerializeBlock(BuildGenesisBlock(params)), undo));
    Mempool mempool(kNodeMempoolLimits);

    // The real clock serves as the current time, since the blocks were mined earlier and carry
    // their own timestamps.
    const uint64_t now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE("height " + std::to_string(i + 1));
        // Each block builds on the one before, so the first refusal ends the test instead of
        // failing at every later height.
        ASSERT_EQ(store.AcceptBlock(chain, mempool, blocks[i], now), AcceptBlockResult::Connected);
        EXPECT_EQ(chain.TipHeight(), i + 1);
        EXPECT_EQ(chain.TipHash(), BlockHash(blocks[i]));
    }
    // The bits are those required after the last fixture block, so a file with more than four
    // blocks must still end on this value; with fewer than four the check is not made.
    if (blocks.size() >= 4) {
        NextBlockContext next;
        ASSERT_TRUE(chain.GetNextBlockContext(next));
        EXPECT_EQ(next.requiredBits, 0x1f00ffffu);
    }
}

}  // namespace
}  // namespace tovu
