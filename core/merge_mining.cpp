#include "core/merge_mining.h"

#include "core/block.h"

namespace tovu {

// Stand-in until the merge-mining rules land: no deployment is active, so only blocks without merge mining pass.
ValidationCode CheckMergeMiningCommitment(const Block& block, uint64_t /*height*/, const ChainParams& /*params*/) {
    const BlockHeader& header = block.header;
    if (header.mergeMiningFormat == 0 && header.mergeMiningCommitment == Hash256{} &&
        block.extension == BlockExtension{}) {
        return ValidationCode::Valid;
    }
    return ValidationCode::BadMergeMining;
}

}  // namespace tovu
