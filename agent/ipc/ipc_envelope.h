#pragma once
// The request envelope: one object with exactly "version", "id", "method", "token" and "params", read in a fixed
// order of checks so that the first failure decides the reply, and the capability each of the fourteen methods
// needs.
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/ipc/ipc_json.h"

namespace tovu {

inline constexpr size_t kMaxEnvelopeIdBytes = 128;
inline constexpr size_t kMaxEnvelopeMethodBytes = 64;
inline constexpr size_t kMaxEnvelopeTokenBytes = 256;
// Longest reply the agent sends; a longer one is replaced by an internal_error reply.
inline constexpr size_t kMaxReplyBytes = 2097152;

struct IpcEnvelope {
    uint64_t version = 0;
    std::string id;
    std::string method;
    std::string token;
    IpcJsonValue params;  // an object
};

// The capability bit the method needs; false for a name that is not one of the fourteen (compared byte for byte).
bool RequiredCapability(std::string_view method, uint32_t& capability);

// Parses the request and checks the envelope up to the method name. True with the envelope and the method's
// capability; false with the complete failure reply to send (the request id echoed once it can be trusted).
bool ReadEnvelope(std::string_view request, IpcEnvelope& envelope, uint32_t& capability, std::string& failureReply);

}  // namespace tovu
