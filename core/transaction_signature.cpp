/*
 * Builds the bytes a transaction's signature covers, and signs and verifies over them. Both
 * directions use the same preimage, which leaves the signature out, so it reads the same before
 * and after signing. The other serialised fields, the public key included, must be final before
 * SignTransaction, because a later change makes verification fail.
 */
#include "core/transaction_signature.h"

#include <string_view>

#include "core/bytes.h"
#include "core/chain_params.h"
#include "core/ml_dsa87.h"
#include "core/transaction.h"

namespace tovu {

namespace {
// 15 characters and the terminating zero byte.
constexpr std::string_view kSigningTag{"Tovu/tx-sign/v1", 16};
}  // namespace

Bytes TransactionSigningPreimage(const Transaction& tx, const ChainParams& params) {
    const Bytes unsignedTx = SerializeUnsignedTransaction(tx);
    Bytes out(kSigningTag.begin(), kSigningTag.end());
    out.reserve(kSigningTag.size() + 4 + unsignedTx.size());
    WriteU32(out, params.networkId);
    out.insert(out.end(), unsignedTx.begin(), unsignedTx.end());
    return out;
}

bool SignTransaction(Transaction& tx, ByteSpan secretKey, const ChainParams& params) {
    if (secretKey.empty() || tx.publicKey.empty()) return false;
    SigningKeyPair pair{tx.publicKey, ToSecureBytes(secretKey)};
    // The type is part of the signed bytes.
    tx.signatureType = kSignatureTypeMlDsa87;
    TypedSignature signature = MlDsa87Sign(TransactionSigningPreimage(tx, params), pair);
    if (signature.signature.empty()) return false;
    tx.signatureType = signature.type;
    tx.signature = std::move(signature.signature);
    return true;
}

bool VerifyTransactionSignature(const Transaction& tx, const ChainParams& params) {
    // Cheap refusals come first, so no preimage is serialised for a missing key, a missing
    // signature or a type other than 1.
    if (tx.publicKey.empty() || tx.signature.empty() || tx.signatureType != kSignatureTypeMlDsa87) return false;
    const TypedSignature signature{kSignatureTypeMlDsa87, tx.signature};
    return MlDsa87Verify(TransactionSigningPreimage(tx, params), signature, tx.publicKey);
}

}  // namespace tovu
