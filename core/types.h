#pragma once
// Byte and hash types shared by every library.
#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovu {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

// 32 raw bytes in stored order; printed as 64 lower-case hex digits in that same order.
using Hash256 = std::array<uint8_t, 32>;

struct Hash256Hasher {
    size_t operator()(const Hash256& h) const noexcept {
        // The bytes are already uniformly distributed hash output.
        size_t v;
        static_assert(sizeof(v) <= sizeof(Hash256));
        __builtin_memcpy(&v, h.data(), sizeof(v));
        return v;
    }
};

// The unsigned byte order of two hashes (std::less's), compared eight bytes at a time: the ordered maps keyed by
// hashes are searched several times for every block.
inline std::strong_ordering CompareHashes(const Hash256& a, const Hash256& b) noexcept {
    for (size_t i = 0; i < a.size(); i += sizeof(uint64_t)) {
        uint64_t x;
        uint64_t y;
        __builtin_memcpy(&x, a.data() + i, sizeof(x));
        __builtin_memcpy(&y, b.data() + i, sizeof(y));
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                x = __builtin_bswap64(x);
                y = __builtin_bswap64(y);
            }
            return x <=> y;
        }
    }
    return std::strong_ordering::equal;
}

struct Hash256Order {
    bool operator()(const Hash256& a, const Hash256& b) const noexcept { return CompareHashes(a, b) < 0; }
};

// Lower-case hex of the bytes in order.
std::string HexEncode(ByteSpan bytes);
inline std::string HexEncode(const Hash256& h) { return HexEncode(ByteSpan(h.data(), h.size())); }

// Strict hex decoding: an even number of hex digits of either case, nothing else. False leaves `out` unchanged.
bool HexDecode(std::string_view text, Bytes& out);
// Exactly 64 hex digits into a Hash256 in stored order.
bool ParseHash256(std::string_view text, Hash256& out);

}  // namespace tovu
