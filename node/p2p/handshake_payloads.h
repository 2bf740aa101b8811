#pragma once
// The handshake's payloads: the 80-byte hello and the sub-version text.
#include <cstdint>
#include <string_view>

#include "core/chain_params.h"
#include "core/types.h"

namespace tovu {

class ChainState;

inline constexpr uint32_t kProtocolVersion = 3;
inline constexpr uint64_t kHelloPayloadBytes = 80;
inline constexpr uint64_t kMaxSubversionBytes = 64;

struct HelloPayload {
    uint32_t version = 0;
    uint32_t networkId = 0;
    Hash256 genesisHash{};
    Hash256 tipHash{};
    uint64_t tipHeight = 0;

    friend bool operator==(const HelloPayload&, const HelloPayload&) = default;
};

// Our hello: protocol version 3, the network id and genesis hash of `params`, and the active tip.
Bytes WriteHelloPayload(const ChainParams& params, const Hash256& tipHash, uint64_t tipHeight);
// The same from the chain state's parameters and tip; the caller holds the chain mutex.
Bytes WriteHelloPayload(const ChainState& chain);
// Exactly 80 bytes; the values are the hello handler's to judge. False leaves `out` untouched.
bool ReadHelloPayload(ByteSpan payload, HelloPayload& out);

// "Tovu:" and the release number, sent as the whole subver payload without length or terminator.
std::string_view OurSubversion();
// 1 to 64 bytes, each in 32..126.
bool IsValidSubversion(std::string_view text);

}  // namespace tovu
