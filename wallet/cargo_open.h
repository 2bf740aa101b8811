#pragma once
// Opening the cargo of a received transaction with the open wallet's cargo key.
#include <cstdint>
#include <vector>

#include "core/transaction.h"
#include "wallet/cargo_payload.h"
#include "wallet/wallet.h"

namespace tovu {

enum class CargoOpenResult : uint8_t {
    // The transaction's note has no KEM ciphertext.
    NoCargo = 0,
    // Cargo this wallet cannot open: locked, malformed, addressed to another wallet or damaged.
    NotOpened = 1,
    // `files` holds the unpacked files, possibly none.
    Opened = 2,
};

// Decrypts the transaction's note with the wallet's secret cargo key (the wallet must be unlocked) and unpacks it.
// Bytes that are not a well-formed payload arrive as one file "cargo.bin". `files` is replaced, empty unless
// the result is Opened; the decrypted files then belong to the caller.
CargoOpenResult OpenCargo(const Wallet& wallet, const Transaction& tx, std::vector<CargoFile>& files);

}  // namespace tovu
