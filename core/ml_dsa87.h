#pragma once
// ML-DSA-87 key pairs and signatures over our post-quantum layer. Stateless: every call creates and releases
// its own scheme object.
#include <cstdint>

#include "core/secure_bytes.h"
#include "core/transaction.h"
#include "core/types.h"

namespace tovu {

// Both strings empty: the key generation failed.
struct SigningKeyPair {
    Bytes publicKey;        // 2592 bytes
    SecureBytes secretKey;  // 4896 bytes
};

// Empty signature bytes: the signing failed.
struct TypedSignature {
    uint8_t type = kSignatureTypeMlDsa87;
    Bytes signature;  // 4627 bytes
};

SigningKeyPair MlDsa87GenerateKeyPair();
// Signs with the empty context string; needs both keys of the pair at their exact sizes.
TypedSignature MlDsa87Sign(ByteSpan message, const SigningKeyPair& pair);
// False for any type but 1 and any key or signature length but the scheme's own, without calling the scheme.
bool MlDsa87Verify(ByteSpan message, const TypedSignature& signature, ByteSpan publicKey);

}  // namespace tovu
