#include "core/merge_mining.h"

#include <string_view>

#include "core/block.h"
#include "core/chain_params.h"
#include "core/deployment.h"
#include "core/hash.h"

namespace tovu {

namespace {
constexpr std::string_view kChildPrecommitmentTag = "Tovu/merge-mining/child-precommitment/v1";
constexpr std::string_view kExtensionCommitmentTag = "Tovu/merge-mining/v1";

// The tag, one zero byte, then the payload.
Hash256 TaggedHash(std::string_view tag, const Bytes& payload) {
    Bytes preimage(tag.begin(), tag.end());
    preimage.push_back(0x00);
    preimage.insert(preimage.end(), payload.begin(), payload.end());
    return ConsensusSha256(preimage);
}

Hash256 ExtensionCommitment(const Bytes& serialised) { return TaggedHash(kExtensionCommitmentTag, serialised); }
}  // namespace

Hash256 MergeMiningChildPrecommitment(const BlockHeader& header) {
    BlockHeader copy = header;
    copy.mergeMiningCommitment = Hash256{};
    return TaggedHash(kChildPrecommitmentTag, SerializeBlockHeader(copy));
}

Hash256 MergeMiningExtensionCommitment(const BlockExtension& extension) {
    const Bytes serialised = SerializeBlockExtension(extension);
    if (serialised.empty()) throw HashFailure();
    return ExtensionCommitment(serialised);
}

ValidationCode CheckMergeMiningCommitment(const Block& block, uint64_t height, const ChainParams& params) {
    const BlockHeader& header = block.header;
    if (header.mergeMiningFormat >= 2) return ValidationCode::BadMergeMining;
    if (header.mergeMiningFormat == 0) {
        const bool clean = header.mergeMiningCommitment == Hash256{} && !block.extension.HasContent();
        return clean ? ValidationCode::Valid : ValidationCode::BadMergeMining;
    }
    const Bytes serialised = SerializeBlockExtension(block.extension);
    if (serialised.empty() || !block.extension.HasContent()) return ValidationCode::BadMergeMining;
    if (block.extension.childPrecommitment != MergeMiningChildPrecommitment(header)) {
        return ValidationCode::BadMergeMining;
    }
    if (header.mergeMiningCommitment != ExtensionCommitment(serialised)) return ValidationCode::BadMergeMining;
    // Well-formed merge-mining data is still refused: no rule for accepting it exists yet.
    return params.DeploymentState(kMergeMiningDeployment, height) == kDeploymentActive
               ? ValidationCode::BadMergeMining
               : ValidationCode::FeatureNotActive;
}

}  // namespace tovu
