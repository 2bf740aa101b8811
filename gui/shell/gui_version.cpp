/*
 * Joins compile-time macros from tovu/version.h into the texts, so no state is involved.
 */
#include "gui/shell/gui_version.h"

#include "tovu/version.h"

namespace tovu::gui {

std::string GuiVersionText() { return std::string("v") + TOVU_VERSION_STRING + " (" + TOVU_BUILD_COMMIT + ")"; }

std::string_view GuiBuildId() { return TOVU_BUILD_COMMIT; }

}  // namespace tovu::gui
