#pragma once
// The addr payload: a u32 count of at most 32 entries, each a one-byte host length (1..253), the host text in
// its stored form (no brackets) and a non-zero u16 port.
#include <cstdint>
#include <span>
#include <vector>

#include "core/types.h"
#include "node/p2p/network_endpoint.h"

namespace tovu {

inline constexpr uint64_t kMaxAddrEntries = 32;
inline constexpr uint64_t kMaxAddrHostBytes = 253;

// Refuses more than 32 entries, a host of 0 or more than 253 bytes and port 0, leaving `out` empty; otherwise
// replaces `out` with the payload.
bool WriteAddrPayload(std::span<const NetworkEndpoint> endpoints, Bytes& out);
// Whole payload under the same rules; the host bytes are not otherwise judged. False leaves `out` untouched.
bool ReadAddrPayload(ByteSpan payload, std::vector<NetworkEndpoint>& out);

}  // namespace tovu
