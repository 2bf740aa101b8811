#include "gui/shell/gui_version.h"

#include "tovu/version.h"

#ifndef TOVU_BUILD_COMMIT
#define TOVU_BUILD_COMMIT "unknown"
#endif

namespace tovu::gui {

std::string GuiVersionText() { return std::string("v") + TOVU_VERSION_STRING + " (" + TOVU_BUILD_COMMIT + ")"; }

}  // namespace tovu::gui
