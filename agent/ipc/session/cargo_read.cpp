/*
 * Opens a transaction's cargo with the wallet's key and describes the bytes found. ReadCargo first
 * tries with the wallet as it stands and uses the kept password only when the answer is
 * WalletLocked; the second try then fills the same result afresh. The txid and format are set
 * before any refusal, while the size, text flag and plaintext are filled only on Ok.
 */
#include "agent/ipc/session/cargo_read.h"

#include "agent/ipc/session/agent_wallet_session.h"
#include "core/hash.h"
#include "wallet/wallet.h"

namespace tovu {

std::string_view CargoReadStatusText(CargoReadStatus status) {
    switch (status) {
        case CargoReadStatus::Ok: return "ok";
        case CargoReadStatus::WalletLocked: return "wallet_locked";
        case CargoReadStatus::NoCargo: return "no_cargo";
        case CargoReadStatus::NotForThisWallet: return "not_for_this_wallet";
        case CargoReadStatus::MalformedPayload: return "malformed_payload";
    }
    return "internal_error";
}

// Decodes one code point per turn: the lead byte gives the length and the smallest value that
// length may encode, then each continuation byte adds six bits. E2 82 AC becomes 0x2, 0x82 and
// then 0x20AC, which passes its minimum of 0x800; C0 80 decodes to 0 and fails against 0x80.
bool IsPrintableUtf8(ByteSpan bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t lead = bytes[i];
        size_t length = 0;
        uint32_t cp = 0;
        uint32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            cp = lead;
        } else if (lead >= 0xC0 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1Fu;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0Fu;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF7) {
            length = 4;
            cp = lead & 0x07u;
            minimum = 0x10000;
        } else {
            return false;
        }
        if (bytes.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const uint8_t next = bytes[i + k];
            if (next < 0x80 || next > 0xBF) return false;
            cp = (cp << 6) | (next & 0x3Fu);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0x7F) return false;
        i += length;
    }
    return true;
}

CargoReadStatus DecryptTransactionCargo(const Wallet& wallet, const Transaction& tx, CargoReadResult& result) {
    // Assigning a fresh result would free an earlier plaintext without clearing it, so the bytes
    // are wiped first.
    WipeBytes(result.plaintext);
    result = CargoReadResult{};
    result.txid = ComputeTxid(tx);
    result.format = tx.cargo.format;
    const EncryptedNote& note = tx.cargo;
    // Tested before the lock, so a transaction without cargo never makes ReadCargo unlock the
    // wallet.
    if (note.kemCiphertext.empty() && note.nonce.empty() && note.tag.empty() && note.ciphertext.empty()) {
        return CargoReadStatus::NoCargo;
    }
    if (wallet.IsLocked()) return CargoReadStatus::WalletLocked;
    Bytes plaintext;
    if (!wallet.DecryptNote(note, plaintext)) return CargoReadStatus::NotForThisWallet;
    result.size = plaintext.size();
    result.utf8 = IsPrintableUtf8(plaintext);
    result.plaintext = std::move(plaintext);
    return CargoReadStatus::Ok;
}

CargoReadStatus AgentWalletSession::ReadCargo(const Transaction& tx, CargoReadResult& result) {
    CargoReadStatus status = DecryptTransactionCargo(wallet_, tx, result);
    if (status != CargoReadStatus::WalletLocked || keptPassword_.empty()) return status;
    if (wallet_.Unlock(keptPassword_)) status = DecryptTransactionCargo(wallet_, tx, result);
    wallet_.Lock();
    return status;
}

}  // namespace tovu
