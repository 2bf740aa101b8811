#pragma once
// The text a recipient publishes so that payers can seal cargo to it: "t71k" and the lower-case hex of the
// 1568-byte ML-KEM-1024 public key, 3140 characters in all.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/types.h"

namespace tovu {

inline constexpr std::string_view kCargoKeyPrefix = "t71k";
inline constexpr uint64_t kCargoKeyPublicKeyBytes = 1568;

// The text form of a key; `CargoKey` names that text. The length is not checked.
using CargoKey = std::string;

CargoKey FormatCargoKey(ByteSpan publicKey);

// Accepts the text with or without the prefix, in either hex case and broken by whitespace anywhere (a key
// pasted over several lines). True with exactly 1568 bytes in `out`; on false `out` is left as it was.
bool ParseCargoKey(std::string_view text, Bytes& out);

}  // namespace tovu
