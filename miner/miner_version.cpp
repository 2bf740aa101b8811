/*
 * Builds the version line from the build's version and commit values.
 */
#include <string>

#include "miner/miner_app.h"
#include "tovu/version.h"

namespace tovu {

std::string MinerVersionLine() {
    return std::string("Tovu miner v") + TOVU_VERSION_STRING + " (" + TOVU_BUILD_COMMIT + ")";
}

}  // namespace tovu
