/*
 * Builds and parses the fixed header that precedes a message's payload. Both directions go through
 * CommandPayloadLimit, so a length refused on sending is refused on receipt as well. WriteFrame
 * gets its header from WriteFrameHeader and appends the payload, while ReadFrameHeader sees the
 * header alone and reports how long a payload follows.
 */
#include "node/p2p/frame_header.h"

#include <algorithm>
#include <utility>

namespace tovu {

namespace {

void WriteU32BigEndian(Bytes& out, uint32_t value) {
    // `shift` is signed so that the loop ends at -8; an unsigned one would wrap round and go on.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t ReadU32BigEndian(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | uint32_t{at[3]};
}

}  // namespace

bool CommandPayloadLimit(std::string_view command, uint64_t payloadLength) {
    uint64_t limit = kMaxPayloadBytes;
    if (command == kCommandTx) {
        limit = kMaxTxPayloadBytes;
    } else if (command == kCommandTxInv) {
        limit = kMaxTxInvPayloadBytes;
    } else if (command == kCommandGetTx) {
        limit = kMaxGetTxPayloadBytes;
    } else if (command == kCommandBlocks) {
        limit = kMaxBlocksPayloadBytes;
    }
    // The limit itself passes: a "gettx" of 1028 bytes (a 4-byte count and 32 hashes) is accepted,
    // 1029 is not.
    return payloadLength <= limit;
}

bool WriteFrameHeader(uint32_t wireMagic, std::string_view command, uint64_t payloadLength, Bytes& out) {
    // These checks also let the resize below only pad, never cut, and keep the cast of the length
    // to 32 bits lossless.
    if (command.size() > kCommandFieldBytes || !CommandPayloadLimit(command, payloadLength)) return false;
    out.clear();
    out.reserve(kFrameHeaderBytes);
    WriteU32BigEndian(out, wireMagic);
    out.insert(out.end(), command.begin(), command.end());
    // "tx" ends at byte 6 and gets ten zeros; a 12-byte command gets none and so has no
    // terminator.
    out.resize(4 + kCommandFieldBytes, 0);
    WriteU32BigEndian(out, static_cast<uint32_t>(payloadLength));
    return true;
}

bool WriteFrame(uint32_t wireMagic, std::string_view command, ByteSpan payload, Bytes& out) {
    Bytes frame;
    frame.reserve(kFrameHeaderBytes + payload.size());
    // Built in a local, so a refusal leaves `out` as it was.
    if (!WriteFrameHeader(wireMagic, command, payload.size(), frame)) return false;
    frame.insert(frame.end(), payload.begin(), payload.end());
    out = std::move(frame);
    return true;
}

bool ReadFrameHeader(ByteSpan bytes, uint32_t wireMagic, FrameHeader& out) {
    if (bytes.size() != kFrameHeaderBytes) return false;
    const uint32_t magic = ReadU32BigEndian(bytes.data());
    if (magic != wireMagic) return false;
    const auto field = bytes.subspan(4, kCommandFieldBytes);
    // Without a NUL the search stops at the field's end and all 12 bytes are the command.
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    std::string command(field.begin(), end);
    const uint32_t length = ReadU32BigEndian(bytes.data() + 4 + kCommandFieldBytes);
    if (!CommandPayloadLimit(command, length)) return false;
    out.magic = magic;
    out.command = std::move(command);
    out.payloadLength = length;
    return true;
}

}  // namespace tovu
