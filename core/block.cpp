#include "core/block.h"

#include <utility>

#include "core/bytes.h"

namespace tovu {

namespace {
constexpr uint64_t kMinBlockTransactionBytes = 1;

void AppendBlockHeader(const BlockHeader& h, Bytes& out) {
    WriteU32(out, h.version);
    WriteHash256(out, h.previousBlockHash);
    WriteHash256(out, h.merkleRoot);
    WriteU64(out, h.time);
    WriteU32(out, h.bits);
    WriteU64(out, h.nonce);
    WriteU8(out, h.mergeMiningFormat);
    WriteHash256(out, h.mergeMiningCommitment);
}

// With n entries below the maximum, the index must address a leaf of a tree of depth n.
bool BranchIndexFits(uint64_t branchIndex, uint64_t branchSize) {
    return branchSize >= kMaxExtensionBranch || (branchIndex >> branchSize) == 0;
}

bool ExtensionWithinLimits(const BlockExtension& e) {
    return e.version == 1 && e.bytesA.size() <= kMaxExtensionBytesA && e.bytesB.size() <= kMaxExtensionBytesB &&
           e.bytesC.size() <= kMaxExtensionBytesC && e.bytesD.size() <= kMaxExtensionBytesD &&
           e.branch.size() <= kMaxExtensionBranch && BranchIndexFits(e.branchIndex, e.branch.size());
}
}  // namespace

Bytes SerializeBlockHeader(const BlockHeader& header) {
    Bytes out;
    out.reserve(kBlockHeaderBytes);
    AppendBlockHeader(header, out);
    return out;
}

Bytes SerializeBlockExtension(const BlockExtension& e) {
    Bytes out;
    if (!ExtensionWithinLimits(e)) return out;
    WriteU8(out, e.version);
    WriteU32(out, e.wordA);
    WriteU32(out, e.wordB);
    WriteBytes(out, e.bytesA);
    WriteBytes(out, e.bytesB);
    WriteBytes(out, e.bytesC);
    WriteHash256(out, e.childPrecommitment);
    WriteCompactSize(out, e.branch.size());
    for (const Hash256& h : e.branch) WriteHash256(out, h);
    WriteU64(out, e.branchIndex);
    WriteBytes(out, e.bytesD);
    return out;
}

Bytes SerializeBlock(const Block& block) {
    Bytes out;
    AppendBlockHeader(block.header, out);
    const uint8_t format = block.header.mergeMiningFormat;
    if (format == 1) {
        const Bytes extension = SerializeBlockExtension(block.extension);
        if (extension.empty()) return {};
        out.insert(out.end(), extension.begin(), extension.end());
    } else if (format != 0 || block.extension.HasContent()) {
        return {};
    }
    WriteCompactSize(out, block.transactions.size());
    for (const Transaction& tx : block.transactions) SerializeTransaction(tx, out);
    return out;
}

bool ByteReader::ReadBlockHeader(uint64_t& pos, BlockHeader& out) const {
    if (Remaining(pos) < kBlockHeaderBytes) return false;
    BlockHeader h;
    // The span is known to hold all 121 bytes, so the field reads cannot fail.
    ReadU32(pos, h.version);
    ReadHash256(pos, h.previousBlockHash);
    ReadHash256(pos, h.merkleRoot);
    ReadU64(pos, h.time);
    ReadU32(pos, h.bits);
    ReadU64(pos, h.nonce);
    ReadU8(pos, h.mergeMiningFormat);
    ReadHash256(pos, h.mergeMiningCommitment);
    if (h.mergeMiningFormat >= 2 || h.version != 1) return false;
    out = h;
    return true;
}

bool ByteReader::ReadBlockExtension(uint64_t& pos, BlockExtension& out) const {
    BlockExtension e;
    if (!ReadU8(pos, e.version) || e.version != 1) return false;
    if (!ReadU32(pos, e.wordA) || !ReadU32(pos, e.wordB)) return false;
    if (!ReadBytes(pos, e.bytesA, kMaxExtensionBytesA) || !ReadBytes(pos, e.bytesB, kMaxExtensionBytesB) ||
        !ReadBytes(pos, e.bytesC, kMaxExtensionBytesC)) {
        return false;
    }
    if (!ReadHash256(pos, e.childPrecommitment)) return false;
    uint64_t count;
    if (!ReadCompactSize(pos, count)) return false;
    if (count > kMaxExtensionBranch || Remaining(pos) / 32 < count) return false;
    e.branch.resize(count);
    for (Hash256& h : e.branch) ReadHash256(pos, h);
    if (!ReadU64(pos, e.branchIndex) || !BranchIndexFits(e.branchIndex, count)) return false;
    if (!ReadBytes(pos, e.bytesD, kMaxExtensionBytesD)) return false;
    out = std::move(e);
    return true;
}

bool ByteReader::ReadBlock(Block& out) const {
    if (Size() == 0 || Size() > kMaxBlockBytes) return false;
    Block block;
    uint64_t pos = 0;
    if (!ReadBlockHeader(pos, block.header)) return false;
    if (block.header.mergeMiningFormat == 1 && !ReadBlockExtension(pos, block.extension)) return false;
    uint64_t count;
    if (!ReadCompactSize(pos, count)) return false;
    if (count < 1 || count > kMaxBlockTransactions || Remaining(pos) / kMinBlockTransactionBytes < count) {
        return false;
    }
    block.transactions.resize(count);
    for (Transaction& tx : block.transactions) {
        if (!ReadTransaction(pos, tx)) return false;
    }
    if (pos != Size()) return false;
    out = std::move(block);
    return true;
}

}  // namespace tovu
