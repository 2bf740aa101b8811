/*
 * Wraps the core hex routines, adding an exact-length check whose bound keeps 2 * n from wrapping.
 */
#include "client/rpc/hex_text.h"

namespace tovu {

std::string BytesToHex(ByteSpan bytes) { return HexEncode(bytes); }

bool DecodeHexFixed(std::string_view text, size_t n, Bytes& out) {
    if (n > text.max_size() / 2 || text.size() != 2 * n) return false;
    return HexDecode(text, out);
}

}  // namespace tovu
