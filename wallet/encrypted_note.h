#pragma once
// The wallet's ML-KEM-1024 key pair and the note sealed to it: at most 512 bytes encrypted with AES-256-GCM under a
// key that HKDF-SHA-256 derives from a fresh encapsulation to the recipient's public key.
#include <cstdint>

#include "core/secure_bytes.h"
#include "core/transaction.h"
#include "core/types.h"

namespace tovu {

inline constexpr size_t kMaxNotePlaintextBytes = 512;
inline constexpr size_t kNoteKeySize = 32;

// Both vectors empty: the generation failed.
struct KemKeyPair {
    Bytes publicKey;        // 1568 bytes
    SecureBytes secretKey;  // 3168 bytes
};

KemKeyPair MlKem1024KeyPair();
// Encapsulates to the public key and decapsulates with the secret key: true when both give the same secret.
bool CheckKemKeyPair(const KemKeyPair& pair);
bool CheckKemKeyPair(ByteSpan publicKey, ByteSpan secretKey);

// HKDF-SHA-256 of a 32-byte shared secret with the 1568-byte KEM ciphertext as info. Wrong input sizes leave `key`
// as it was; a failed derivation leaves it empty.
bool DeriveNoteKey(ByteSpan sharedSecret, ByteSpan kemCiphertext, SecureBytes& key);
void WipeSharedSecret(SecureBytes& secret);

// Seals up to 512 bytes to the recipient. On failure `note` is format 2, note version 1 with four empty fields.
bool EncryptNote(ByteSpan plaintext, ByteSpan recipientPublicKey, EncryptedNote& note);
// False for a note of another shape, a note to another key or a damaged note, with `plaintext` empty.
bool DecryptNote(const EncryptedNote& note, ByteSpan secretKey, Bytes& plaintext);

bool HasKemCiphertext(const Transaction& tx);

// The byte count the node's cargo surcharge applies to: 0 for a note without cargo, else its consensus length.
uint64_t NoteFeeBytes(const EncryptedNote& note);

}  // namespace tovu
