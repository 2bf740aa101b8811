#pragma once
// The hex forms every client program writes and reads: lower-case encoding, and decoding of an exact length.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/types.h"

namespace tovu {

// Two lower-case digits per byte, high half first, in byte order.
std::string BytesToHex(ByteSpan bytes);

// Exactly 2n digits of either case into n bytes. Only on success is `out` replaced; n = 0 with an empty text gives
// an empty vector.
bool DecodeHexFixed(std::string_view text, size_t n, Bytes& out);

}  // namespace tovu
