#include "node/rpc/active_block.h"

#include "core/bytes.h"
#include "node/chain/chain_state.h"
#include "node/chain/chain_store.h"

namespace tovu {

bool ReadActiveBlock(const NodeContext& node, const Hash256& hash, Block& block, Bytes& bytes, uint64_t& height) {
    return node.chain->ActiveHeightOf(hash, height) && node.store->ReadBlock(hash, bytes) &&
           ByteReader(bytes).ReadBlock(block);
}

}  // namespace tovu
