#pragma once
// The node's start-up lines with what changes from run to run masked, so that tests can hold them whole.
#include <regex>
#include <string>

namespace tovu::test {

// The time of the line that ends a recovery reads as "T": "recovering chain: done in T s".
inline std::string WithRecoveryTimeMasked(const std::string& lines) {
    static const std::regex time("recovering chain: done in [0-9]+\\.[0-9] s");
    return std::regex_replace(lines, time, "recovering chain: done in T s");
}

}  // namespace tovu::test
