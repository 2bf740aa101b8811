/*
 * Converts the hello to and from its fixed layout, and supplies and checks the sub-version text.
 * The hello has no tags or lengths: writer and reader agree only by handling the same fields in
 * the same order, so a change to one needs the same change in the other and in kHelloPayloadBytes.
 */
#include "node/p2p/handshake_payloads.h"

#include <algorithm>

#include "core/bytes.h"
#include "node/chain/chain_state.h"
#include "tovu/version.h"

namespace tovu {

Bytes WriteHelloPayload(const ChainParams& params, const Hash256& tipHash, uint64_t tipHeight) {
    Bytes out;
    out.reserve(kHelloPayloadBytes);
    WriteU32(out, kProtocolVersion);
    WriteU32(out, params.networkId);
    WriteHash256(out, params.genesisHash);
    WriteHash256(out, tipHash);
    WriteU64(out, tipHeight);
    return out;
}

Bytes WriteHelloPayload(const ChainState& chain) {
    return WriteHelloPayload(chain.Params(), chain.TipHash(), chain.TipHeight());
}

bool ReadHelloPayload(ByteSpan payload, HelloPayload& out) {
    if (payload.size() != kHelloPayloadBytes) return false;
    const ByteReader reader(payload);
    // Each read moves `pos` past its field: 4, 8, 40, 72 and finally 80.
    uint64_t pos = 0;
    HelloPayload hello;
    // The size is exact, so none of these reads can fail.
    reader.ReadU32(pos, hello.version);
    reader.ReadU32(pos, hello.networkId);
    reader.ReadHash256(pos, hello.genesisHash);
    reader.ReadHash256(pos, hello.tipHash);
    reader.ReadU64(pos, hello.tipHeight);
    out = hello;
    return true;
}

std::string_view OurSubversion() { return "Tovu:" TOVU_VERSION_STRING; }

bool IsValidSubversion(std::string_view text) {
    // Holds for signed and unsigned `char`: a byte from 128 up is either negative or above 126.
    return !text.empty() && text.size() <= kMaxSubversionBytes &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 32 && c <= 126; });
}

}  // namespace tovu
