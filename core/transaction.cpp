/*
 * Writes transactions and encrypted notes to bytes and reads them back. Writer and reader walk the
 * fields in the same order, so a change to one needs the same change in the other. The signature
 * comes last, which lets the signed and unsigned forms share one body writer. The readers check
 * counts, sizes and ranges as they go and fill their output only when everything was accepted.
 */
#include "core/transaction.h"

#include <utility>

#include "core/amount.h"
#include "core/bytes.h"

namespace tovu {

namespace {
// Smallest encodings, used to bound declared counts by the bytes actually present.
constexpr uint64_t kMinInputBytes = 40;
// 8 value bytes plus 1 for the length of an empty script; an input is 32 + 4 + 4.
constexpr uint64_t kMinOutputBytes = 9;

void AppendEncryptedNote(const EncryptedNote& note, Bytes& out) {
    WriteU8(out, note.format);
    // The version byte exists only in this format; ReadEncryptedNote expects it under the same
    // condition.
    if (note.format == kNoteFormatMlKem1024) WriteU8(out, note.noteVersion);
    WriteBytes(out, note.kemCiphertext);
    WriteBytes(out, note.nonce);
    WriteBytes(out, note.tag);
    WriteBytes(out, note.ciphertext);
}

// Everything up to and including the public key.
void AppendTransactionBody(const Transaction& tx, Bytes& out) {
    WriteU32(out, tx.version);
    WriteCompactSize(out, tx.inputs.size());
    for (const TxInput& in : tx.inputs) {
        WriteHash256(out, in.prevTxid);
        WriteU32(out, in.prevIndex);
        WriteU32(out, in.sequence);
    }
    WriteCompactSize(out, tx.outputs.size());
    for (const TxOutput& o : tx.outputs) {
        WriteU64(out, o.value);
        WriteBytes(out, o.script);
    }
    WriteU64(out, tx.fee);
    AppendEncryptedNote(tx.cargo, out);
    WriteU8(out, tx.signatureType);
    WriteBytes(out, tx.publicKey);
}
}  // namespace

void SerializeTransaction(const Transaction& tx, Bytes& out) {
    AppendTransactionBody(tx, out);
    WriteBytes(out, tx.signature);
}

Bytes SerializeTransaction(const Transaction& tx) {
    Bytes out;
    SerializeTransaction(tx, out);
    return out;
}

Bytes SerializeUnsignedTransaction(const Transaction& tx) {
    Bytes out;
    AppendTransactionBody(tx, out);
    // A zero length stands where the signature would follow, so the result does not depend on
    // tx.signature.
    WriteCompactSize(out, 0);
    return out;
}

Bytes SerializeEncryptedNote(const EncryptedNote& note) {
    Bytes out;
    AppendEncryptedNote(note, out);
    return out;
}

bool ByteReader::ReadEncryptedNote(uint64_t& pos, EncryptedNote& out) const {
    EncryptedNote note;
    if (!ReadU8(pos, note.format)) return false;
    if (note.format == kNoteFormatMlKem1024) {
        uint8_t version;
        if (!ReadU8(pos, version) || version != 1) return false;
    } else if (note.format != kNoteFormatNone) {
        return false;
    }
    // The only version accepted above, and also the value given to a note without a version byte.
    note.noteVersion = 1;
    if (!ReadBytes(pos, note.kemCiphertext, kMaxNoteKemCiphertextBytes) ||
        !ReadBytes(pos, note.nonce, kMaxNoteNonceBytes) || !ReadBytes(pos, note.tag, kMaxNoteTagBytes) ||
        !ReadBytes(pos, note.ciphertext, kMaxNoteCiphertextBytes)) {
        return false;
    }
    // On failure `out` is untouched, but `pos` may already have moved past the fields read so far.
    out = std::move(note);
    return true;
}

bool ByteReader::ReadTransaction(uint64_t& pos, Transaction& out) const {
    Transaction tx;
    if (!ReadU32(pos, tx.version) || tx.version != 1) return false;

    uint64_t inputCount;
    if (!ReadCompactSize(pos, inputCount)) return false;
    // Checked before the resize, so a short input cannot demand a huge allocation. Dividing avoids
    // the overflow that multiplying the count could cause: with 100 bytes left, 100 / 40 = 2, so a
    // count of 3 is refused.
    if (inputCount > kMaxTxInputs || Remaining(pos) / kMinInputBytes < inputCount) return false;
    tx.inputs.resize(inputCount);
    for (TxInput& in : tx.inputs) {
        if (!ReadHash256(pos, in.prevTxid) || !ReadU32(pos, in.prevIndex) || !ReadU32(pos, in.sequence)) {
            return false;
        }
    }

    uint64_t outputCount;
    if (!ReadCompactSize(pos, outputCount)) return false;
    if (outputCount > kMaxTxOutputs || Remaining(pos) / kMinOutputBytes < outputCount) return false;
    tx.outputs.resize(outputCount);
    for (TxOutput& o : tx.outputs) {
        // Values of 2^63 and above are refused, so each value also fits a signed 64-bit integer.
        // MAX_MONEY is compared only with the fee here, not with the outputs.
        if (!ReadU64(pos, o.value) || (o.value >> 63) != 0) return false;
        if (!ReadBytes(pos, o.script, kMaxScriptBytes)) return false;
    }

    if (!ReadU64(pos, tx.fee) || tx.fee > MAX_MONEY) return false;
    if (!ReadEncryptedNote(pos, tx.cargo)) return false;
    if (!ReadU8(pos, tx.signatureType) || (tx.signatureType != 1 && tx.signatureType != 2)) return false;
    if (!ReadBytes(pos, tx.publicKey, kMaxPublicKeyBytes)) return false;
    // Bytes after the signature are not an error: `pos` is left behind it, so a caller can read on
    // from there or check for the end itself.
    if (!ReadBytes(pos, tx.signature, kMaxSignatureBytes)) return false;
    out = std::move(tx);
    return true;
}

}  // namespace tovu
