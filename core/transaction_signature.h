#pragma once
// The one ML-DSA-87 signature of a transaction, which covers all its inputs and binds it to one network.
#include "core/types.h"

namespace tovu {

struct ChainParams;
struct Transaction;

// "Tovu/tx-sign/v1" and a zero byte, the network id (u32 little-endian), then the unsigned serialisation.
Bytes TransactionSigningPreimage(const Transaction& tx, const ChainParams& params);

// Signs with the transaction's own public key in place. The signature type is set to 1 before signing, so a
// failure (empty secret key or public key aside) leaves type 1 and the previous signature bytes. Does not check
// that the secret key belongs to the public key.
bool SignTransaction(Transaction& tx, ByteSpan secretKey, const ChainParams& params);
// Looks at key, signature and preimage only; which coins the key may spend is the input rule's business.
bool VerifyTransactionSignature(const Transaction& tx, const ChainParams& params);

}  // namespace tovu
