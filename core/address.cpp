#include "core/address.h"

#include <algorithm>
#include <vector>

#include "core/chain_params.h"
#include "core/hash.h"
#include "core/pq/oqs.h"

namespace tovu {

namespace {
constexpr std::string_view kAlphabet = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr size_t kChecksumValues = 6;
constexpr uint8_t kHeaderByte = 1;
constexpr size_t kHeaderBytes = 3;

uint32_t Polymod(const std::vector<uint8_t>& values) {
    static constexpr uint32_t kGenerator[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    uint32_t chk = 1;
    for (uint8_t v : values) {
        const uint32_t top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ v;
        for (int i = 0; i < 5; ++i) {
            if ((top >> i) & 1) chk ^= kGenerator[i];
        }
    }
    return chk;
}

// Regroups `in` from `fromBits`-bit values into `toBits`-bit values, most significant first, appending to `out`.
// With `pad` a last partial group is filled with zero bits; without, fewer than `fromBits` bits may be left over
// and they must be zero.
bool ConvertBits(ByteSpan in, int fromBits, int toBits, bool pad, Bytes& out) {
    const uint32_t mask = (1u << toBits) - 1;
    uint32_t accumulator = 0;
    int bits = 0;
    for (uint8_t v : in) {
        accumulator = ((accumulator << fromBits) | v) & 0xfff;
        bits += fromBits;
        while (bits >= toBits) {
            bits -= toBits;
            out.push_back(static_cast<uint8_t>((accumulator >> bits) & mask));
        }
    }
    if (pad) {
        if (bits > 0) out.push_back(static_cast<uint8_t>((accumulator << (toBits - bits)) & mask));
        return true;
    }
    return bits < fromBits && (accumulator & ((1u << bits) - 1)) == 0;
}

bool HasValidHeader(const AddressPayload& payload) {
    return std::all_of(payload.begin(), payload.begin() + kHeaderBytes, [](uint8_t b) { return b == kHeaderByte; });
}

// Alphabet position of `c`, or -1.
int AlphabetValue(char c) {
    const size_t pos = kAlphabet.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
}  // namespace

Bytes Bech32ExpandHrp(std::string_view hrp) {
    Bytes out;
    out.reserve(hrp.size() * 2 + 1);
    for (char c : hrp) out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(c) >> 5));
    out.push_back(0);
    for (char c : hrp) out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(c) & 31));
    return out;
}

std::string EncodeAddressPayload(NetworkType network, const AddressPayload& payload) {
    const std::string_view hrp = AddressHrp(network);
    if (hrp.empty() || !HasValidHeader(payload)) return {};

    std::vector<uint8_t> values = Bech32ExpandHrp(hrp);
    const size_t dataStart = values.size();
    ConvertBits(payload, 8, 5, true, values);
    const size_t dataEnd = values.size();
    values.insert(values.end(), kChecksumValues, 0);
    const uint32_t checksum = Polymod(values) ^ 1;
    for (size_t i = 0; i < kChecksumValues; ++i) {
        values[dataEnd + i] = static_cast<uint8_t>((checksum >> (5 * (kChecksumValues - 1 - i))) & 31);
    }

    std::string text(hrp);
    text.push_back('1');
    for (size_t i = dataStart; i < values.size(); ++i) text.push_back(kAlphabet[values[i]]);
    return text;
}

std::string EncodeAddress(NetworkType network, const OwnershipCommitment& commitment) {
    AddressPayload payload{};
    std::fill(payload.begin(), payload.begin() + kHeaderBytes, kHeaderByte);
    std::copy(commitment.begin(), commitment.end(), payload.begin() + kHeaderBytes);
    return EncodeAddressPayload(network, payload);
}

std::string EncodeAddressFromPublicKey(NetworkType network, ByteSpan publicKey) {
    if (publicKey.size() != kMlDsa87PublicKeySize) return {};
    return EncodeAddress(network, ConsensusSha256Checked(publicKey));
}

bool DecodeAddress(std::string_view text, NetworkType network, AddressPayload& out) {
    const std::string_view hrp = AddressHrp(network);
    if (hrp.empty() || text.size() < hrp.size() + 1 + kChecksumValues) return false;

    const bool anyUpper = std::any_of(text.begin(), text.end(), IsUpper);
    const bool anyLower = std::any_of(text.begin(), text.end(), IsLower);
    if (anyUpper && anyLower) return false;
    std::string lower(text);
    for (char& c : lower) {
        if (IsUpper(c)) c = static_cast<char>(c - 'A' + 'a');
    }

    if (lower.compare(0, hrp.size(), hrp) != 0 || lower[hrp.size()] != '1') return false;
    if (lower.rfind('1') != hrp.size() || lower.size() == hrp.size() + 1) return false;

    std::vector<uint8_t> values = Bech32ExpandHrp(hrp);
    const size_t dataStart = values.size();
    for (size_t i = hrp.size() + 1; i < lower.size(); ++i) {
        const int v = AlphabetValue(lower[i]);
        if (v < 0) return false;
        values.push_back(static_cast<uint8_t>(v));
    }
    const size_t valueCount = values.size() - dataStart;
    if (valueCount < kChecksumValues) return false;
    if (Polymod(values) != 1 || valueCount == kChecksumValues) return false;

    Bytes bytes;
    const ByteSpan data(values.data() + dataStart, valueCount - kChecksumValues);
    if (!ConvertBits(data, 5, 8, false, bytes) || bytes.size() != kAddressPayloadBytes) return false;
    AddressPayload payload{};
    std::copy(bytes.begin(), bytes.end(), payload.begin());
    if (!HasValidHeader(payload)) return false;
    out = payload;
    return true;
}

bool DecodeAddressCommitment(std::string_view text, NetworkType network, OwnershipCommitment& out) {
    AddressPayload payload{};
    if (!DecodeAddress(text, network, payload)) return false;
    std::copy(payload.begin() + kHeaderBytes, payload.end(), out.begin());
    return true;
}

}  // namespace tovu
