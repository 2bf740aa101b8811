#pragma once
// Decrypting the cargo of one transaction with the agent's wallet. The decrypted bytes are handed back as they
// are; nothing is unpacked or written anywhere.
#include <cstdint>
#include <string_view>

#include "core/transaction.h"
#include "core/types.h"

namespace tovu {

class Wallet;

enum class CargoReadStatus : uint8_t {
    Ok = 0,
    // Locked or not loaded, and no kept password unlocked it.
    WalletLocked = 1,
    NoCargo = 2,
    NotForThisWallet = 3,
    // Only the state store answers this, when the reader's token no longer passes.
    MalformedPayload = 4,
};

struct CargoReadResult {
    Hash256 txid{};  // ComputeTxid of the transaction
    uint64_t size = 0;  // plaintext bytes
    uint8_t format = 0;  // the note's format byte
    Bytes plaintext;
    bool utf8 = false;  // IsPrintableUtf8 of the plaintext
};

// "ok", "wallet_locked", "no_cargo", "not_for_this_wallet", "malformed_payload", and "internal_error" for any
// other value.
std::string_view CargoReadStatusText(CargoReadStatus status);

// Strict UTF-8 without over-long forms, surrogates or code points above U+10FFFF, and without control
// characters other than tab, LF and CR (DEL refused too). True for the empty string.
bool IsPrintableUtf8(ByteSpan bytes);

// The cargo of `tx` opened with the wallet's ML-KEM-1024 key, which needs the wallet unlocked. `result` is cleared
// first, then carries the txid and the note's format whatever the status. May throw HashFailure.
CargoReadStatus DecryptTransactionCargo(const Wallet& wallet, const Transaction& tx, CargoReadResult& result);

}  // namespace tovu
