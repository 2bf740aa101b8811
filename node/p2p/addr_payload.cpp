/*
 * Turns a list of endpoints into the bytes of an addr payload and back, applying the same count,
 * host length and port rules in both directions. Each direction builds its result in a local and
 * moves it into `out` only after the last check.
 */
#include "node/p2p/addr_payload.h"

#include <utility>

#include "core/bytes.h"

namespace tovu {

namespace {
// Length byte, one host byte and the port.
constexpr uint64_t kMinAddrEntryBytes = 4;
}  // namespace

bool WriteAddrPayload(std::span<const NetworkEndpoint> endpoints, Bytes& out) {
    out.clear();
    if (endpoints.size() > kMaxAddrEntries) return false;
    Bytes payload;
    WriteU32(payload, static_cast<uint32_t>(endpoints.size()));
    for (const NetworkEndpoint& e : endpoints) {
        if (e.host.empty() || e.host.size() > kMaxAddrHostBytes || e.port == 0) return false;
        WriteU8(payload, static_cast<uint8_t>(e.host.size()));
        payload.insert(payload.end(), e.host.begin(), e.host.end());
        WriteU16(payload, e.port);
    }
    out = std::move(payload);
    return true;
}

bool ReadAddrPayload(ByteSpan payload, std::vector<NetworkEndpoint>& out) {
    const ByteReader reader(payload);
    uint64_t pos = 0;
    uint32_t count;
    if (!reader.ReadU32(pos, count)) return false;
    // Checked before the vector is sized, so a count that the bytes cannot back allocates nothing.
    // With 11 bytes left, 11 / 4 = 2, so a count of 3 is refused.
    if (count > kMaxAddrEntries || reader.Remaining(pos) / kMinAddrEntryBytes < count) return false;
    std::vector<NetworkEndpoint> endpoints(count);
    for (NetworkEndpoint& e : endpoints) {
        uint8_t length;
        if (!reader.ReadU8(pos, length)) return false;
        if (length < 1 || length > kMaxAddrHostBytes || reader.Remaining(pos) < length) return false;
        e.host.assign(payload.begin() + pos, payload.begin() + pos + length);
        pos += length;
        if (!reader.ReadU16(pos, e.port) || e.port == 0) return false;
    }
    // Bytes left over after the last entry make the whole payload invalid.
    if (pos != reader.Size()) return false;
    out = std::move(endpoints);
    return true;
}

}  // namespace tovu
