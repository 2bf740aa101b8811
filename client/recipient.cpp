/*
 * Tries a recipient text as an address of the given network and falls back to raw hex; also hashes
 * the wallet's signing public key to give its own commitment as text.
 */
#include "client/recipient.h"

#include "client/rpc/hex_text.h"
#include "core/address.h"
#include "core/hash.h"
#include "wallet/wallet.h"

namespace tovu {

bool DecodeRecipient(std::string_view text, NetworkType network, Bytes& out) {
    OwnershipCommitment commitment{};
    if (DecodeAddressCommitment(text, network, commitment)) {
        out.assign(commitment.begin(), commitment.end());
        return true;
    }
    return DecodeHexFixed(text, commitment.size(), out);
}

std::string OwnershipCommitmentHex(const Wallet& wallet) {
    return BytesToHex(ConsensusSha256(wallet.SigningPublicKey()));
}

}  // namespace tovu
