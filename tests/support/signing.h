#pragma once
// One ML-DSA-87 key pair per test process and ordinary spends signed with it.
#include <gtest/gtest.h>

#include "core/chain_params.h"
#include "core/hash.h"
#include "core/ml_dsa87.h"
#include "core/transaction.h"
#include "core/transaction_signature.h"

namespace tovu::test {

// Key generation costs milliseconds; the tests share the first pair.
inline const SigningKeyPair& TestKeyPair() {
    static const SigningKeyPair pair = MlDsa87GenerateKeyPair();
    return pair;
}

// The output script every coin of TestKeyPair is locked to.
inline Bytes TestOwnerScript() {
    const Hash256 commitment = ConsensusSha256Checked(TestKeyPair().publicKey);
    return Bytes(commitment.begin(), commitment.end());
}

// One input, one 32-byte output of `value`, key set, not signed.
inline Transaction UnsignedSpend(uint64_t value = 1000) {
    Transaction tx;
    Hash256 prev{};
    prev.fill(0x42);
    tx.inputs.push_back(TxInput{prev, 0, 0xffffffff});
    tx.outputs.push_back(TxOutput{value, Bytes(32, 0xc1)});
    tx.publicKey = TestKeyPair().publicKey;
    return tx;
}

inline Transaction Signed(Transaction tx, const ChainParams& params = RegtestParams()) {
    EXPECT_TRUE(SignTransaction(tx, TestKeyPair().secretKey, params));
    return tx;
}

}  // namespace tovu::test
