/*
 * Rebuilds each network's genesis block from its ChainParams and compares the coinbase, merkle
 * root, header, block hash and proof of work with the recorded values. The block hash and the
 * proof-of-work hash are two different results: the second also depends on the network chosen
 * through SetPowNetwork, which therefore has to run before a header is hashed.
 */
#include "core/genesis.h"

#include <gtest/gtest.h>

#include "core/block_hash.h"
#include "core/hash.h"
#include "core/pow.h"
#include "tests/support/hex.h"

namespace tovu {
namespace {

using test::HashHex;

const ChainParams* const kRecords[] = {&MainnetParams(), &PrelaunchMainnetParams(), &TestnetParams(), &RegtestParams()};

TEST(GenesisBlock, CoinbaseCarriesTheGenesisTextOnlyOnTheLaunchedMainNetwork) {
    const Transaction main = BuildGenesisCoinbase(MainnetParams());
    ASSERT_EQ(main.outputs.size(), 2u);
    EXPECT_EQ(main.outputs[0].script, Bytes{0x51});
    const Bytes& text = main.outputs[1].script;
    // One leading 0x6a byte and 118 bytes of text, with no length byte between them.
    ASSERT_EQ(text.size(), 119u);
    EXPECT_EQ(text[0], 0x6a);
    EXPECT_EQ(std::string(text.begin() + 1, text.end()), MainnetParams().genesisText);
    EXPECT_EQ(main.outputs[1].value, 0u);
    // This is 128 bytes more than the 194 of the other networks; 119 of them are the script of the
    // second output.
    EXPECT_EQ(SerializeBlock(BuildGenesisBlock(MainnetParams())).size(), 322u);

    for (const ChainParams* p : {&PrelaunchMainnetParams(), &TestnetParams(), &RegtestParams()}) {
        const Block block = BuildGenesisBlock(*p);
        ASSERT_EQ(block.transactions.size(), 1u);
        EXPECT_EQ(block.transactions[0].outputs.size(), 1u);
        // One expected root serves three networks, so their coinbases must be identical; their
        // headers are what sets them apart.
        EXPECT_EQ(block.header.merkleRoot, HashHex("c6eaa0681e8ddf9166cdcf4d4be1e117270ff6559a29f5cb43ecf6e7dbf8dc1f"));
        EXPECT_EQ(SerializeBlock(block).size(), 194u);
    }
}

TEST(GenesisBlock, HeaderHashesToTheRecordsGenesisHash) {
    for (const ChainParams* p : kRecords) {
        const Block block = BuildGenesisBlock(*p);
        // With a single transaction there is nothing to pair, and the root is that transaction's
        // full hash.
        EXPECT_EQ(block.header.merkleRoot, ComputeFullTxHash(block.transactions[0]));
        EXPECT_EQ(block.header.time, p->genesisTime);
        EXPECT_EQ(block.header.bits, p->genesisBits);
        EXPECT_EQ(block.header.nonce, p->genesisNonce);
        EXPECT_EQ(HexEncode(BlockHash(block)), HexEncode(p->genesisHash));
    }
    // The test networks' first nonces give the first published hashes; only their proof of work forced new ones.
    Block regtest = BuildGenesisBlock(RegtestParams());
    regtest.header.nonce = 8;
    EXPECT_EQ(HexEncode(BlockHash(regtest)), "a260b7192c40149c4b4891d1424418ce0f9e027a579181031fb5f6a56451f0f2");
    Block testnet = BuildGenesisBlock(TestnetParams());
    testnet.header.nonce = 26;
    EXPECT_EQ(HexEncode(BlockHash(testnet)), "afd8ec858ef92238272876136f58627d86f54215cc6da9122b60bfe400038aea");
}

TEST(MerkleRoot, PairsAnOddLastNodeWithItself) {
    std::vector<Transaction> txs(3);
    // Different fees give three different leaves, so a wrong order or a wrong partner changes the
    // root.
    for (size_t i = 0; i < txs.size(); ++i) txs[i].fee = i + 1;
    const Hash256 h0 = ComputeFullTxHash(txs[0]);
    const Hash256 h1 = ComputeFullTxHash(txs[1]);
    const Hash256 h2 = ComputeFullTxHash(txs[2]);
    EXPECT_EQ(MerkleRoot(txs), ConsensusSha256Pair(ConsensusSha256Pair(h0, h1), ConsensusSha256Pair(h2, h2)));
    // No transactions give the all-zero hash, not an error.
    EXPECT_EQ(MerkleRoot({}), Hash256{});

    // Leaves cover the signature, unlike the transaction id.
    std::vector<Transaction> resigned = txs;
    resigned[2].signature = {1};
    EXPECT_NE(MerkleRoot(resigned), MerkleRoot(txs));
}

// The one slow test: a light cache per key text and one RandomX hash per record.
TEST(GenesisProofOfWork, EveryGenesisHeaderMeetsItsTargetUnderItsNetworksKey) {
    // The chosen network outlives the test, so a destructor sets it back to Mainnet, also when
    // ASSERT_TRUE leaves the test early.
    struct ResetNetwork {
        ~ResetNetwork() { SetPowNetwork(NetworkType::Mainnet); }
    } reset;
    for (const ChainParams* p : kRecords) {
        SetPowNetwork(p->type);
        const Block block = BuildGenesisBlock(*p);
        Hash256 pow{};
        ASSERT_TRUE(ComputePowHash(block.header, pow)) << HexEncode(p->genesisHash);
        EXPECT_TRUE(CheckProofOfWorkHash(p->genesisBits, pow)) << HexEncode(p->genesisHash);
    }
}

}  // namespace
}  // namespace tovu
