#pragma once
// Block headers, merge-mining extensions and blocks, with their consensus byte form.
#include <cstdint>
#include <vector>

#include "core/transaction.h"
#include "core/types.h"

namespace tovu {

inline constexpr uint64_t kBlockHeaderBytes = 121;
inline constexpr uint64_t kMaxBlockBytes = 2097152;
inline constexpr uint64_t kMaxBlockTransactions = 10000;

inline constexpr uint64_t kMaxExtensionBytesA = 64;
inline constexpr uint64_t kMaxExtensionBytesB = 8192;
inline constexpr uint64_t kMaxExtensionBytesC = 65536;
inline constexpr uint64_t kMaxExtensionBytesD = 131072;
inline constexpr uint64_t kMaxExtensionBranch = 64;

struct BlockHeader {
    uint32_t version = 1;
    Hash256 previousBlockHash{};
    Hash256 merkleRoot{};
    uint64_t time = 0;
    uint32_t bits = 0;
    uint64_t nonce = 0;
    // 0: no merge mining; 1: a BlockExtension travels with the block.
    uint8_t mergeMiningFormat = 0;
    Hash256 mergeMiningCommitment{};

    friend bool operator==(const BlockHeader&, const BlockHeader&) = default;
};

// Merge-mining record. Only childPrecommitment has a meaning of its own; the rest is carried, limited and
// committed to. A default-constructed extension is the default extension.
struct BlockExtension {
    uint8_t version = 1;
    uint32_t wordA = 0;
    uint32_t wordB = 0;
    Bytes bytesA;
    Bytes bytesB;
    Bytes bytesC;
    Hash256 childPrecommitment{};
    std::vector<Hash256> branch;
    uint64_t branchIndex = 0;
    Bytes bytesD;

    // True when any field differs from the default extension.
    bool HasContent() const { return !(*this == BlockExtension{}); }

    friend bool operator==(const BlockExtension&, const BlockExtension&) = default;
};

struct Block {
    BlockHeader header;
    // The default extension whenever header.mergeMiningFormat is 0.
    BlockExtension extension;
    // The coinbase first.
    std::vector<Transaction> transactions;

    friend bool operator==(const Block&, const Block&) = default;
};

// Always 121 bytes.
Bytes SerializeBlockHeader(const BlockHeader& header);
// Empty when the record breaks a limit (a valid record is at least 54 bytes).
Bytes SerializeBlockExtension(const BlockExtension& extension);
// Empty when the extension cannot be written or does not fit the header's merge-mining format.
Bytes SerializeBlock(const Block& block);

}  // namespace tovu
