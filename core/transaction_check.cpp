/*
 * Tests one transaction by itself and then against the coins it spends. CheckTransaction settles
 * version and signature type and hands on to CheckTransactionBody; CheckCoinbase is a separate
 * path, since a coinbase has no key, signature or real input. CheckTransactionInputs looks at
 * coins, ownership and sums only, so an ordinary spend needs both it and the body check. No state
 * is kept between calls.
 */
#include "core/transaction_check.h"

#include <algorithm>
#include <optional>
#include <set>

#include "core/amount.h"
#include "core/cargo_fee.h"
#include "core/genesis.h"
#include "core/hash.h"
#include "core/transaction.h"
#include "core/transaction_signature.h"

namespace tovu {

namespace {
constexpr uint8_t kSignatureTypeReserved = 2;
constexpr size_t kOwnershipScriptBytes = 32;
constexpr uint32_t kNullIndex = 0xffffffff;
constexpr size_t kMinGenesisTextScript = 2;
constexpr size_t kMaxGenesisTextScript = 256;

// Without cargo only the format is tested. With cargo, a wrong format or field length gives
// BadCargo before the ciphertext length is looked at.
ValidationCode CheckCargoShape(const Transaction& tx) {
    const EncryptedNote& note = tx.cargo;
    if (!HasCargo(tx)) {
        return note.format == kNoteFormatNone ? ValidationCode::Valid : ValidationCode::UnsupportedVersion;
    }
    // The three kMax limits serve as exact lengths here: a nonce of 11 bytes fails just as one of
    // 13 does.
    if (note.format != kNoteFormatMlKem1024 || note.noteVersion != 1 ||
        note.kemCiphertext.size() != kMaxNoteKemCiphertextBytes || note.nonce.size() != kMaxNoteNonceBytes ||
        note.tag.size() != kMaxNoteTagBytes) {
        return ValidationCode::BadCargo;
    }
    if (note.ciphertext.size() > kMaxNoteCiphertextBytes) return ValidationCode::SizeLimit;
    return ValidationCode::Valid;
}

// Genesis outputs are unspendable markers: any value sits on the bare 0x51 script, and a zero-value output may
// instead carry a text behind 0x6a, never one of the length of an ownership commitment.
bool IsGenesisOutputShape(const TxOutput& output) {
    const Bytes& script = output.script;
    // Both script forms test the length before script[0] is read, so an empty script is refused
    // without an access. A value of 5 passes on the one-byte script but fails with a text.
    if (script.size() == 1 && script[0] == kGenesisScript) return true;
    if (output.value != 0) return false;
    return script.size() >= kMinGenesisTextScript && script.size() <= kMaxGenesisTextScript &&
           script.size() != kOwnershipScriptBytes && script[0] == kGenesisTextMarker;
}
}  // namespace

ValidationCode CheckTransaction(const Transaction& tx, const ChainParams& params, bool verifySignatures) {
    if (tx.version != 1) return ValidationCode::UnsupportedVersion;
    if (tx.signatureType != kSignatureTypeMlDsa87 && tx.signatureType != kSignatureTypeReserved) {
        return ValidationCode::BadSignature;
    }
    if (tx.signatureType == kSignatureTypeReserved) return ValidationCode::FeatureNotActive;
    return CheckTransactionBody(tx, params, verifySignatures);
}

ValidationCode CheckTransactionBody(const Transaction& tx, const ChainParams& params, bool verifySignatures) {
    if (tx.inputs.size() > kMaxTxInputs || tx.outputs.size() > kMaxTxOutputs) return ValidationCode::SizeLimit;
    if (tx.outputs.empty()) return ValidationCode::BadAmounts;
    for (const TxOutput& output : tx.outputs) {
        if (output.value > MAX_MONEY) return ValidationCode::BadAmounts;
        if (output.script.size() != kOwnershipScriptBytes) return ValidationCode::BadOwnership;
    }
    if (const ValidationCode cargo = CheckCargoShape(tx); cargo != ValidationCode::Valid) return cargo;
    if (tx.publicKey.empty() || tx.signature.empty()) return ValidationCode::BadSignature;
    // The costly verification comes after the cheap field tests; skipping it leaves all other
    // rules in force.
    if (verifySignatures && !VerifyTransactionSignature(tx, params)) return ValidationCode::BadSignature;
    if (SerializeTransaction(tx).size() > kMaxTransactionBytes) return ValidationCode::SizeLimit;
    return ValidationCode::Valid;
}

ValidationCode CheckCoinbase(const Transaction& tx, uint64_t height) {
    if (tx.version != 1) return ValidationCode::UnsupportedVersion;
    if (tx.inputs.size() != 1) return ValidationCode::BadCoinbase;
    if (tx.outputs.size() > kMaxTxOutputs) return ValidationCode::SizeLimit;
    // The fee field holds the height, so the height is bounded like an amount; block 7 needs fee
    // 7.
    if (height > MAX_MONEY || tx.fee != height || tx.signatureType != kSignatureTypeMlDsa87) {
        return ValidationCode::BadCoinbase;
    }
    const TxInput& in = tx.inputs.front();
    if (in.prevTxid != Hash256{}) return ValidationCode::BadCoinbase;
    if (in.prevIndex != kNullIndex || in.sequence != kNullIndex || tx.outputs.empty() || !tx.publicKey.empty() ||
        !tx.signature.empty()) {
        return ValidationCode::BadCoinbase;
    }
    for (const TxOutput& output : tx.outputs) {
        if (output.value > MAX_MONEY) return ValidationCode::BadCoinbaseAmount;
        if (height > 0) {
            if (output.script.size() != kOwnershipScriptBytes) return ValidationCode::BadOwnership;
        } else if (!IsGenesisOutputShape(output)) {
            return ValidationCode::BadCoinbase;
        }
    }
    // Compared with a default note as a whole, so a noteVersion of 2 is refused even when all byte
    // fields are empty.
    if (!(tx.cargo == EncryptedNote{})) return ValidationCode::BadCargo;
    return ValidationCode::Valid;
}

bool IsValidCoinbase(const Transaction& tx, uint64_t height) {
    return CheckCoinbase(tx, height) == ValidationCode::Valid;
}

ValidationCode CheckTransactionInputs(const Transaction& tx, const CoinMap& coins, uint64_t spendHeight,
                                      uint64_t& fee) {
    if (tx.inputs.empty()) return ValidationCode::MissingInput;
    // Hashed on first need, so a transaction refused before any ownership test costs no hash.
    std::optional<Hash256> owner;
    std::set<OutPoint> seen;
    uint64_t inputSum = 0;
    for (const TxInput& in : tx.inputs) {
        const OutPoint outpoint{in.prevTxid, in.prevIndex};
        const auto it = coins.find(outpoint);
        // Looked up before the duplicate test, so a repeated outpoint without a coin is reported
        // as MissingInput, not as DuplicateSpend.
        if (it == coins.end()) return ValidationCode::MissingInput;
        if (!seen.insert(outpoint).second) return ValidationCode::DuplicateSpend;
        const Coin& coin = it->second;
        if (!owner) owner = ConsensusSha256Checked(tx.publicKey);
        // One key must own every input. The length test also keeps std::equal from reading past a
        // shorter script.
        if (coin.output.script.size() != owner->size() ||
            !std::equal(owner->begin(), owner->end(), coin.output.script.begin())) {
            return ValidationCode::BadOwnership;
        }
        // The first comparison keeps the unsigned subtraction from wrapping to a huge number of
        // confirmations. A coinbase coin of height 50 is refused at 149 (99 confirmations) and
        // accepted at 150 (100).
        if (coin.coinbase && (spendHeight < coin.height || spendHeight - coin.height < kCoinbaseMaturity)) {
            return ValidationCode::ImmatureCoinbase;
        }
        if (!AddMoney(inputSum, coin.output.value)) return ValidationCode::BadAmounts;
    }
    uint64_t outputSum = 0;
    for (const TxOutput& output : tx.outputs) {
        if (!AddMoney(outputSum, output.value)) return ValidationCode::BadAmounts;
    }
    // Refusing here keeps the subtraction below from wrapping. Inputs of 70 and outputs of 65 give
    // a fee of 5; equal sums give 0.
    if (outputSum > inputSum) return ValidationCode::BadAmounts;
    fee = inputSum - outputSum;
    return ValidationCode::Valid;
}

}  // namespace tovu
