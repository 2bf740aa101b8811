#pragma once
// Small consensus records shared by the core tests.
#include "core/transaction.h"

namespace tovu::test {

// The coinbase of a genesis block without genesis text: one null input, one zero-value output with script 51.
inline Transaction GenesisShapedCoinbase() {
    Transaction tx;
    tx.inputs.push_back(TxInput{Hash256{}, 0xffffffff, 0xffffffff});
    tx.outputs.push_back(TxOutput{0, Bytes{0x51}});
    return tx;
}

}  // namespace tovu::test
