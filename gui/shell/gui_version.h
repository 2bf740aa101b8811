#pragma once
// The desktop wallet's version text, "v1.0.5 (commit)", shown by --version and at the foot of the sidebar.
#include <string>

namespace tovu::gui {

std::string GuiVersionText();

}  // namespace tovu::gui
