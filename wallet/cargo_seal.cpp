#include "wallet/cargo_seal.h"

#include "wallet/cargo_key.h"
#include "wallet/cargo_payload.h"
#include "wallet/encrypted_note.h"

namespace tovu {

namespace {

// The input check of FIPS 203 for an encapsulation key: the 1536 bytes before the 32-byte seed are 1024 packed
// 12-bit coefficients, each of which must be below the modulus 3329. The encapsulation below does not check it,
// and a note sealed to a key that fails it can never be opened, so the payer would pay for cargo nobody reads.
bool IsCanonicalEncapsulationKey(ByteSpan key) {
    constexpr uint32_t kModulus = 3329;
    constexpr size_t kPackedBytes = 1536;
    for (size_t i = 0; i + 2 < kPackedBytes; i += 3) {
        const uint32_t low = key[i] | (uint32_t{key[i + 1]} & 0x0f) << 8;
        const uint32_t high = key[i + 1] >> 4 | uint32_t{key[i + 2]} << 4;
        if (low >= kModulus || high >= kModulus) return false;
    }
    return true;
}

}  // namespace

bool EncryptCargo(ByteSpan payload, ByteSpan recipientPublicKey, EncryptedNote& note, std::string& error) {
    if (payload.size() > kCargoMaxPayloadBytes) {
        error = "cargo is over 512 bytes";
        return false;
    }
    if (recipientPublicKey.size() != kCargoKeyPublicKeyBytes || !IsCanonicalEncapsulationKey(recipientPublicKey)) {
        error = "cargo key is not an ML-KEM-1024 public key";
        return false;
    }
    EncryptedNote sealed;
    if (!EncryptNote(payload, recipientPublicKey, sealed)) {
        error = "cargo encryption failed";
        return false;
    }
    note = std::move(sealed);
    return true;
}

}  // namespace tovu
