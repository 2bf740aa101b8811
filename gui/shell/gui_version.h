#pragma once
// The desktop wallet's version text, "v1.0.5 (build)", shown by --version and at the foot of the sidebar, and
// the build identifier inside it, which the About page compares with the node's.
#include <string>
#include <string_view>

namespace tovu::gui {

std::string GuiVersionText();

// Seven hex digits of the source revision, the same that every other program of this build reports.
std::string_view GuiBuildId();

}  // namespace tovu::gui
