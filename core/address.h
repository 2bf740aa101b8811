#pragma once
// Receiving addresses: bech32 (checksum constant 1) of three header bytes of value 1 and the ownership
// commitment, behind the network's prefix.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/network_type.h"
#include "core/types.h"

namespace tovu {

// SHA-256 of a 2592-byte ML-DSA-87 public key: the script of every ordinary output.
using OwnershipCommitment = Hash256;

inline constexpr size_t kAddressPayloadBytes = 35;
// Bytes 1, 1, 1, then the commitment.
using AddressPayload = std::array<uint8_t, kAddressPayloadBytes>;

// For each character its code shifted right by 5, a zero, then for each character its code and 31.
Bytes Bech32ExpandHrp(std::string_view hrp);

// Lower case; empty for a network value other than the three or a header other than 1, 1, 1.
std::string EncodeAddressPayload(NetworkType network, const AddressPayload& payload);
std::string EncodeAddress(NetworkType network, const OwnershipCommitment& commitment);
// Empty unless the key is exactly 2592 bytes. Throws HashFailure.
std::string EncodeAddressFromPublicKey(NetworkType network, ByteSpan publicKey);

// Accepts all lower or all upper case under the network's own prefix. `out` is written only on success.
bool DecodeAddress(std::string_view text, NetworkType network, AddressPayload& out);
bool DecodeAddressCommitment(std::string_view text, NetworkType network, OwnershipCommitment& out);

}  // namespace tovu
