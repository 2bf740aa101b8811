#pragma once
// Consensus rules of single transactions. Each check returns the first failing code in a fixed order of tests,
// so the order decides which code a transaction with several faults gets.
#include <cstdint>

#include "core/coin.h"
#include "core/validation_code.h"

namespace tovu {

struct ChainParams;
struct Transaction;

inline constexpr uint64_t kMaxTransactionBytes = 2097152;
inline constexpr uint64_t kCoinbaseMaturity = 100;

// Version and signature type, then the body rules for type 1.
ValidationCode CheckTransaction(const Transaction& tx, const ChainParams& params, bool verifySignatures);
// For a transaction of signature type 1. An empty input list is left to CheckTransactionInputs. An empty key or
// signature is refused even when signatures are not verified.
ValidationCode CheckTransactionBody(const Transaction& tx, const ChainParams& params, bool verifySignatures);

// The coinbase of the block at `height`; its fee field must carry that height.
ValidationCode CheckCoinbase(const Transaction& tx, uint64_t height);
bool IsValidCoinbase(const Transaction& tx, uint64_t height);

// Every spent coin must exist, be spent once, be locked to the commitment of the transaction's public key and,
// for a coinbase coin, have 100 confirmations at `spendHeight`. On Valid `fee` is inputs minus outputs, else it
// is untouched; it is not compared with the declared fee. Throws HashFailure.
ValidationCode CheckTransactionInputs(const Transaction& tx, const CoinMap& coins, uint64_t spendHeight, uint64_t& fee);

}  // namespace tovu
