#pragma once
// The Network page's requests and the messages made of the node's answers. Pure functions.
#include <cstdint>
#include <string>
#include <string_view>

namespace tovu::gui {

// The typed peer without spaces, with ":" and the P2P port appended when it names no port.
std::string NormalizePeerText(std::string_view text, uint16_t p2pPort);

// {"method":"addnode","node":"PEER"}, the peer escaped so that it stays one JSON string.
std::string MakeAddNodeRequest(const std::string& peer);
std::string MakeSetUpnpRequest(bool enable);

// The add's message; `accepted` is set when the node took the peer (only then may it be saved).
std::string AddPeerMessage(bool answered, const std::string& reply, const std::string& peer, bool& accepted);
std::string UpnpMessage(bool answered, const std::string& reply, bool enable);

}  // namespace tovu::gui
