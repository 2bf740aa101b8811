#pragma once
// The agent_replies target: the first input byte, modulo kAgentRepliesReaderCount, picks the reader; the rest of
// the input is the reply. The agent client asks with the token and request id below, so replies can echo them.
#include <cstdint>
#include <string_view>

namespace tovu::fuzz {

enum class AgentRepliesReader : uint8_t {
    // The stand-in agent puts the 4-byte length before the reply.
    FramedAgent,
    // The reply is sent as it is, frame length included.
    RawAgent,
    // The whole HTTP response of the assistant's status port.
    StatusPort,
};
inline constexpr uint8_t kAgentRepliesReaderCount = static_cast<uint8_t>(AgentRepliesReader::StatusPort) + 1;

inline constexpr std::string_view kAgentRepliesPipe = "\\\\.\\pipe\\tovu-fuzz-agent";
inline constexpr std::string_view kAgentRepliesToken =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kAgentRepliesId = "fz";

}  // namespace tovu::fuzz
