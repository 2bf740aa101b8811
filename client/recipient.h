#pragma once
// Turning a recipient text into the 32-byte ownership commitment an output is locked to, and the wallet's own
// commitment as text.
#include <string>
#include <string_view>

#include "core/network_type.h"
#include "core/types.h"

namespace tovu {

class Wallet;

// A valid address of `network`, or exactly 64 hex digits of either case taken as a raw commitment. An address of
// another network is neither, so it fails. `out` becomes exactly 32 bytes on success and is left alone otherwise.
bool DecodeRecipient(std::string_view text, NetworkType network, Bytes& out);

// 64 lower-case hex digits of the hash of the wallet's signing public key; works while the wallet is locked. May
// throw HashFailure.
std::string OwnershipCommitmentHex(const Wallet& wallet);

}  // namespace tovu
