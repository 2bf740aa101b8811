/*
 * Joins the software version constant and the build's commit macro into the one line that names
 * this node.
 */
#include "node/rpc/node_version.h"

#include "tovu/version.h"

namespace tovu {

std::string_view NodeBuildCommit() { return TOVU_BUILD_COMMIT; }

std::string NodeVersionLine() {
    std::string line = "Tovu node v";
    line += kNodeSoftwareVersion;
    line += " (";
    line += NodeBuildCommit();
    line += ')';
    return line;
}

}  // namespace tovu
