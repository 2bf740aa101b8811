/*
 * Converts bytes to hex text and back, two digits a byte with the high half first. ParseHash256
 * adds the length rule and relies on HexDecode for the digits.
 */
#include "core/types.h"

namespace tovu {

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string HexEncode(ByteSpan bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return out;
}

bool HexDecode(std::string_view text, Bytes& out) {
    if (text.size() % 2 != 0) return false;
    // Decoded into a local, so a bad digit near the end cannot leave a half-written `out`.
    Bytes result(text.size() / 2);
    for (size_t i = 0; i < result.size(); ++i) {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // "a5" gives 10 and 5, thus 165.
        result[i] = static_cast<uint8_t>((hi << 4) | lo);
    }
    out = std::move(result);
    return true;
}

bool ParseHash256(std::string_view text, Hash256& out) {
    if (text.size() != 64) return false;
    Bytes bytes;
    if (!HexDecode(text, bytes)) return false;
    // 64 digits give exactly 32 bytes, which fill `out` without overrun.
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

}  // namespace tovu
