#pragma once
// Small consensus records shared by the core tests.
#include <ostream>

#include "core/transaction.h"
#include "core/validation_code.h"

namespace tovu {

// Lets test failures show result codes as numbers.
inline void PrintTo(ValidationCode code, std::ostream* os) { *os << CodeValue(code); }

}  // namespace tovu

namespace tovu::test {

// The coinbase of a genesis block without genesis text: one null input, one zero-value output with script 51.
inline Transaction GenesisShapedCoinbase() {
    Transaction tx;
    tx.inputs.push_back(TxInput{Hash256{}, 0xffffffff, 0xffffffff});
    tx.outputs.push_back(TxOutput{0, Bytes{0x51}});
    return tx;
}

// A well-formed ML-KEM-1024 note whose encrypted payload is `payloadBytes` long.
inline EncryptedNote CargoNote(size_t payloadBytes) {
    EncryptedNote note;
    note.format = kNoteFormatMlKem1024;
    note.kemCiphertext = Bytes(1568, 1);
    note.nonce = Bytes(12, 2);
    note.tag = Bytes(16, 3);
    note.ciphertext = Bytes(payloadBytes, 4);
    return note;
}

}  // namespace tovu::test
