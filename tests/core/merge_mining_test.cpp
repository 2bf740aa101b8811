/*
 * Builds merge-mined blocks by hand and checks the two tagged hashes that tie a header to its
 * extension, then the verdict on good and damaged blocks. The precommitment hashes the header with
 * its commitment zeroed and is stored in the extension; the hash of the extension then becomes the
 * header's commitment. A block without such data is valid. A correct merge-mined one is reported
 * as not active until deployment 1 starts, and as bad from then on.
 */
#include "core/merge_mining.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>

#include "core/block.h"
#include "core/chain_params.h"
#include "core/deployment.h"
#include "core/hash.h"
#include "tests/support/fixtures.h"

namespace tovu {
namespace {

// Format, commitment and extension keep their defaults, which is what the check takes for a block
// without merge-mining data.
Block PlainBlock() {
    Block block;
    block.header.time = 1767225602;
    block.header.bits = 0x207fffff;
    block.header.nonce = 42;
    block.transactions.push_back(test::GenesisShapedCoinbase());
    return block;
}

// Format 1 with content and both hashes correct: everything a merge-mined block could get right.
Block WellFormedMergeMinedBlock() {
    Block block = PlainBlock();
    // The format comes first because the precommitment covers it; set later, it would make that
    // hash wrong.
    block.header.mergeMiningFormat = 1;
    block.extension.wordA = 7;
    block.extension.bytesA = {0xaa, 0xbb};
    // The order is fixed: the extension must hold its precommitment before it is hashed into the
    // header. Writing the commitment afterwards does not upset the precommitment, which treats
    // that field as zero, so the two hashes do not chase each other.
    block.extension.childPrecommitment = MergeMiningChildPrecommitment(block.header);
    block.header.mergeMiningCommitment = MergeMiningExtensionCommitment(block.extension);
    return block;
}

// The ASCII tag, one zero byte, then the payload.
Bytes TagThenZero(std::string_view tag, const Bytes& payload) {
    // The buffer starts as zeros and neither copy writes at index tag.size(), so the separator is
    // already in place.
    Bytes out(tag.size() + 1 + payload.size(), 0);
    std::copy(tag.begin(), tag.end(), out.begin());
    std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(tag.size() + 1));
    return out;
}

TEST(BlockExtension, HasContentWhenAnyFieldDiffersFromTheDefault) {
    EXPECT_FALSE(BlockExtension{}.HasContent());
    // One zero byte in a byte field, or one all-zero hash in the branch, is content: the length
    // counts, not the values. The precommitment is changed in its last byte, so a comparison has
    // to reach the end.
    const std::function<void(BlockExtension&)> changes[] = {
        [](BlockExtension& e) { e.version = 2; },
        [](BlockExtension& e) { e.wordA = 1; },
        [](BlockExtension& e) { e.wordB = 1; },
        [](BlockExtension& e) { e.bytesA = {0}; },
        [](BlockExtension& e) { e.bytesB = {0}; },
        [](BlockExtension& e) { e.bytesC = {0}; },
        [](BlockExtension& e) { e.childPrecommitment[31] = 1; },
        [](BlockExtension& e) { e.branch.push_back(Hash256{}); },
        [](BlockExtension& e) { e.branchIndex = 1; },
        [](BlockExtension& e) { e.bytesD = {0}; },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        // A fresh extension for each change, so that a field that is overlooked cannot hide behind
        // an earlier change.
        BlockExtension e;
        changes[i](e);
        EXPECT_TRUE(e.HasContent()) << "change " << i;
    }
}

TEST(MergeMiningHashes, ChildPrecommitmentHashesTheTaggedHeaderWithoutItsCommitment) {
    BlockHeader header = PlainBlock().header;
    header.mergeMiningFormat = 1;
    // A non-zero filler, so that hashing the header without blanking the commitment would give
    // another result.
    header.mergeMiningCommitment.fill(0x5c);

    BlockHeader zeroed = header;
    zeroed.mergeMiningCommitment = Hash256{};
    const Bytes preimage = TagThenZero("Tovu/merge-mining/child-precommitment/v1", SerializeBlockHeader(zeroed));
    // 40 bytes of tag, one zero byte and 121 bytes of header.
    ASSERT_EQ(preimage.size(), 162u);
    EXPECT_EQ(MergeMiningChildPrecommitment(header), ConsensusSha256(preimage));
}

TEST(MergeMiningHashes, ChildPrecommitmentIgnoresOnlyTheCommitment) {
    const BlockHeader header = WellFormedMergeMinedBlock().header;
    const Hash256 base = MergeMiningChildPrecommitment(header);

    BlockHeader otherCommitment = header;
    otherCommitment.mergeMiningCommitment[0] ^= 1;
    EXPECT_EQ(MergeMiningChildPrecommitment(otherCommitment), base);

    BlockHeader otherNonce = header;
    // The nonce is covered, so each new nonce needs a new precommitment and with it a new
    // commitment.
    ++otherNonce.nonce;
    EXPECT_NE(MergeMiningChildPrecommitment(otherNonce), base);

    BlockHeader otherFormat = header;
    otherFormat.mergeMiningFormat = 0;
    EXPECT_NE(MergeMiningChildPrecommitment(otherFormat), base);
}

TEST(MergeMiningHashes, ExtensionCommitmentHashesTheTaggedExtension) {
    const BlockExtension extension = WellFormedMergeMinedBlock().extension;
    // This tag differs from the precommitment's, which keeps the two kinds of hash apart even for
    // equal payloads.
    const Bytes preimage = TagThenZero("Tovu/merge-mining/v1", SerializeBlockExtension(extension));
    EXPECT_EQ(MergeMiningExtensionCommitment(extension), ConsensusSha256(preimage));
}

TEST(MergeMiningHashes, ExtensionCommitmentThrowsForAnExtensionThatDoesNotSerialise) {
    BlockExtension extension;
    // One byte over the limit is enough to stop serialisation, and the hash function then throws
    // instead of returning a value.
    extension.bytesA.assign(kMaxExtensionBytesA + 1, 0x01);
    EXPECT_THROW(MergeMiningExtensionCommitment(extension), HashFailure);
}

TEST(MergeMiningCommitment, RefusesEveryBlockWithMergeMiningData) {
    struct Case {
        const char* what;
        std::function<Block()> make;
        ValidationCode code;
    } cases[] = {
        {"plain block", PlainBlock, ValidationCode::Valid},
        {"plain block with one commitment byte",
         [] {
             Block b = PlainBlock();
             // The format is still the default, so this one byte is data that no format accounts
             // for.
             b.header.mergeMiningCommitment[17] = 1;
             return b;
         },
         ValidationCode::BadMergeMining},
        {"plain block with branch index 1",
         [] {
             Block b = PlainBlock();
             b.extension.branchIndex = 1;
             return b;
         },
         ValidationCode::BadMergeMining},
        {"format 2",
         [] {
             Block b = PlainBlock();
             b.header.mergeMiningFormat = 2;
             return b;
         },
         ValidationCode::BadMergeMining},
        {"format 1 with the default extension",
         [] {
             Block b = PlainBlock();
             b.header.mergeMiningFormat = 1;
             // The commitment fits the extension, so the refusal must come from the extension
             // itself.
             b.header.mergeMiningCommitment = MergeMiningExtensionCommitment(b.extension);
             return b;
         },
         ValidationCode::BadMergeMining},
        {"format 1, well formed", WellFormedMergeMinedBlock, ValidationCode::FeatureNotActive},
        {"format 1 with one child precommitment byte changed",
         [] {
             Block b = WellFormedMergeMinedBlock();
             b.extension.childPrecommitment[5] ^= 0x80;
             // Hashed again so that the header fits the altered extension; what remains wrong is
             // the precommitment against the header.
             b.header.mergeMiningCommitment = MergeMiningExtensionCommitment(b.extension);
             return b;
         },
         ValidationCode::BadMergeMining},
        {"format 1 with one commitment byte changed",
         [] {
             Block b = WellFormedMergeMinedBlock();
             // The reverse case: the precommitment ignores this field and stays right, so only the
             // commitment is wrong.
             b.header.mergeMiningCommitment[31] ^= 1;
             return b;
         },
         ValidationCode::BadMergeMining},
        {"format 1 with an extension that does not serialise",
         [] {
             Block b = WellFormedMergeMinedBlock();
             // Hashing this extension throws HashFailure, as tested above; the check has to answer
             // with a code all the same.
             b.extension.bytesA.assign(kMaxExtensionBytesA + 1, 0x01);
             return b;
         },
         ValidationCode::BadMergeMining},
    };
    for (const Case& c : cases) {
        // Deployment 1 is inactive here, yet damaged data gives BadMergeMining: FeatureNotActive
        // is kept for blocks whose data is correct.
        EXPECT_EQ(CheckMergeMiningCommitment(c.make(), 10, RegtestParams()), c.code) << c.what;
    }
}

TEST(MergeMiningCommitment, WellFormedDataIsNotActiveOnAnyNetworkAtAnyHeight) {
    const Block block = WellFormedMergeMinedBlock();
    for (const ChainParams* p : {&MainnetParams(), &PrelaunchMainnetParams(), &TestnetParams(), &RegtestParams()}) {
        for (uint64_t height : {uint64_t{0}, uint64_t{4}, uint64_t{262800}, kDeploymentNever}) {
            EXPECT_EQ(CheckMergeMiningCommitment(block, height, *p), ValidationCode::FeatureNotActive)
                << p->hrp << " height " << height;
        }
    }
}

TEST(MergeMiningCommitment, StaysRefusedWhenTheDeploymentIsActive) {
    // Only the start height of id 1 separates the two verdicts: the same block is not active at 99
    // and bad at 100, while a plain block passes.
    static constexpr Deployment kActiveFrom100[] = {{1, 1, 100, kDeploymentNever}};
    ChainParams p = RegtestParams();
    p.deployments = kActiveFrom100;
    p.deploymentCount = 1;
    const Block block = WellFormedMergeMinedBlock();
    EXPECT_EQ(CheckMergeMiningCommitment(block, 99, p), ValidationCode::FeatureNotActive);
    EXPECT_EQ(CheckMergeMiningCommitment(block, 100, p), ValidationCode::BadMergeMining);
    EXPECT_EQ(CheckMergeMiningCommitment(PlainBlock(), 100, p), ValidationCode::Valid);
}

}  // namespace
}  // namespace tovu
