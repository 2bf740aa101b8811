#pragma once
// Members of the node's compact JSON replies, found the way its clients find them: by exact key patterns.
#include <string>

namespace tovu::test {

// The text of the first string member "key", or "" when there is none.
inline std::string StringMember(const std::string& reply, const std::string& key) {
    const std::string pattern = "\"" + key + "\":\"";
    const size_t start = reply.find(pattern);
    if (start == std::string::npos) return "";
    const size_t from = start + pattern.size();
    return reply.substr(from, reply.find('"', from) - from);
}

// The digits of the first number member "key", or "" when there is none.
inline std::string NumberMember(const std::string& reply, const std::string& key) {
    const std::string pattern = "\"" + key + "\":";
    const size_t start = reply.find(pattern);
    if (start == std::string::npos) return "";
    const size_t from = start + pattern.size();
    return reply.substr(from, reply.find_first_not_of("0123456789", from) - from);
}

}  // namespace tovu::test
