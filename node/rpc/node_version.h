#pragma once
// The node's software version and build commit, as --version, the start-up banner and the RPC report them.
#include <string>
#include <string_view>

namespace tovu {

inline constexpr std::string_view kNodeSoftwareVersion = "1.0.5";

// The build identifier: seven hex digits of the source revision, the same in every program of the build.
std::string_view NodeBuildCommit();

// "Tovu node v1.0.5 (COMMIT)", without a line end.
std::string NodeVersionLine();

}  // namespace tovu
