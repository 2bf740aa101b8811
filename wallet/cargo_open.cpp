#include "wallet/cargo_open.h"

#include "core/secure_bytes.h"

namespace tovu {

CargoOpenResult OpenCargo(const Wallet& wallet, const Transaction& tx, std::vector<CargoFile>& files) {
    files.clear();
    if (tx.cargo.kemCiphertext.empty()) return CargoOpenResult::NoCargo;
    const EncryptedNote note = tx.cargo;
    Bytes plaintext;
    if (!wallet.DecryptNote(note, plaintext)) {
        WipeBytes(plaintext);
        return CargoOpenResult::NotOpened;
    }
    UnpackCargo(plaintext, files);
    // The unpacked files are the caller's copy; this one goes.
    WipeBytes(plaintext);
    return CargoOpenResult::Opened;
}

}  // namespace tovu
