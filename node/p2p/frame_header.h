#pragma once
// The 20-byte header in front of every peer-to-peer message: wire magic and payload length big-endian, the
// command NUL-padded to 12 bytes. There is no checksum; the payload follows directly.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/types.h"

namespace tovu {

inline constexpr uint64_t kFrameHeaderBytes = 20;
inline constexpr uint64_t kCommandFieldBytes = 12;

// Payload limits by command. The "blocks" limit is also the largest payload any frame may declare.
inline constexpr uint64_t kMaxPayloadBytes = 0x200000;
inline constexpr uint64_t kMaxBlocksPayloadBytes = 0x200008;
inline constexpr uint64_t kMaxTxPayloadBytes = 0x40000;
inline constexpr uint64_t kMaxTxInvPayloadBytes = 4100;
inline constexpr uint64_t kMaxGetTxPayloadBytes = 1028;

inline constexpr std::string_view kCommandHello = "hello";
inline constexpr std::string_view kCommandSubver = "subver";
inline constexpr std::string_view kCommandGetAddr = "getaddr";
inline constexpr std::string_view kCommandAddr = "addr";
inline constexpr std::string_view kCommandGetHeaders = "getheaders";
inline constexpr std::string_view kCommandHeaders = "headers";
inline constexpr std::string_view kCommandGetBlocks = "getblocks";
inline constexpr std::string_view kCommandInv = "inv";
inline constexpr std::string_view kCommandGetData = "getdata";
inline constexpr std::string_view kCommandBlocks = "blocks";
inline constexpr std::string_view kCommandBlock = "block";
inline constexpr std::string_view kCommandTxInv = "txinv";
inline constexpr std::string_view kCommandGetTx = "gettx";
inline constexpr std::string_view kCommandTx = "tx";

struct FrameHeader {
    uint32_t magic = 0;
    // The field's bytes up to its first NUL; what follows the NUL is not kept.
    std::string command;
    uint32_t payloadLength = 0;

    friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

// True when `payloadLength` is within the limit of `command`, compared as an exact byte string; unknown and
// empty commands get the general limit.
bool CommandPayloadLimit(std::string_view command, uint64_t payloadLength);

// Refuses a command of more than 12 bytes and a length that CommandPayloadLimit refuses; otherwise replaces
// `out` with the 20 header bytes.
bool WriteFrameHeader(uint32_t wireMagic, std::string_view command, uint64_t payloadLength, Bytes& out);
// The whole frame, header then payload, so that it goes out in one write: a header sent on its own waits for the
// peer's delayed acknowledgement before the payload may follow. Refuses what WriteFrameHeader refuses.
bool WriteFrame(uint32_t wireMagic, std::string_view command, ByteSpan payload, Bytes& out);

// Exactly 20 bytes whose magic is `wireMagic` and whose length passes CommandPayloadLimit (so it never exceeds
// kMaxBlocksPayloadBytes). False leaves `out` untouched.
bool ReadFrameHeader(ByteSpan bytes, uint32_t wireMagic, FrameHeader& out);

}  // namespace tovu
