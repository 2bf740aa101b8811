#pragma once
// AES-256-GCM as the wallet uses it: 32-byte key, 12-byte IV, 16-byte tag, no padding (the ciphertext is exactly as
// long as the plaintext). Shared by the wallet file, the encrypted note and cargo.
#include "core/secure_bytes.h"
#include "core/types.h"

namespace tovu {

inline constexpr size_t kAesGcmKeySize = 32;
inline constexpr size_t kAesGcmIvSize = 12;
inline constexpr size_t kAesGcmTagSize = 16;

// Replaces `ciphertext` and `tag` on success; leaves both untouched on failure.
bool AesGcmEncrypt(ByteSpan key, ByteSpan iv, ByteSpan aad, ByteSpan plaintext, Bytes& ciphertext, Bytes& tag);
// Verifies the tag; replaces `plaintext` on success and leaves it empty on failure (any partial output cleansed).
bool AesGcmDecrypt(ByteSpan key, ByteSpan iv, ByteSpan aad, ByteSpan ciphertext, ByteSpan tag, SecureBytes& plaintext);

}  // namespace tovu
