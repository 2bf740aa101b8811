#pragma once
// The wallet file's bytes: a clear part with both public keys, then the two secret keys and the history sealed
// with AES-256-GCM under a scrypt key of the password, the clear part serving as associated data. The wallet's own
// integers and length prefixes are 64-bit big-endian.
#include <cstdint>
#include <string>

#include "core/secure_bytes.h"
#include "core/types.h"
#include "wallet/wallet_record.h"

namespace tovu {

inline constexpr char kWalletFileMagic[] = "T7WLT001";
inline constexpr uint8_t kWalletFileVersion = 3;
inline constexpr uint64_t kWalletMaxFileBytes = 262144;
inline constexpr uint64_t kWalletMaxCiphertextBytes = 196608;
inline constexpr size_t kWalletRecordBytes = 90;

// False when fewer than `count` bytes remain after `pos`; otherwise `out` becomes them and `pos` advances.
template <class Vector>
bool ReadFieldBytes(ByteSpan buffer, uint64_t& pos, uint64_t count, Vector& out) {
    if (pos > buffer.size() || buffer.size() - pos < count) return false;
    out.assign(buffer.begin() + static_cast<ptrdiff_t>(pos), buffer.begin() + static_cast<ptrdiff_t>(pos + count));
    pos += count;
    return true;
}

bool ReadBigEndian64(ByteSpan buffer, uint64_t& pos, uint64_t& value);

// An 8-byte big-endian length, then that many bytes, all inside the buffer.
template <class Vector>
bool ReadLengthPrefixed(ByteSpan buffer, uint64_t& pos, Vector& out) {
    uint64_t length = 0;
    return ReadBigEndian64(buffer, pos, length) && ReadFieldBytes(buffer, pos, length, out);
}

void AppendBigEndian64(Bytes& out, uint64_t value);
void AppendLengthPrefixed(Bytes& out, ByteSpan bytes);

// The four keys a file image seals; the history goes separately so that a caller can seal another list.
struct WalletKeyView {
    ByteSpan signingPublicKey;
    ByteSpan kemPublicKey;
    ByteSpan signingSecretKey;
    ByteSpan kemSecretKey;
};

// Builds a complete version-3 image with a fresh salt and nonce into `out` (replaced). False, with `out` untouched,
// for an empty key or password, more than 1000 records, a record the reader would refuse, or a library failure.
bool EncodeWalletFile(const WalletKeyView& keys, const WalletHistory& history, ByteSpan password, Bytes& out);

// What the clear layer of a file holds, every length already checked.
struct WalletFileOuter {
    uint8_t version = 0;
    Bytes salt;
    Bytes nonce;
    Bytes signingPublicKey;
    Bytes kemPublicKey;
    Bytes ciphertext;
    Bytes tag;
    uint64_t associatedDataLength = 0;
};

// Every check of the clear layer; needs no password. `outer` is replaced only on success.
bool ParseWalletFileOuter(ByteSpan file, WalletFileOuter& outer);

struct WalletFileSecrets {
    SecureBytes signingSecretKey;
    SecureBytes kemSecretKey;
    WalletHistory history;
};

// The clear layer, then decryption, the plaintext's layout and records, and the check that both secret keys
// belong to the file's public keys. A wrong password and a damaged file are not told apart. Outputs are replaced
// only on success.
bool OpenWalletFile(ByteSpan file, ByteSpan password, WalletFileOuter& outer, WalletFileSecrets& secrets);

// The whole file at `path` (a regular file of at most 262144 bytes); an empty file gives true and no bytes.
bool ReadWalletFileBytes(const std::string& path, Bytes& out);

}  // namespace tovu
