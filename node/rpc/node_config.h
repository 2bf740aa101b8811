#pragma once
// The node's configuration file, tovu.conf: key=value lines and # comments, read after the command line.
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "node/rpc/node_options.h"

namespace tovu {

// Removes leading and trailing space, tab, CR and LF (no other characters).
std::string_view TrimConfigText(std::string_view text);

// The --conf= path when given, otherwise "tovu.conf" inside the data directory.
std::string NodeConfigPath(const NodeOptions& options);

// Applies the lines of `in` to `options`; `path` names the file in error lines. On the first bad line it
// prints one error line to `err` and returns false, leaving the rest unread.
bool ReadNodeConfig(std::istream& in, std::string_view path, NodeOptions& options, std::ostream& err);

// Reads the file at NodeConfigPath. A default file that does not exist is no error; a --conf= path that cannot be
// read is, and so is a default file that exists but cannot be read.
bool ReadNodeConfigFile(NodeOptions& options, std::ostream& err);

}  // namespace tovu
