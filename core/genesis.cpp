/*
 * Rebuilds a network's genesis block from its parameter record, so changing the coinbase layout or
 * a parameter used here changes the block's hash.
 */
#include "core/genesis.h"

#include "core/block_hash.h"

namespace tovu {

Transaction BuildGenesisCoinbase(const ChainParams& params) {
    Transaction tx;
    TxInput in;
    in.prevIndex = 0xffffffff;
    in.sequence = 0xffffffff;
    tx.inputs.push_back(in);
    tx.outputs.push_back(TxOutput{0, Bytes{kGenesisScript}});
    if (!params.genesisText.empty()) {
        Bytes script{kGenesisTextMarker};
        script.insert(script.end(), params.genesisText.begin(), params.genesisText.end());
        tx.outputs.push_back(TxOutput{0, std::move(script)});
    }
    return tx;
}

Block BuildGenesisBlock(const ChainParams& params) {
    Block block;
    block.transactions.push_back(BuildGenesisCoinbase(params));
    // The coinbase must already be in the list. As the only transaction, its full hash is the
    // root.
    block.header.merkleRoot = MerkleRoot(block.transactions);
    block.header.time = params.genesisTime;
    block.header.bits = params.genesisBits;
    block.header.nonce = params.genesisNonce;
    return block;
}

}  // namespace tovu
