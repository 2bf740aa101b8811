#pragma once
// Consensus SHA-256 (one pass, never doubled) and the transaction hashes built on it.
#include <stdexcept>

#include "core/types.h"

namespace tovu {

struct Transaction;

// The cryptographic library could not compute a digest. Never a verdict on the data.
class HashFailure : public std::runtime_error {
  public:
    HashFailure();
};

// Throws HashFailure.
Hash256 ConsensusSha256(ByteSpan bytes);
// Same behaviour as ConsensusSha256; the entry point of addresses, input ownership and RPC.
Hash256 ConsensusSha256Checked(ByteSpan bytes);
// False (and `out` untouched) instead of throwing.
bool TryConsensusSha256(ByteSpan bytes, Hash256& out);
// SHA-256 of the 64 bytes a || b; a merkle node with a on the left. Throws HashFailure.
Hash256 ConsensusSha256Pair(const Hash256& a, const Hash256& b);

// Transaction id: hash of the unsigned form, so the signature bytes are not covered. Throws HashFailure.
Hash256 ComputeTxid(const Transaction& tx);
// Merkle leaf: hash of the full form, signature included. Throws HashFailure.
Hash256 ComputeFullTxHash(const Transaction& tx);

}  // namespace tovu
