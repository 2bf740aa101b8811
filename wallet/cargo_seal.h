#pragma once
// Sealing a packed cargo to the recipient's cargo key, ready to ride in a spend.
#include <string>

#include "core/transaction.h"
#include "core/types.h"

namespace tovu {

// Seals the payload (at most 512 bytes; an empty one too) to the 1568-byte ML-KEM-1024 public key, which must
// pass the key check of FIPS 203 (no packed coefficient at or above the modulus). On success
// `note` is replaced as a whole; on failure it is left as it was and `error` is "cargo is over 512 bytes",
// "cargo key is not an ML-KEM-1024 public key" or "cargo encryption failed", checked in that order.
bool EncryptCargo(ByteSpan payload, ByteSpan recipientPublicKey, EncryptedNote& note, std::string& error);

}  // namespace tovu
