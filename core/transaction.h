#pragma once
// Transactions, their cargo section and the outpoint key, with their consensus byte form.
#include <compare>
#include <cstdint>
#include <vector>

#include "core/types.h"

namespace tovu {

// Reader limits of the consensus form.
inline constexpr uint64_t kMaxTxInputs = 4096;
inline constexpr uint64_t kMaxTxOutputs = 4096;
inline constexpr uint64_t kMaxScriptBytes = 10240;
inline constexpr uint64_t kMaxPublicKeyBytes = 2592;
inline constexpr uint64_t kMaxSignatureBytes = 16224;
inline constexpr uint64_t kMaxNoteKemCiphertextBytes = 1568;
inline constexpr uint64_t kMaxNoteNonceBytes = 12;
inline constexpr uint64_t kMaxNoteTagBytes = 16;
inline constexpr uint64_t kMaxNoteCiphertextBytes = 512;

inline constexpr uint8_t kNoteFormatNone = 1;
inline constexpr uint8_t kNoteFormatMlKem1024 = 2;
inline constexpr uint8_t kSignatureTypeMlDsa87 = 1;

struct OutPoint {
    Hash256 txid{};
    uint32_t index = 0;

    // txid byte-wise in stored order, then index.
    friend std::strong_ordering operator<=>(const OutPoint& a, const OutPoint& b) noexcept {
        if (const std::strong_ordering txid = CompareHashes(a.txid, b.txid); txid != 0) return txid;
        return a.index <=> b.index;
    }
    friend bool operator==(const OutPoint&, const OutPoint&) = default;
};

struct TxInput {
    Hash256 prevTxid{};
    uint32_t prevIndex = 0;
    uint32_t sequence = 0xffffffff;

    friend bool operator==(const TxInput&, const TxInput&) = default;
};

struct TxOutput {
    uint64_t value = 0;
    Bytes script;

    friend bool operator==(const TxOutput&, const TxOutput&) = default;
};

struct EncryptedNote {
    uint8_t format = kNoteFormatNone;
    uint8_t noteVersion = 1;
    Bytes kemCiphertext;
    Bytes nonce;
    Bytes tag;
    Bytes ciphertext;

    friend bool operator==(const EncryptedNote&, const EncryptedNote&) = default;
};

struct Transaction {
    uint32_t version = 1;
    std::vector<TxInput> inputs;
    std::vector<TxOutput> outputs;
    // The declared fee; a coinbase carries its block height here.
    uint64_t fee = 0;
    EncryptedNote cargo;
    uint8_t signatureType = kSignatureTypeMlDsa87;
    Bytes publicKey;
    Bytes signature;

    friend bool operator==(const Transaction&, const Transaction&) = default;
};

Bytes SerializeTransaction(const Transaction& tx);
// Appends the full form to `out`.
void SerializeTransaction(const Transaction& tx, Bytes& out);
// The full form with the signature written as an empty string; what the txid and the signing preimage cover.
Bytes SerializeUnsignedTransaction(const Transaction& tx);
Bytes SerializeEncryptedNote(const EncryptedNote& note);

}  // namespace tovu
