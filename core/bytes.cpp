/*
 * Turns integers, hashes and byte strings into consensus bytes and back. Writers and readers
 * mirror each other in layers: fixed-width integers go through one little-endian template per
 * direction, CompactSize lengths are built on those, and byte strings on CompactSize. Reads
 * compare the wanted length with what remains before touching memory, and return false at the
 * first failure so that callers can chain them.
 */
#include "core/bytes.h"

#include <algorithm>

namespace tovu {

namespace {
template <typename T>
void WriteLittleEndian(Bytes& out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

template <typename T>
bool ReadFixed(const ByteReader& reader, uint64_t& pos, T& out) {
    // Tested before the pointer below is formed, since `pos` may lie past the end; Remaining then
    // gives 0.
    if (reader.Remaining(pos) < sizeof(T)) return false;
    const uint8_t* at = reader.Span().data() + pos;
    T value = 0;
    // Goes from the last byte down, so the first byte ends up lowest: bytes 34 12 give 0x12, then
    // 0x1234.
    for (size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | at[i]);
    out = value;
    pos += sizeof(T);
    return true;
}
}  // namespace

void WriteU8(Bytes& out, uint8_t value) { out.push_back(value); }
void WriteU16(Bytes& out, uint16_t value) { WriteLittleEndian(out, value); }
void WriteU32(Bytes& out, uint32_t value) { WriteLittleEndian(out, value); }
void WriteU64(Bytes& out, uint64_t value) { WriteLittleEndian(out, value); }

// The marker byte tells the width that follows: 253 is written as fd fd 00, and 65536 as fe 00 00
// 01 00.
void WriteCompactSizeMultiByte(Bytes& out, uint64_t value) {
    if (value < 0x10000) {
        out.push_back(253);
        WriteU16(out, static_cast<uint16_t>(value));
    } else if (value < 0x100000000ULL) {
        out.push_back(254);
        WriteU32(out, static_cast<uint32_t>(value));
    } else {
        out.push_back(255);
        WriteU64(out, value);
    }
}

void WriteCompactSize(Bytes& out, uint64_t value) {
    if (value < 253) {
        out.push_back(static_cast<uint8_t>(value));
    } else {
        WriteCompactSizeMultiByte(out, value);
    }
}

void WriteBytes(Bytes& out, ByteSpan bytes) {
    WriteCompactSize(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void WriteHash256(Bytes& out, const Hash256& hash) { out.insert(out.end(), hash.begin(), hash.end()); }

bool ByteReader::ReadU8(uint64_t& pos, uint8_t& out) const { return ReadFixed(*this, pos, out); }
bool ByteReader::ReadU16(uint64_t& pos, uint16_t& out) const { return ReadFixed(*this, pos, out); }
bool ByteReader::ReadU32(uint64_t& pos, uint32_t& out) const { return ReadFixed(*this, pos, out); }
bool ByteReader::ReadU64(uint64_t& pos, uint64_t& out) const { return ReadFixed(*this, pos, out); }

bool ByteReader::ReadHash256(uint64_t& pos, Hash256& out) const {
    if (Remaining(pos) < out.size()) return false;
    std::copy(begin_ + pos, begin_ + pos + out.size(), out.begin());
    pos += out.size();
    return true;
}

bool ByteReader::ReadCompactSize(uint64_t& pos, uint64_t& value) const {
    uint8_t first;
    if (!ReadU8(pos, first)) return false;
    if (first < 253) {
        value = first;
        return true;
    }
    if (first == 253) {
        uint16_t v;
        // A value that fits a shorter form is refused, so each number has one accepted encoding:
        // fd fc 00 (252) fails, fd fd 00 (253) passes. Without this, the same content could arrive
        // as different bytes.
        if (!ReadU16(pos, v) || v < 253) return false;
        value = v;
        return true;
    }
    if (first == 254) {
        uint32_t v;
        if (!ReadU32(pos, v) || v <= 0xffff) return false;
        value = v;
        return true;
    }
    uint64_t v;
    if (!ReadU64(pos, v) || v <= 0xffffffffULL) return false;
    value = v;
    return true;
}

bool ByteReader::ReadBytes(uint64_t& pos, Bytes& out, uint64_t maxLength) const {
    // Peeks at the length marker without moving `pos`. At the end of the span the peek is skipped
    // and ReadCompactSize gives the false.
    if (pos < Size() && begin_[pos] == 255) return false;
    uint64_t length;
    if (!ReadCompactSize(pos, length)) return false;
    // Compare with what is actually there before allocating anything.
    if (length > maxLength || length > Remaining(pos)) return false;
    out.assign(begin_ + pos, begin_ + pos + length);
    pos += length;
    return true;
}

}  // namespace tovu
