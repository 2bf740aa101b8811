#pragma once
// Consensus byte primitives: little-endian writers and the strict, bounds-checked ByteReader.
#include <cstdint>

#include "core/types.h"

namespace tovu {

struct EncryptedNote;
struct Transaction;
struct BlockHeader;
struct BlockExtension;
struct Block;

// Writers append to `out`; they never clear or rewrite what is already there.
void WriteU8(Bytes& out, uint8_t value);
void WriteU16(Bytes& out, uint16_t value);
void WriteU32(Bytes& out, uint32_t value);
void WriteU64(Bytes& out, uint64_t value);
// Canonical form: 1, 3, 5 or 9 bytes.
void WriteCompactSize(Bytes& out, uint64_t value);
// Bytes of the canonical form of `value`: 1 up to 252, 3 up to 65535, 5 up to 4294967295, else 9.
constexpr uint64_t CompactSizeLength(uint64_t value) {
    return value < 253 ? 1 : value <= 0xffff ? 3 : value <= 0xffffffff ? 5 : 9;
}
// Only the 3-, 5- or 9-byte forms; callers pass values of at least 253.
void WriteCompactSizeMultiByte(Bytes& out, uint64_t value);
// CompactSize length, then the bytes.
void WriteBytes(Bytes& out, ByteSpan bytes);
void WriteHash256(Bytes& out, const Hash256& hash);

// A read-only view of one byte span. It holds no position: position-taking reads get a u64 offset from the
// start of the span by reference and advance it only on success; after a false result the offset is
// meaningless and the whole parse must be abandoned. Object reads leave the caller's record untouched on false.
class ByteReader {
  public:
    explicit ByteReader(ByteSpan span) noexcept : begin_(span.data()), end_(span.data() + span.size()) {}
    ByteReader(const uint8_t* begin, const uint8_t* end) noexcept : begin_(begin), end_(end) {}

    uint64_t Size() const noexcept { return static_cast<uint64_t>(end_ - begin_); }
    ByteSpan Span() const noexcept { return ByteSpan(begin_, end_); }
    // Bytes at and after `pos`; 0 when `pos` is at or past the end.
    uint64_t Remaining(uint64_t pos) const noexcept { return pos < Size() ? Size() - pos : 0; }

    // Fixed-width fields, little-endian; false when fewer bytes than the width remain.
    bool ReadU8(uint64_t& pos, uint8_t& out) const;
    bool ReadU16(uint64_t& pos, uint16_t& out) const;
    bool ReadU32(uint64_t& pos, uint32_t& out) const;
    bool ReadU64(uint64_t& pos, uint64_t& out) const;
    bool ReadHash256(uint64_t& pos, Hash256& out) const;

    // Refuses truncated and non-canonical forms.
    bool ReadCompactSize(uint64_t& pos, uint64_t& value) const;
    // One length-prefixed string of at most `maxLength` bytes; the 9-byte length form is never accepted.
    // Replaces `out` on success, leaves it unchanged otherwise.
    bool ReadBytes(uint64_t& pos, Bytes& out, uint64_t maxLength) const;

    bool ReadEncryptedNote(uint64_t& pos, EncryptedNote& out) const;
    // Stops after the signature; trailing bytes are the caller's business.
    bool ReadTransaction(uint64_t& pos, Transaction& out) const;
    bool ReadBlockHeader(uint64_t& pos, BlockHeader& out) const;
    bool ReadBlockExtension(uint64_t& pos, BlockExtension& out) const;
    // Whole-span read: the span must be exactly one block.
    bool ReadBlock(Block& out) const;

  private:
    const uint8_t* begin_;
    const uint8_t* end_;
};

}  // namespace tovu
