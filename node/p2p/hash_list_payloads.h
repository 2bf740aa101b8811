#pragma once
// Payloads that are lists of block hashes or txids: block locators, block inventories, and the getdata, txinv
// and gettx requests. Counts are u32 little-endian; every listed hash is non-zero and distinct.
#include <cstdint>
#include <span>
#include <vector>

#include "core/types.h"

namespace tovu {

inline constexpr uint64_t kMaxLocatorHashes = 64;
inline constexpr uint64_t kMaxInvHashes = 128;
inline constexpr uint64_t kMaxGetDataHashes = 16;
inline constexpr uint64_t kMaxTxInvHashes = 128;
inline constexpr uint64_t kMaxGetTxHashes = 32;

// Payload of getheaders and getblocks.
struct BlockLocator {
    // Newest first.
    std::vector<Hash256> hashes;
    // All zero: no stop.
    Hash256 stopHash{};

    friend bool operator==(const BlockLocator&, const BlockLocator&) = default;
};

// Payload of inv: the hashes that follow `anchor` on the sender's active chain, in chain order.
struct BlockInv {
    Hash256 anchor{};
    std::vector<Hash256> hashes;
    // 1 when further blocks follow the listed ones.
    uint8_t more = 0;

    friend bool operator==(const BlockInv&, const BlockInv&) = default;
};

// False for an empty list unless `allowEmpty`, more than `maxCount` hashes, a zero hash or a repeated hash.
bool ValidateHashList(std::span<const Hash256> hashes, uint64_t maxCount, bool allowEmpty);

// Writers refuse content that breaks the payload's rules and leave `out` empty then; otherwise they replace it
// with the payload. Readers take the whole payload and write their output only on success.
bool WriteLocator(const BlockLocator& locator, Bytes& out);
bool ReadLocator(ByteSpan payload, BlockLocator& out);

// Also refuses a zero anchor and `more` set on an empty list; the reader also refuses the anchor among the
// hashes.
bool WriteInv(const BlockInv& inv, Bytes& out);
bool ReadInv(ByteSpan payload, BlockInv& out);

bool WriteGetData(std::span<const Hash256> blockHashes, Bytes& out);
bool ReadGetData(ByteSpan payload, std::vector<Hash256>& out);

bool WriteTxInv(std::span<const Hash256> txids, Bytes& out);
bool ReadTxInv(ByteSpan payload, std::vector<Hash256>& out);

bool WriteGetTx(std::span<const Hash256> txids, Bytes& out);
bool ReadGetTx(ByteSpan payload, std::vector<Hash256>& out);

}  // namespace tovu
